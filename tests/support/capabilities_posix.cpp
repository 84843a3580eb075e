#include "capabilities.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "binary_runner_posix.h"
#include "scratch_folder.h"
#include "unique_fd.h"

namespace dolmer::testing {

namespace {

constexpr UserIdentity kNobody{65534, 65534};

// The reason for an operation that failed with errno: the capability when
// the system refused the permission, otherwise the system's own word.
std::string refusal(std::string_view capability, std::string_view toDo) {
  if (errno == EPERM) return "needs " + std::string(capability) + " to " + std::string(toDo);
  return "cannot " + std::string(toDo) + " here: " + std::strerror(errno);
}

std::string probeChown() {
  const ScratchFolder folder("capability");
  folder.put("given", "");
  if (::chown((folder / "given").c_str(), kNobody.uid, kNobody.gid) == 0) return "";
  return refusal("CAP_CHOWN", "give files away");
}

std::string probeDacOverride() {
  const ScratchFolder folder("capability");
  folder.put("closed", "");
  const std::string path = (folder / "closed").string();
  if (::chmod(path.c_str(), 0) != 0)
    return std::string("cannot take all permissions from a file here: ") + std::strerror(errno);
  const UniqueFd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (file.valid()) return "";
  return "needs CAP_DAC_OVERRIDE to write where the mode forbids it";
}

std::string probeFowner() {
  const ScratchFolder folder("capability");
  folder.put("theirs", "");
  const std::string path = (folder / "theirs").string();
  if (::chown(path.c_str(), kNobody.uid, kNobody.gid) != 0) {
    return refusal("CAP_CHOWN", "give files away");
  }
  if (::chmod(path.c_str(), 0640) == 0) return "";
  return refusal("CAP_FOWNER", "change the mode of another user's file");
}

// Without the capability the system takes the bit away and says nothing.
std::string probeFsetid() {
  const ScratchFolder folder("capability");
  folder.put("their-group", "");
  const std::string path = (folder / "their-group").string();
  if (::chown(path.c_str(), ::geteuid(), kNobody.gid) != 0) {
    return refusal("CAP_CHOWN", "give files away");
  }
  struct stat status {};
  if (::chmod(path.c_str(), 02640) == 0 && ::stat(path.c_str(), &status) == 0 &&
      (status.st_mode & S_ISGID) != 0) {
    return "";
  }
  return "needs CAP_FSETID to keep set-group-ID on a file of another group";
}

std::string probeMknod() {
  const ScratchFolder folder("capability");
  if (::mknod((folder / "null").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0) return "";
  return refusal("CAP_MKNOD", "make a device");
}

std::string probeSetUser() {
  if (cannotWorkAs(kNobody, "/").empty()) return "";
  return "needs CAP_SETUID and CAP_SETGID to become user " + std::to_string(kNobody.uid);
}

std::string probeAttribute(const char* attribute, std::string_view value,
                           std::string_view capability, std::string_view toDo) {
  const ScratchFolder folder("capability");
  folder.put("attributes", "");
  if (::setxattr((folder / "attributes").c_str(), attribute, value.data(), value.size(), 0) == 0) {
    return "";
  }
  return refusal(capability, toDo);
}

std::string probeSetFileCaps() {
  // Version 2 capabilities with nothing in them.
  static constexpr std::array<char, 20> kNone{1, 0, 0, 2};
  return probeAttribute("security.capability", std::string_view(kNone.data(), kNone.size()),
                        "CAP_SETFCAP", "give a file capabilities");
}

std::string probeTrustedXattrs() {
  return probeAttribute("trusted.probe", "probe", "CAP_SYS_ADMIN", "set trusted.* attributes");
}

std::string probe(Capability capability) {
  switch (capability) {
    case Capability::kChown:
      return probeChown();
    case Capability::kDacOverride:
      return probeDacOverride();
    case Capability::kFowner:
      return probeFowner();
    case Capability::kFsetid:
      return probeFsetid();
    case Capability::kMknod:
      return probeMknod();
    case Capability::kSetUser:
      return probeSetUser();
    case Capability::kSetFileCaps:
      return probeSetFileCaps();
    case Capability::kTrustedXattrs:
      break;
  }
  return probeTrustedXattrs();
}

constexpr std::size_t kCapabilities = static_cast<std::size_t>(Capability::kTrustedXattrs) + 1;

}  // namespace

std::string missingCapability(std::initializer_list<Capability> capabilities) {
  static std::array<std::string, kCapabilities> found;
  static std::array<bool, kCapabilities> tried{};
  for (const Capability capability : capabilities) {
    const auto at = static_cast<std::size_t>(capability);
    if (!tried.at(at)) {
      found.at(at) = probe(capability);
      tried.at(at) = true;
    }
    if (!found.at(at).empty()) return found.at(at);
  }
  return "";
}

}  // namespace dolmer::testing
