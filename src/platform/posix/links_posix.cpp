#include "platform/posix/links_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <vector>

#include "core/platform.h"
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

// The text of the link leaf in folder; empty when leaf is no link or cannot
// be read as one, which the operations on the name itself then report.
std::optional<std::string> linkTextOf(int folder, const std::string& leaf) {
  std::vector<char> text(256);
  for (;;) {
    const ssize_t length = ::readlinkat(folder, leaf.c_str(), text.data(), text.size());
    if (length <= 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < text.size()) {
      return std::string(text.data(), static_cast<std::size_t>(length));
    }
    text.resize(text.size() * 2);
  }
}

// The links are read here rather than by the kernel, so the kernel's rule
// for following them is applied here too.
void refuseWhatTheKernelWouldNotFollow(const PosixPlace& link, const std::string& name) {
  const int setting = protectedSymlinksSetting();
  if (setting == 0) return;
  struct stat folder {};
  struct stat entry {};
  if (::fstat(link.folder.get(), &folder) != 0 ||
      ::fstatat(link.folder.get(), link.leaf.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    raiseFileFailure(name, errno);
  }
  if (!kernelFollowsLink(folder.st_mode, folder.st_uid, entry.st_uid, ::geteuid(), setting)) {
    raiseFileFailure(name, EACCES);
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

int protectedSymlinksSetting() {
  static const int setting = [] {
    const UniqueFd file(::open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return 0;
    std::array<char, 16> text{};
    const ssize_t length = ::read(file.get(), text.data(), text.size());
    if (length <= 0) return 0;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + length, value);
    static_cast<void>(end);
    return error == std::errc() ? value : 0;
  }();
  return setting;
}

PosixPlace resolvePosixLinks(const std::string& name) {
  std::string current = name;
  // The folder that current is relative to, held and as the user names it;
  // at first the current folder.
  UniqueFd base;
  std::string baseName;
  for (int hop = 0; hop <= kMostLinksFollowed; ++hop) {
    SplitName split = splitName(current);
    if (split.leaf.empty() || split.leaf == "." || split.leaf == "..") {
      raiseFileFailure(name, EISDIR);
    }
    PosixPlace place;
    place.folder = openFolder(base.valid() ? base.get() : AT_FDCWD, split.folder, place.flushable);
    if (!place.folder.valid()) raiseFileFailure(name, errno);
    place.folderName = split.folder.starts_with('/') ? split.folder : baseName + split.folder;
    place.leaf = std::move(split.leaf);
    std::optional<std::string> text = linkTextOf(place.folder.get(), place.leaf);
    if (!text) return place;
    refuseWhatTheKernelWouldNotFollow(place, name);
    current = std::move(*text);
    base = std::move(place.folder);
    baseName = std::move(place.folderName);
  }
  raiseFileFailure(name, ELOOP);
}

}  // namespace dolmer
