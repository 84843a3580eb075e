#include "platform/posix/temporary_names_posix.h"

#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/random.h>
#endif

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "core/utf8.h"
#include "platform/posix/posix_system.h"
#include "platform/temporary_names.h"

namespace dolmer {
namespace {

constexpr std::size_t kUsualLongestName = 255;

std::uint64_t randomBits() {
  std::uint64_t bits = 0;
#ifdef __linux__
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) {
    return bits;
  }
#endif
  // The clock, the process and a count: names that another process is
  // unlikely to pick at the same moment.
  static std::uint64_t count = 0;
  timespec now{};
  static_cast<void>(::clock_gettime(CLOCK_REALTIME, &now));
  bits = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30U);
  bits ^= static_cast<std::uint64_t>(::getpid()) << 40U;
  return bits ^ (++count * 0x9e3779b97f4a7c15U);
}

}  // namespace

std::string randomPosixNamePart() { return randomPart(randomBits(), kCaseSensitiveNameCharacters); }

std::size_t longestNameIn(int folder) {
  const long longest = ::fpathconf(folder, _PC_NAME_MAX);
  return longest > 0 ? static_cast<std::size_t>(longest) : kUsualLongestName;
}

std::string temporaryPrefixFor(std::string_view leaf, std::size_t longestName) {
  const std::size_t suffix = kRandomLength + 1;
  const std::size_t room = std::max(longestName, suffix) - suffix;
  std::size_t kept = std::min(leaf.size(), room);
  while (kept > 0 && kept < leaf.size() && isUtf8Continuation(leaf[kept])) --kept;
  return std::string(leaf.substr(0, kept)).append(".");
}

std::string procNameOf(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

bool procNames(int descriptor) {
  struct stat viaProc {};
  struct stat direct {};
  return ::stat(procNameOf(descriptor).c_str(), &viaProc) == 0 &&
         ::fstat(descriptor, &direct) == 0 && fileIdentityOf(viaProc) == fileIdentityOf(direct);
}

}  // namespace dolmer
