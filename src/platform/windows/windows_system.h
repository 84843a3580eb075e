// What the Windows files, the temporary file, the lock, the links and the
// platform share: the sharing that stands in nobody's way, raising the last
// error, and the attributes a file made in another's place keeps. Windows
// only.
#pragma once

#include <string>

#include "platform/windows/windows_headers.h"

namespace dolmer {

// Sharing reading, writing and deletion: an open that stands in nobody's
// way, for a look at a file or a folder, for the container's lock and for
// the handles dolmer-pack opens on its target.
inline constexpr DWORD kShareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Raises FileException "NAME: system text" for the code GetLastError holds.
// Called straight after the failed system call, while everything it used
// is still alive: freeing memory may change the code.
[[noreturn]] void raiseLastError(const std::string& name);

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
