// Copies between two files inside the kernel, where the file systems allow
// it, which makes shared extents where they can (reflinks). POSIX only: on
// other systems than Linux nothing is moved this way.
#pragma once

#include <cstdint>

#include "core/platform.h"
#include "platform/posix/unique_fd.h"

namespace dolmer {

// The file that the copies write into, at its end. Once the kernel has
// refused one copy, it is not asked again for this file.
class SystemCopyTarget final {
 public:
  // destination must outlive the target.
  explicit SystemCopyTarget(const UniqueFd& destination) : destination_(destination) {}

  // Moves up to count bytes from the current position of the file open as
  // source, and returns how many the kernel moved; the rest, if the source
  // has not ended, is left to a copy through memory.
  std::uint64_t moveFrom(int source, std::uint64_t count);

 private:
  const UniqueFd& destination_;
  bool kernelCopyWorks_ = true;
};

}  // namespace dolmer
