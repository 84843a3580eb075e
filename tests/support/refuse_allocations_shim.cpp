// A library to preload into a built program: from the start of main it lets
// DOLMER_ALLOCATIONS_ALLOWED allocations through and refuses every one after
// them, as a system out of memory would. Allocations before main (the C and
// C++ runtimes setting up) are not counted.
//
//   DOLMER_ALLOCATIONS_ALLOWED=N LD_PRELOAD=librefuse_allocations.so dolmer ...
#include <dlfcn.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {
// glibc's own allocator, under the names it exports for such wrappers.
void* __libc_malloc(std::size_t size);                           // NOLINT
void* __libc_calloc(std::size_t count, std::size_t size);        // NOLINT
void* __libc_realloc(void* memory, std::size_t size);            // NOLINT
void* __libc_memalign(std::size_t alignment, std::size_t size);  // NOLINT
}

namespace {

bool counting = false;
long allowed = 0;

bool refuse() {
  if (!counting) return false;
  if (allowed > 0) {
    --allowed;
    return false;
  }
  errno = ENOMEM;
  return true;
}

using MainFunction = int (*)(int, char**, char**);
MainFunction realMain = nullptr;

int countingMain(int argc, char** argv, char** environment) {
  const char* setting = std::getenv("DOLMER_ALLOCATIONS_ALLOWED");
  allowed = setting == nullptr ? 0 : std::strtol(setting, nullptr, 10);
  counting = true;
  return realMain(argc, argv, environment);
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) { return refuse() ? nullptr : __libc_malloc(size); }
void* calloc(std::size_t count, std::size_t size) {
  return refuse() ? nullptr : __libc_calloc(count, size);
}
void* realloc(void* memory, std::size_t size) {
  return refuse() ? nullptr : __libc_realloc(memory, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  return refuse() ? nullptr : __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** into, std::size_t alignment, std::size_t size) {
  void* memory = memalign(alignment, size);
  if (memory == nullptr) return ENOMEM;
  *into = memory;
  return 0;
}

// Starts the program through countingMain, so counting begins with main.
using StartMain = int (*)(MainFunction, int, char**, void (*)(), void (*)(), void (*)(), void*);
// The name is the C library's own.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int __libc_start_main(MainFunction main, int argc, char** argv, void (*init)(), void (*fini)(),
                      void (*rtldFini)(), void* stackEnd) {
  realMain = main;
  auto start = reinterpret_cast<StartMain>(dlsym(RTLD_NEXT, "__libc_start_main"));
  return start(countingMain, argc, argv, init, fini, rtldFini, stackEnd);
}

}  // extern "C"
