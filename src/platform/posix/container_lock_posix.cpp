#include "platform/posix/container_lock_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <utility>

#include "core/system_failure.h"
#include "platform/posix/links_posix.h"
#include "platform/posix/posix_system.h"
#include "platform/posix/unique_fd.h"

namespace dolmer {
namespace {

// flock on the open file: released when the descriptor closes, which also
// ends it should the program end any other way.
class PosixContainerLock final : public ContainerLock {
 public:
  PosixContainerLock(UniqueFd held, const FileIdentity& identity)
      : ContainerLock(identity), held_(std::move(held)) {}

 private:
  UniqueFd held_;
};

// A name that keeps leading elsewhere while the lock is waited for is
// followed this many times; the pack then goes on without the lock.
constexpr int kLockAttempts = 100;

}  // namespace

std::unique_ptr<ContainerLock> lockPosixContainer(const std::string& container) {
  int refusal = 0;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    PosixPlace place;
    try {
      place = resolvePosixLinks(container);
    } catch (const SystemFailure&) {
      return std::make_unique<ContainerLock>();
    }
    // Without following a link put there meanwhile, and without waiting on
    // a FIFO: what is not a regular file is refused later.
    UniqueFd opened(retryInterrupted([&] {
      return ::openat(place.folder.get(), place.leaf.c_str(),
                      O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    }));
    if (!opened.valid()) {
      if (errno == ENOENT) return std::make_unique<ContainerLock>();
      refusal = errno;
      if (errno == ELOOP) continue;  // a link took the file's place: followed anew
      raiseSystemFailure(refusal);
    }
    struct stat held {};
    if (::fstat(opened.get(), &held) != 0 || !S_ISREG(held.st_mode)) {
      return std::make_unique<ContainerLock>();
    }
    if (retryInterrupted([&] { return ::flock(opened.get(), LOCK_EX); }) != 0) {
      raiseSystemFailure(errno);
    }
    // Another pack may have replaced the file while this one waited: the
    // lock is then on a file the name no longer leads to, and is taken on
    // the new one.
    struct stat named {};
    if (::fstatat(place.folder.get(), place.leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        fileIdentityOf(named) == fileIdentityOf(held)) {
      return std::make_unique<PosixContainerLock>(std::move(opened), fileIdentityOf(held));
    }
  }
  raiseSystemFailure(refusal == 0 ? EAGAIN : refusal);
}

}  // namespace dolmer
