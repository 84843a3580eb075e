#include "platform/posix/links_posix.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/platform.h"
#include "platform/posix/posix_system.h"

namespace dolmer {
namespace {

// The target of a symbolic link; empty when the name is no link or cannot
// be read as one, which the operations on the name itself then report.
std::string linkTargetOf(const std::string& name) {
  std::vector<char> target(256);
  for (;;) {
    const ssize_t length = ::readlink(name.c_str(), target.data(), target.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < target.size()) {
      return {target.data(), static_cast<std::size_t>(length)};
    }
    target.resize(target.size() * 2);
  }
}

}  // namespace

std::string followPosixLinks(const std::string& name) {
  std::string current = name;
  for (int hop = 0; hop <= kMostLinksFollowed; ++hop) {
    const std::string target = linkTargetOf(current);
    if (target.empty()) return current;
    current = target.front() == '/' ? target : folderOf(current).append(target);
  }
  raiseFileFailure(name, ELOOP);
}

}  // namespace dolmer
