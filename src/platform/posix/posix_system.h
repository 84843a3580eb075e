// What the POSIX files, the temporary file and the platform share: the
// system's error texts, the largest transfer, interrupted calls, the mode of
// a new file, the identity of a file looked at.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "core/platform.h"
#include "core/transfer_size.h"

namespace dolmer {

// The system's text for an error number, in the user's language.
std::string systemErrorText(int code);

// Raises FileException "NAME: system text".
[[noreturn]] void raiseFileFailure(const std::string& name, int code);

// Retries a system call that a signal interrupted before it did anything.
template <typename Call>
auto retryInterrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// The permission bits a new file gets: everything the umask lets through.
mode_t defaultFileMode();

// The identity of the file that status tells of: its device and inode.
FileIdentity fileIdentityOf(const struct stat& status);

}  // namespace dolmer
