// What dolmer's open of a piece file would meet on POSIX, told without
// opening, creating or changing anything: what the name leads to, whether
// the user may write the file or create one in its folder, the file
// system's longest name, and the kernel's rule for existing files in
// shared folders. POSIX only.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/platform.h"

namespace dolmer {

// Whether the kernel refuses an open with O_CREAT of an existing regular
// file, by the rule of fs.protected_regular: when that setting is on, a
// file in a sticky folder that is owned neither by the opener nor by the
// folder's owner is refused where the folder is writable by everyone, and
// with setting 2 also where it is writable by its group. user is the one
// who opens, by the user ID the kernel checks files with; root is held to
// the rule too.
bool kernelRefusesOpenInSharedFolder(mode_t folderMode, uid_t folderOwner, uid_t fileOwner,
                                     uid_t user, int protectedRegular);

// fs.protected_regular as this system has it; 0 where it cannot be read.
int protectedRegularSetting();

// Platform::lookBeforeCreating for the open PosixWritableFile::create
// makes: O_WRONLY | O_CREAT | O_TRUNC, following links. Permissions are
// those of the effective user, as the kernel checks them (access control
// lists, read-only mounts and immutable files included).
std::vector<CreationOutlook> lookBeforeCreatingPosix(const std::vector<std::string>& names);

}  // namespace dolmer
