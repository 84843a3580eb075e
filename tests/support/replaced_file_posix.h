// What the tests of a replaced container need on Linux: its extended
// attributes, an access control list in the kernel's own format, a folder
// whose names cannot be removed, and runs that find no /proc, where the new
// container has to be a named file. Header only, for the tests of the
// platform and of the built dolmer-pack alike. Linux only.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unique_fd.h"

namespace dolmer::testing {

// The value of a file's extended attribute, without following a final
// link; empty when it has none.
inline std::optional<std::string> attributeOf(const std::filesystem::path& path,
                                              const std::string& name) {
  const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
  if (size < 0) return std::nullopt;
  std::string value(static_cast<std::size_t>(size), '\0');
  const ssize_t got = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
  if (got < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(got));
  return value;
}

// False, errno telling why, when the file system or the kernel refuses.
inline bool setAttribute(const std::filesystem::path& path, const std::string& name,
                         std::string_view value) {
  return ::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

// One entry of an access control list, as the kernel keeps it.
struct AclEntry {
  std::uint16_t tag;
  std::uint16_t permissions;  // 4 read, 2 write, 1 execute
  std::uint32_t id;           // a user or group; kAclNoId for the others
};

inline constexpr std::uint16_t kAclUserObject = 0x01;
inline constexpr std::uint16_t kAclUser = 0x02;
inline constexpr std::uint16_t kAclGroupObject = 0x04;
inline constexpr std::uint16_t kAclGroup = 0x08;
inline constexpr std::uint16_t kAclMask = 0x10;
inline constexpr std::uint16_t kAclOther = 0x20;
inline constexpr std::uint32_t kAclNoId = 0xffffffffU;

// The value of system.posix_acl_access: version 2, then each entry's tag,
// permissions and id, little-endian. The kernel wants the entries sorted by
// tag and id.
inline std::string aclBytes(std::initializer_list<AclEntry> entries) {
  std::string bytes;
  const auto put = [&](std::uint32_t value, int width) {
    for (int k = 0; k < width; ++k) bytes += static_cast<char>((value >> (8 * k)) & 0xffU);
  };
  put(2, 4);
  for (const AclEntry& entry : entries) {
    put(entry.tag, 2);
    put(entry.permissions, 2);
    put(entry.id, 4);
  }
  return bytes;
}

// Puts an empty file system over /proc for this process alone, as on a
// system without /proc. Safe after fork; needs root. False when it cannot.
inline bool hideProc() {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
}

// Whether this process may hide /proc from a child.
inline bool canHideProc() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(hideProc() && ::access("/proc/self", F_OK) != 0 ? 0 : 1);
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Whether the file system of folder makes unnamed files and /proc leads to
// them, so that the new container has no name until it is complete.
inline bool unnamedFilesWorkIn(const std::filesystem::path& folder) {
  const UniqueFd file(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (!file.valid()) return false;
  struct stat viaProc {};
  return ::stat(("/proc/self/fd/" + std::to_string(file.get())).c_str(), &viaProc) == 0 &&
         S_ISREG(viaProc.st_mode);
}

// A folder in which files can be made but no name removed or renamed (the
// append-only flag), for as long as the object lives. Needs root and a file
// system with the flag; available() says whether it took.
class AppendOnlyFolder final {
 public:
  explicit AppendOnlyFolder(const std::filesystem::path& folder)
      : folder_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    int flags = 0;
    if (!folder_.valid() || ::ioctl(folder_.get(), FS_IOC_GETFLAGS, &flags) != 0) return;
    flags |= FS_APPEND_FL;
    set_ = ::ioctl(folder_.get(), FS_IOC_SETFLAGS, &flags) == 0;
  }
  AppendOnlyFolder(const AppendOnlyFolder&) = delete;
  AppendOnlyFolder& operator=(const AppendOnlyFolder&) = delete;
  ~AppendOnlyFolder() { release(); }

  [[nodiscard]] bool available() const { return set_; }

  // Takes the flag away again, so the folder can be emptied.
  void release() {
    int flags = 0;
    if (!set_ || ::ioctl(folder_.get(), FS_IOC_GETFLAGS, &flags) != 0) return;
    flags &= ~FS_APPEND_FL;
    set_ = ::ioctl(folder_.get(), FS_IOC_SETFLAGS, &flags) != 0;
  }

 private:
  UniqueFd folder_;
  bool set_ = false;
};

}  // namespace dolmer::testing
