#include "platform/posix/container_memory_posix.h"

#include <sys/mman.h>

#include <cerrno>
#include <limits>
#include <new>

namespace dolmer {
namespace {

// A heap buffer filled by one read costs a page fault for every 4 KiB page
// inside the read, and the heap hands out large blocks 16 bytes past a page
// boundary, which slows the copy down further. From one huge page on, a
// mapping of huge pages, filled before the read, is several times faster
// (bench/README.md has the figures). Below that the mapping would clear a
// whole huge page for less, and the heap hands the same memory from one
// container to the next, which a batch of smaller containers gains more from.
constexpr std::size_t kHugePageSize = std::size_t{2} << 20;
constexpr std::size_t kMappedBufferThreshold = kHugePageSize;

bool isMappedBuffer(std::size_t size) { return size >= kMappedBufferThreshold; }

// Whole huge pages, so that the system can place the mapping on a huge page
// boundary.
std::size_t mappedLengthOf(std::size_t size) {
  return (size + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
}

// Asks for huge pages and has the pages of the first `size` bytes there
// before the read. Systems that offer neither still give a working buffer;
// only memory refused while the pages are put in place counts as a failure.
bool populateMapping(void* mapping, std::size_t length, std::size_t size) {
#if defined(MADV_HUGEPAGE)
  ::madvise(mapping, length, MADV_HUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
  if (::madvise(mapping, size, MADV_POPULATE_WRITE) != 0 && errno == ENOMEM) return false;
#endif
  return true;
}

std::byte* mapBuffer(std::size_t size) noexcept {
  // Rounding up must not wrap around where std::size_t is 32 bits wide.
  if (size > std::numeric_limits<std::size_t>::max() - kHugePageSize) return nullptr;
  const std::size_t length = mappedLengthOf(size);
  void* mapping =
      ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  if (!populateMapping(mapping, length, size)) {
    ::munmap(mapping, length);
    return nullptr;
  }
  return static_cast<std::byte*>(mapping);
}

}  // namespace

ContainerBuffer PosixContainerMemory::allocate(std::size_t size) noexcept {
  // Default-initialised: the read fills every byte, so no zero fill.
  std::byte* data = isMappedBuffer(size) ? mapBuffer(size) : new (std::nothrow) std::byte[size];
  return {data, size, *this};
}

void PosixContainerMemory::release(std::byte* data, std::size_t size) noexcept {
  if (isMappedBuffer(size)) {
    ::munmap(data, mappedLengthOf(size));
  } else {
    delete[] data;
  }
}

}  // namespace dolmer
