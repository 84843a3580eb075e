#include "allocation_refusal.h"

#include <cstdlib>
#include <new>

namespace {

// Plain globals: the counting must not allocate, and the tests run on one
// thread.
std::size_t allocationsLeft = 0;  // 0: disarmed
bool refusedOnce = false;

// Counts one allocation; true when this is the one to refuse.
bool refuseThisAllocation() {
  if (allocationsLeft == 0) return false;
  if (--allocationsLeft > 0) return false;
  refusedOnce = true;
  return true;
}

void* allocate(std::size_t size) {
  if (refuseThisAllocation()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void* allocateOrThrow(std::size_t size) {
  void* memory = allocate(size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

namespace dolmer::testing {

AllocationRefusal::AllocationRefusal(std::size_t nth) {
  refusedOnce = false;
  allocationsLeft = nth;
}

AllocationRefusal::~AllocationRefusal() { allocationsLeft = 0; }

bool AllocationRefusal::refused() const { return refusedOnce; }

}  // namespace dolmer::testing

// The replacements of the global allocation functions.
void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return allocate(size);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t /*size*/) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t /*size*/) noexcept { std::free(memory); }
