#include "resource_limits.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <fstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define DOLMER_TESTS_UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DOLMER_TESTS_UNDER_ADDRESS_SANITIZER 1
#endif
#endif

namespace dolmer::testing {

ResourceLimit fileSizeLimit(std::uint64_t bytes) { return {RLIMIT_FSIZE, bytes}; }
ResourceLimit addressSpaceLimit(std::uint64_t bytes) { return {RLIMIT_AS, bytes}; }
ResourceLimit descriptorLimit(std::uint64_t count) { return {RLIMIT_NOFILE, count}; }

bool underAddressSanitizer() {
#ifdef DOLMER_TESTS_UNDER_ADDRESS_SANITIZER
  return true;
#else
  return false;
#endif
}

std::uint64_t availableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib >> unit) {
    if (key == "MemAvailable:") return kib * 1024;
  }
  return 0;
}

std::uint64_t freeSpaceAt(const std::filesystem::path& folder) {
  struct statvfs status {};
  if (::statvfs(folder.c_str(), &status) != 0) return 0;
  return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
}

bool isSparse(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 &&
         static_cast<std::uint64_t>(status.st_blocks) * 512 < 16 * kMiB;
}

}  // namespace dolmer::testing
