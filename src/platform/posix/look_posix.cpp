// The POSIX open that looks at a file without leaving a trace: no access
// time where the system allows it, and no wait on a FIFO or a device.
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "core/system_failure.h"
#include "platform/posix/files_posix.h"
#include "platform/posix/posix_system.h"

namespace dolmer {
namespace {

#ifdef O_NOATIME
constexpr int kNoAccessTime = O_NOATIME;
#else
constexpr int kNoAccessTime = 0;
#endif

constexpr int kLookingFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

// O_NOATIME is granted only to the file's owner (or a privileged user);
// anyone else gets EPERM and opens the file as any reader does.
int openWithoutAccessTime(const std::string& name, int flags) {
  const int descriptor =
      retryInterrupted([&] { return ::open(name.c_str(), flags | kNoAccessTime); });
  if (descriptor >= 0 || errno != EPERM || kNoAccessTime == 0) return descriptor;
  return retryInterrupted([&] { return ::open(name.c_str(), flags); });
}

bool isLookedAt(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode); }

}  // namespace

std::unique_ptr<PosixReadableFile> PosixReadableFile::openUntouched(const std::string& name,
                                                                    bool followLinks) {
  auto file = std::make_unique<PosixReadableFile>();
  file->descriptor_ =
      UniqueFd(openWithoutAccessTime(name, kLookingFlags | (followLinks ? 0 : O_NOFOLLOW)));
  if (!file->descriptor_.valid()) raiseSystemFailure(errno);
  struct stat status {};
  if (::fstat(file->descriptor_.get(), &status) != 0) raiseSystemFailure(errno);
  if (!isLookedAt(status.st_mode)) throw ownFailure(OwnReason::kNotRegular);
  // O_NONBLOCK stays: it changes nothing for reading a regular file or a
  // folder, and clearing it would cost two calls per container listed. The
  // size just read is the one the listing goes by.
  file->sizeAtOpen_ = static_cast<std::uint64_t>(status.st_size);
  file->note(status);
  return file;
}

}  // namespace dolmer
