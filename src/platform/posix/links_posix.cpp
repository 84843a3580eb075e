#include "platform/posix/links_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include "core/platform.h"
#include "core/system_failure.h"
#include "platform/posix/posix_system.h"

namespace dolmer {
namespace {

struct SplitName {
  std::string folder;  // empty, or ending in "/"
  std::string leaf;
};

SplitName splitName(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return {std::string(), name};
  return {name.substr(0, slash + 1), name.substr(slash + 1)};
}

// The folder relative to base, by the kernel's rules for the links on the
// way. A folder the user may search but not read is held as a path, which
// serves every step but the flush.
UniqueFd openFolder(int base, const std::string& folder, bool& flushable) {
  const char* path = folder.empty() ? "." : folder.c_str();
  UniqueFd opened(
      retryInterrupted([&] { return ::openat(base, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  flushable = opened.valid();
#ifdef O_PATH
  if (!opened.valid() && errno == EACCES) {
    opened = UniqueFd(::openat(base, path, O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
#endif
  return opened;
}

// A symbolic link as found in a folder: its text and its owner.
struct LinkEntry {
  std::string text;
  uid_t owner = 0;
};

// The link leaf in folder; empty when leaf is no link or cannot be read as
// one, which the operations on the name itself then report. The link is
// opened itself where the system can, so that its owner and its text are
// those of one and the same link.
std::optional<LinkEntry> linkOf(int folder, const std::string& leaf) {
  struct stat entry {};
#ifdef O_PATH
  const UniqueFd link(::openat(folder, leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!link.valid() || ::fstat(link.get(), &entry) != 0 || !S_ISLNK(entry.st_mode)) {
    return std::nullopt;
  }
  const int from = link.get();
  const char* name = "";
#else
  if (::fstatat(folder, leaf.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISLNK(entry.st_mode)) {
    return std::nullopt;
  }
  const int from = folder;
  const char* name = leaf.c_str();
#endif
  std::vector<char> text(256);
  for (;;) {
    const ssize_t length = ::readlinkat(from, name, text.data(), text.size());
    if (length <= 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < text.size()) {
      return LinkEntry{std::string(text.data(), static_cast<std::size_t>(length)), entry.st_uid};
    }
    text.resize(text.size() * 2);
  }
}

// The links are read here rather than by the kernel, so the kernel's rule
// for following them is applied here too.
void refuseWhatTheKernelWouldNotFollow(const PosixPlace& link, uid_t linkOwner) {
  const int setting = protectedSymlinksSetting();
  if (setting == 0) return;
  struct stat folder {};
  if (::fstat(link.folder.get(), &folder) != 0) raiseSystemFailure(errno);
  if (!kernelFollowsLink(folder.st_mode, folder.st_uid, linkOwner, ::geteuid(), setting)) {
    raiseSystemFailure(EACCES);
  }
}

}  // namespace

bool kernelFollowsLink(mode_t folderMode, uid_t folderOwner, uid_t linkOwner, uid_t user,
                       int protectedSymlinks) {
  if (protectedSymlinks == 0 || linkOwner == user) return true;
  constexpr mode_t kSharedFolder = S_ISVTX | S_IWOTH;
  if ((folderMode & kSharedFolder) != kSharedFolder) return true;
  return linkOwner == folderOwner;
}

int kernelSettingAt(const char* path) {
  const UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return 0;
  std::array<char, 16> text{};
  const ssize_t length = ::read(file.get(), text.data(), text.size());
  if (length <= 0) return 0;
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + length, value);
  static_cast<void>(end);
  return error == std::errc() ? value : 0;
}

int protectedSymlinksSetting() {
  static const int setting = kernelSettingAt("/proc/sys/fs/protected_symlinks");
  return setting;
}

namespace {

// How root takes the links of other users.
enum class OthersLinks {
  kRefusedToRoot,  // as dolmer-pack follows them
  kFollowed,       // as the kernel follows them for dolmer
};

// Follows the links of name as resolvePosixLinks does. Root follows no
// link of another user's, through which that user could have root read or
// replace a file only root may: with foreign, its owner goes there and the
// place of the link is returned; without, the link is refused. With
// OthersLinks::kFollowed, root follows them as the kernel does.
PosixPlace followLinks(const std::string& name, std::optional<uid_t>* foreign,
                       OthersLinks othersLinks = OthersLinks::kRefusedToRoot) {
  std::string current = name;
  // The folder that current is relative to, held and as the user names it;
  // at first the current folder.
  UniqueFd base;
  std::string baseName;
  for (int hop = 0; hop <= kMostLinksFollowed; ++hop) {
    SplitName split = splitName(current);
    if (split.leaf.empty() || split.leaf == "." || split.leaf == "..") {
      raiseSystemFailure(EISDIR);
    }
    PosixPlace place;
    place.folder = openFolder(base.valid() ? base.get() : AT_FDCWD, split.folder, place.flushable);
    if (!place.folder.valid()) raiseSystemFailure(errno);
    place.folderName = split.folder.starts_with('/') ? split.folder : baseName + split.folder;
    place.leaf = std::move(split.leaf);
    std::optional<LinkEntry> link = linkOf(place.folder.get(), place.leaf);
    if (!link) return place;
    refuseWhatTheKernelWouldNotFollow(place, link->owner);
    if (othersLinks == OthersLinks::kRefusedToRoot && ::geteuid() == 0 && link->owner != 0) {
      if (foreign == nullptr) throw foreignLinkFailure(link->owner);
      *foreign = link->owner;
      return place;
    }
    current = std::move(link->text);
    base = std::move(place.folder);
    baseName = std::move(place.folderName);
  }
  raiseSystemFailure(ELOOP);
}

}  // namespace

PosixPlace resolvePosixLinks(const std::string& name) { return followLinks(name, nullptr); }

PosixPlace placeOfPosixName(const std::string& name) {
  SplitName split = splitName(name);
  if (split.leaf.empty() || split.leaf == "." || split.leaf == "..") raiseSystemFailure(EISDIR);
  PosixPlace place;
  place.folder = openFolder(AT_FDCWD, split.folder, place.flushable);
  if (!place.folder.valid()) raiseSystemFailure(errno);
  place.folderName = std::move(split.folder);
  place.leaf = std::move(split.leaf);
  return place;
}

PosixPlace resolvePosixLinksAsTheKernel(const std::string& name) {
  return followLinks(name, nullptr, OthersLinks::kFollowed);
}

std::optional<uid_t> foreignLinkOwnerOf(const std::string& name) {
  if (::geteuid() != 0) return std::nullopt;
  struct stat entry {};
  // A name that is no link, the usual case, costs one look.
  if (::lstat(name.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) return std::nullopt;
  std::optional<uid_t> owner;
  try {
    static_cast<void>(followLinks(name, &owner));
  } catch (const SystemFailure&) {
    // Links that cannot be followed at all fail whoever follows them.
  }
  return owner;
}

}  // namespace dolmer
