#include "platform/posix/creation_look_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "core/failures.h"
#include "core/system_failure.h"
#include "platform/posix/links_posix.h"
#include "platform/posix/posix_system.h"
#include "platform/posix/unique_fd.h"

namespace dolmer {
namespace {

// What a new file in a folder meets: the folder's write and search
// permission for the user, the longest name its file system takes, and
// the folder's mode and owner for the rule of shared folders.
struct FolderLook {
  int refusal = 0;        // the error of a write and search check, 0 when allowed
  long longestName = -1;  // -1 where the system sets no limit
  std::optional<struct stat> status;
};

// The folder, by its name relative to base, or base itself for ".".
FolderLook lookAtFolder(int base, const char* path) {
  FolderLook look;
  // AT_EACCESS: the IDs the kernel checks an open with.
  if (::faccessat(base, path, W_OK | X_OK, AT_EACCESS) != 0) look.refusal = errno;
  struct stat status {};
  if (::fstatat(base, path, &status, 0) == 0) look.status = status;
  look.longestName =
      base == AT_FDCWD ? ::pathconf(path, _PC_NAME_MAX) : ::fpathconf(base, _PC_NAME_MAX);
  return look;
}

std::string folderPartOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

std::string_view leafOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string_view(name)
                                    : std::string_view(name).substr(slash + 1);
}

// Whether the file may only be appended to, which refuses an open for
// writing without O_APPEND whoever opens it; false where the system cannot
// tell.
bool isAppendOnly(int base, const char* path) {
#if defined(__linux__) && defined(STATX_ATTR_APPEND)
  struct statx status {};
  return ::statx(base, path, 0, 0, &status) == 0 &&
         (status.stx_attributes_mask & STATX_ATTR_APPEND) != 0 &&
         (status.stx_attributes & STATX_ATTR_APPEND) != 0;
#else
  static_cast<void>(base);
  static_cast<void>(path);
  return false;
#endif
}

// What a look at an entry finds: its type and mode, its owner, which file
// it is, and whether it may only be appended to where that came with it.
struct EntryStatus {
  mode_t mode = 0;
  uid_t owner = 0;
  dev_t device = 0;
  ino_t inode = 0;
  std::optional<bool> appendOnly;
};

// The entry path names relative to base, as fstatat with flags finds it;
// the error number when there is none. One statx brings the attributes
// along; fstatat stands in where the system has no statx.
int statusOf(int base, const char* path, int flags, EntryStatus& entry) {
#if defined(__linux__) && defined(STATX_ATTR_APPEND)
  constexpr unsigned kNeeded = STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO;
  struct statx found {};
  if (::statx(base, path, flags, kNeeded, &found) == 0) {
    if ((found.stx_mask & kNeeded) == kNeeded) {
      entry.mode = found.stx_mode;
      entry.owner = found.stx_uid;
      entry.device = makedev(found.stx_dev_major, found.stx_dev_minor);
      entry.inode = found.stx_ino;
      entry.appendOnly = (found.stx_attributes_mask & STATX_ATTR_APPEND) != 0 &&
                         (found.stx_attributes & STATX_ATTR_APPEND) != 0;
      return 0;
    }
  } else if (errno != ENOSYS && errno != EPERM) {
    // The same look as fstatat's, with the same failure.
    return errno;
  }
#endif
  struct stat status {};
  if (::fstatat(base, path, &status, flags) != 0) return errno;
  entry.mode = status.st_mode;
  entry.owner = status.st_uid;
  entry.device = status.st_dev;
  entry.inode = status.st_ino;
  return 0;
}

// The user the kernel checks an open with, asked for once a look and only
// where a rule needs it.
class EffectiveUser {
 public:
  uid_t id() {
    if (!id_) id_ = ::geteuid();
    return *id_;
  }

 private:
  std::optional<uid_t> id_;
};

CreationOutlook refused(int code) {
  return {CreationOutlook::Kind::kRefused, systemErrorText(code), std::nullopt};
}

CreationOutlook lookAtNew(const FolderLook& folder, std::string_view leaf) {
  if (folder.refusal != 0) return refused(folder.refusal);
  if (folder.longestName >= 0 && leaf.size() > static_cast<std::size_t>(folder.longestName)) {
    return refused(ENAMETOOLONG);
  }
  return {CreationOutlook::Kind::kNew, std::string(), std::nullopt};
}

// An entry that is there, path relative to base, entry its status after
// links.
CreationOutlook lookAtEntry(int base, const char* path, const EntryStatus& entry,
                            const FolderLook& folder, EffectiveUser& user) {
  if (S_ISDIR(entry.mode)) return refused(EISDIR);
  if (!S_ISREG(entry.mode)) {
    return {CreationOutlook::Kind::kNotRegular, kNotRegularFileText, std::nullopt};
  }
  // An immutable file fails the check with EPERM.
  if (::faccessat(base, path, W_OK, AT_EACCESS) != 0) return refused(errno);
  if (entry.appendOnly ? *entry.appendOnly : isAppendOnly(base, path)) return refused(EPERM);
  // Only a sticky folder's rule needs the user.
  if (folder.status && (folder.status->st_mode & S_ISVTX) != 0 &&
      kernelRefusesOpenInSharedFolder(folder.status->st_mode, folder.status->st_uid, entry.owner,
                                      user.id(), protectedRegularSetting())) {
    return refused(EACCES);
  }
  return {CreationOutlook::Kind::kExisting, std::string(),
          FileIdentity{.volume = static_cast<std::uint64_t>(entry.device),
                       .file = {static_cast<std::uint64_t>(entry.inode), 0}}};
}

// A link is followed as the kernel follows it, to the folder that holds
// the file it ends at, or the missing file a dangling link names, which
// the open would create.
CreationOutlook lookThroughLink(const std::string& name, EffectiveUser& user) {
  PosixPlace place;
  try {
    place = resolvePosixLinksAsTheKernel(name);
  } catch (const SystemFailure& failure) {
    return {CreationOutlook::Kind::kRefused, failure.text(), std::nullopt};
  }
  const FolderLook folder = lookAtFolder(place.folder.get(), ".");
  EntryStatus entry;
  if (const int error = statusOf(place.folder.get(), place.leaf.c_str(), 0, entry); error != 0) {
    if (error != ENOENT) return refused(error);
    return lookAtNew(folder, place.leaf);
  }
  return lookAtEntry(place.folder.get(), place.leaf.c_str(), entry, folder, user);
}

// The folders the names are in, each looked at once: a container's piece
// names all share one.
class FolderLooks final {
 public:
  const FolderLook& of(const std::string& name) {
    std::string folder = folderPartOf(name);
    for (const auto& [known, look] : looks_) {
      if (known == folder) return look;
    }
    FolderLook look = lookAtFolder(AT_FDCWD, folder.c_str());
    return looks_.emplace_back(std::move(folder), look).second;
  }

 private:
  std::vector<std::pair<std::string, FolderLook>> looks_;
};

CreationOutlook lookAt(const std::string& name, FolderLooks& folders, EffectiveUser& user) {
  EntryStatus entry;
  const int error = statusOf(AT_FDCWD, name.c_str(), AT_SYMLINK_NOFOLLOW, entry);
  CreationOutlook outlook;
  if (error != 0) {
    outlook = error == ENOENT ? lookAtNew(folders.of(name), leafOf(name)) : refused(error);
  } else if (S_ISLNK(entry.mode)) {
    return lookThroughLink(name, user);
  } else {
    outlook = lookAtEntry(AT_FDCWD, name.c_str(), entry, folders.of(name), user);
  }
  outlook.mayBeLink = false;
  return outlook;
}

}  // namespace

bool kernelRefusesOpenInSharedFolder(mode_t folderMode, uid_t folderOwner, uid_t fileOwner,
                                     uid_t user, int protectedRegular) {
  if (protectedRegular == 0 || (folderMode & S_ISVTX) == 0) return false;
  if (fileOwner == folderOwner || fileOwner == user) return false;
  if ((folderMode & S_IWOTH) != 0) return true;
  return protectedRegular >= 2 && (folderMode & S_IWGRP) != 0;
}

int protectedRegularSetting() {
  static const int setting = kernelSettingAt("/proc/sys/fs/protected_regular");
  return setting;
}

std::vector<CreationOutlook> lookBeforeCreatingPosix(const std::vector<std::string>& names) {
  std::vector<CreationOutlook> outlooks;
  outlooks.reserve(names.size());
  FolderLooks folders;
  EffectiveUser user;
  for (const std::string& name : names) outlooks.push_back(lookAt(name, folders, user));
  return outlooks;
}

}  // namespace dolmer
