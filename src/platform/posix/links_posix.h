// Following symbolic links on POSIX, folder by folder. The last name of a
// path is read as a link by the program itself, relative to a folder it
// holds open, so that the file it ends at can be created, renamed and
// flushed in that very folder even when the names change meanwhile. The
// folders on the way are opened by the kernel, under its own rules. POSIX
// only.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/posix/unique_fd.h"

namespace dolmer {

// Where a name leads: the folder that holds the file, open, and the file's
// own name in it.
struct PosixPlace {
  // The folder, open for reading where the user may read it, so that it
  // can be flushed; open only as a path otherwise (flushable false).
  UniqueFd folder;
  bool flushable = false;
  // The folder as the user would name it: empty for the current folder,
  // otherwise ending in "/".
  std::string folderName;
  // One name, never empty, ".", ".." or holding a "/".
  std::string leaf;

  // The file as the user would name it.
  [[nodiscard]] std::string shownName() const { return folderName + leaf; }
};

// Whether the kernel follows a symbolic link, by the rule of
// fs.protected_symlinks: when that setting is on, a link in a folder that
// is sticky and writable by everyone is followed only by the link's owner
// or when the link's owner also owns the folder. user is the one who
// follows, by the user ID the kernel checks files with.
bool kernelFollowsLink(mode_t folderMode, uid_t folderOwner, uid_t linkOwner, uid_t user,
                       int protectedSymlinks);

// The number in a file of /proc/sys, such as fs.protected_regular's; 0
// where it cannot be read.
int kernelSettingAt(const char* path);

// fs.protected_symlinks as this system has it; 0 where it cannot be read.
int protectedSymlinksSetting();

// The place of the file that name leads to through symbolic links, name's
// own when it is no link; a dangling link leads to the name it holds.
// Raises SystemFailure of the system's error number when a folder on the
// way cannot be opened, ELOOP when the links go round in a circle (more
// than kMostLinksFollowed in a row), EACCES when a link may not be followed
// by the rule above, and EISDIR when the name ends in a folder ("dir/", ".",
// ".."). Run as root, it follows no link that another user than root owns:
// foreignLinkFailure(owner).
PosixPlace resolvePosixLinks(const std::string& name);

// The place of name itself, its own link not followed (the folders on the
// way are, by the kernel's rules). Raises SystemFailure of the system's
// error number when the folder cannot be opened, and EISDIR when the name
// ends in a folder ("dir/", ".", "..").
PosixPlace placeOfPosixName(const std::string& name);

// As resolvePosixLinks, but root too follows every link the kernel
// follows: where the name leads for a program that opens it, as dolmer
// does.
PosixPlace resolvePosixLinksAsTheKernel(const std::string& name);

// Run as root, the owner of the first link of another user's that
// resolvePosixLinks would refuse for name; nothing for any other user, for
// a name that is no link and where the links cannot be followed at all.
std::optional<uid_t> foreignLinkOwnerOf(const std::string& name);

}  // namespace dolmer
