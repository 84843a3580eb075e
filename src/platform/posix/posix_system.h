// What the POSIX files, the temporary file and the platform share: the
// failures they raise from error numbers, the largest transfer, interrupted
// calls, the mode of a new file, the identity of a file looked at.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "core/platform.h"
#include "core/system_failure.h"
#include "core/transfer_size.h"

namespace dolmer {

// The kind of failure an error number tells of, as the programs tell
// failures apart. A lock refused with EWOULDBLOCK is a file in use; every
// number not named here is some other failure.
constexpr FailureKind failureKindOf(int code) noexcept {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return FailureKind::kMissing;
    case EISDIR:
      return FailureKind::kNotRegular;
    case EFBIG:
    case EOVERFLOW:  // a size that the call's own types cannot hold
      return FailureKind::kTooLarge;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return FailureKind::kNoSpace;
    case ETXTBSY:
    case EBUSY:
    case EAGAIN:
#if defined(EWOULDBLOCK) && EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return FailureKind::kInUse;
    case EACCES:
    case EPERM:
    case EROFS:
      return FailureKind::kRefused;
    case ENAMETOOLONG:
    case EILSEQ:
      return FailureKind::kBadName;
    default:
      return FailureKind::kOther;
  }
}

// The system's text for an error number, in the user's language.
std::string systemErrorText(int code);

// The failure an error number tells of, worded by the system's text when
// it is printed. Holds no memory.
SystemFailure systemFailure(int code) noexcept;

// Raises systemFailure(code).
[[noreturn]] void raiseSystemFailure(int code);

// Raises the failure of code about something the caller did not name, such
// as an extended attribute, by its name.
[[noreturn]] void raiseSystemFailureAbout(std::string subject, int code);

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
