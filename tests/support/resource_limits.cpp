#include "resource_limits.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>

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

namespace {

// The lock file, opened for reading only: flock needs no more, so a file
// another user made serves as well. In a sticky folder that checks the
// owner of an existing file opened with O_CREAT (fs.protected_regular), a
// plain open comes first and O_CREAT only for a file not yet there. No
// link is followed and a FIFO planted under the name does not block.
int openLockFile(const std::filesystem::path& path) {
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (;;) {
    const int descriptor = ::open(path.c_str(), kFlags);
    if (descriptor >= 0 || errno != ENOENT) return descriptor;
    const int created = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
    if (created >= 0) {
      // Readable by every user whatever the umask, so that their runs can
      // lock it too.
      ::fchmod(created, 0644);
      return created;
    }
    if (errno != EEXIST) return -1;
  }
}

}  // namespace

MemoryLock::MemoryLock() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) {
    problem_ = "no temporary folder for the memory lock: " + error.message();
    return;
  }
  take(folder);
}

MemoryLock::MemoryLock(const std::filesystem::path& folder) { take(folder); }

void MemoryLock::take(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / fileName();
  const int descriptor = openLockFile(path);
  int failure = descriptor < 0 ? errno : 0;
  struct stat status {};
  if (failure == 0 && ::fstat(descriptor, &status) != 0) failure = errno;
  if (failure == 0 && !S_ISREG(status.st_mode)) failure = EINVAL;
  while (failure == 0 && ::flock(descriptor, LOCK_EX) != 0) {
    if (errno != EINTR) failure = errno;
  }
  if (failure == 0) {
    descriptor_ = descriptor;
    return;
  }
  if (descriptor >= 0) ::close(descriptor);
  problem_ = "cannot lock " + path.string() + ": " +
             std::error_code(failure, std::generic_category()).message();
}

MemoryLock::~MemoryLock() {
  if (descriptor_ >= 0) ::close(descriptor_);  // closing the last descriptor unlocks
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
