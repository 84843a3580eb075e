#include "platform/posix/system_copy_posix.h"

#include <unistd.h>

#include <algorithm>

#include "platform/posix/posix_system.h"

namespace dolmer {

std::uint64_t SystemCopyTarget::moveFrom(int source, std::uint64_t count) {
  std::uint64_t copied = 0;
#ifdef __linux__
  while (kernelCopyWorks_ && copied < count) {
    const auto asked =
        static_cast<std::size_t>(std::min<std::uint64_t>(count - copied, kLargestTransfer));
    const ssize_t moved = retryInterrupted(
        [&] { return ::copy_file_range(source, nullptr, destination_.get(), nullptr, asked, 0); });
    if (moved == 0) break;
    if (moved > 0) {
      copied += static_cast<std::uint64_t>(moved);
      continue;
    }
    // Some pairs of files cannot be copied between in the kernel. Whatever
    // the reason, the reads and writes through memory then either work or
    // report the fault under the name of the file at fault.
    kernelCopyWorks_ = false;
  }
#else
  static_cast<void>(source);
  static_cast<void>(count);
#endif
  return copied;
}

}  // namespace dolmer
