// What the Windows files, the temporary file, the lock, the links and the
// platform share: the sharing that stands in nobody's way, the failures
// raised from the last error and by the platform's own rules, and the
// attributes a file made in another's place keeps. Windows only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/system_failure.h"
#include "platform/windows/windows_headers.h"

namespace dolmer {

// Sharing reading, writing and deletion: an open that stands in nobody's
// way, for a look at a file or a folder, for the container's lock and for
// the handles dolmer-pack opens on its target.
inline constexpr DWORD kShareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// How the programs tell the system's error codes apart, as GetLastError
// gives them; every code not named here is FailureKind::kOther.
struct KindOfCode {
  DWORD code;
  FailureKind kind;
};
inline constexpr std::array<KindOfCode, 13> kFailureKinds = {{
    // No file at the name, or no folder on the way to it.
    {ERROR_FILE_NOT_FOUND, FailureKind::kMissing},
    {ERROR_PATH_NOT_FOUND, FailureKind::kMissing},
    {ERROR_FILE_TOO_LARGE, FailureKind::kTooLarge},
    // A full disk, as a write and as a file system's own request report it.
    {ERROR_DISK_FULL, FailureKind::kNoSpace},
    {ERROR_HANDLE_DISK_FULL, FailureKind::kNoSpace},
    // Another program has the file open without sharing, or locks bytes of it.
    {ERROR_SHARING_VIOLATION, FailureKind::kInUse},
    {ERROR_LOCK_VIOLATION, FailureKind::kInUse},
    // A permission, a read-only file, a write-protected medium.
    {ERROR_ACCESS_DENIED, FailureKind::kRefused},
    {ERROR_WRITE_PROTECT, FailureKind::kRefused},
    // A name the system cannot take: a character it refuses, a name too
    // long, a path of the wrong form, no UTF-16 form of it.
    {ERROR_INVALID_NAME, FailureKind::kBadName},
    {ERROR_FILENAME_EXCED_RANGE, FailureKind::kBadName},
    {ERROR_BAD_PATHNAME, FailureKind::kBadName},
    {ERROR_NO_UNICODE_TRANSLATION, FailureKind::kBadName},
}};

constexpr FailureKind windowsFailureKind(DWORD code) noexcept {
  for (const KindOfCode& known : kFailureKinds) {
    if (known.code == code) return known.kind;
  }
  return FailureKind::kOther;
}

// The system's failure for code, worded when printed by the system's own
// description in the user's language.
SystemFailure windowsFailure(DWORD code, FailureSide side = FailureSide::kTarget) noexcept;
// The same, about what the caller cannot name: an attribute of the file.
SystemFailure windowsFailure(DWORD code, std::string subject);

// Raises the failure for the code GetLastError holds. Called straight after
// the failed system call, while everything it used is still alive: freeing
// memory may change the code, and the code is taken before anything else.
[[noreturn]] void raiseLastError();
// The same, about what the caller cannot name.
[[noreturn]] void raiseLastError(const char* subject);

// Failures by this platform's own rules, worded the same in every language.
// A name that is not UTF-8 cannot even be handed to the system: its text
// is the whole message, "4invalid UTF-8 sequence", about no file.
SystemFailure notUtf8Failure() noexcept;
// A stream of a file, "data:s", which no file can replace.
SystemFailure streamFailure() noexcept;
// A read-only target, refused before any rename is tried: "read-only".
SystemFailure readOnlyFailure() noexcept;
// A target still held open by others after every wait, the last refusal
// being code: "in use by another program".
SystemFailure inUseFailure(DWORD code) noexcept;
// A name that is itself a symbolic link or a junction, opened where links
// are not followed: "a symbolic link or junction, not followed", of the
// kind POSIX gives its refusal (ELOOP), and the system's code for an open
// that stopped at a link (ERROR_STOPPED_ON_SYMLINK).
SystemFailure linkNotFollowedFailure() noexcept;
// A new file the system made plain where the container is encrypted:
// "encryption: the new file is not encrypted".
SystemFailure notEncryptedFailure();

// The attributes dolmer-pack's new container takes from the container it
// replaces, since a file renamed over another keeps its own: those
// CreateFileW can set, read-only aside, which would refuse the writes.
// Encryption is no attribute to ask for: CreateFileW ignores it beside the
// system attribute and gives a new file the user's default keys, which
// those the container was shared with may lack; the new container takes
// the container's own encryption instead, by its own call.
inline constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                         FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY |
                                         FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The attributes to create a file with in place of one whose attributes
// are existing (INVALID_FILE_ATTRIBUTES where there is none): those of
// kKeptAttributes it has, FILE_ATTRIBUTE_NORMAL where it has none of them.
DWORD attributesKeptFrom(DWORD existing);

}  // namespace dolmer
