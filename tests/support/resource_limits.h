// Limits the fault matrix lowers for the program, and what this machine
// has to spare. Linux only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "binary_runner_posix.h"

namespace dolmer::testing {

inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

ResourceLimit fileSizeLimit(std::uint64_t bytes);
ResourceLimit addressSpaceLimit(std::uint64_t bytes);
ResourceLimit descriptorLimit(std::uint64_t count);

// The binary is built with the same flags as the tests. AddressSanitizer
// reserves terabytes of address space at start-up, so a program under it
// cannot run with an address-space limit at all.
bool underAddressSanitizer();

std::uint64_t availableMemory();

// The lock that test runs on this machine share for the memory they need:
// a test that takes gigabytes holds it from its check of availableMemory()
// until its program has ended, so that two runs side by side (two clones,
// two build folders) never both find the memory free and then both take
// it. The lock is an flock on a file of that name in the system's
// temporary folder ($TMPDIR), which is never removed: removing it would
// let a later run lock a new file while an earlier run still holds the old
// one. Runs with different temporary folders do not see each other's lock.
// The constructor waits until the lock is free; the tests of the lock
// itself give it a folder of their own.
class MemoryLock final {
 public:
  MemoryLock();
  explicit MemoryLock(const std::filesystem::path& folder);
  MemoryLock(const MemoryLock&) = delete;
  MemoryLock& operator=(const MemoryLock&) = delete;
  ~MemoryLock();

  [[nodiscard]] bool held() const { return descriptor_ >= 0; }
  // Why the lock is not held: the file and the system's text.
  [[nodiscard]] const std::string& problem() const { return problem_; }
  [[nodiscard]] static std::string fileName() { return "dolmer-tests-memory.lock"; }

 private:
  void take(const std::filesystem::path& folder);

  int descriptor_ = -1;
  std::string problem_;
};
std::uint64_t freeSpaceAt(const std::filesystem::path& folder);

// Checked after the fact: a file system that does not keep holes would
// have written the whole size to disk.
bool isSparse(const std::filesystem::path& path);

}  // namespace dolmer::testing
