#include "platform/posix/stream_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "core/system_failure.h"
#include "platform/posix/links_posix.h"
#include "platform/posix/posix_system.h"

namespace dolmer {
namespace {

// What a list may be read from. A folder has no bytes to read as a list, a
// socket opens for no one, and a disk is no list.
bool readsAsAStream(mode_t mode) { return S_ISREG(mode) || S_ISFIFO(mode) || S_ISCHR(mode); }

}  // namespace

std::unique_ptr<PosixStream> PosixStream::open(const std::string& name, bool followLinks) {
  // Root follows no link of another user's. The links are looked at and
  // the name then opened by the kernel, since a pipe's name in /proc
  // ("/dev/stdin", "/dev/fd/63") leads to no name a program could follow.
  if (followLinks) {
    if (const std::optional<uid_t> owner = foreignLinkOwnerOf(name)) {
      throw foreignLinkFailure(*owner);
    }
  }
  struct stat entry {};
  const int looked = followLinks ? ::stat(name.c_str(), &entry) : ::lstat(name.c_str(), &entry);
  if (looked != 0) raiseSystemFailure(errno);
  if (!followLinks && S_ISLNK(entry.st_mode)) raiseSystemFailure(ELOOP);
  if (!readsAsAStream(entry.st_mode)) throw ownFailure(OwnReason::kNotAStream);
  auto file = std::make_unique<PosixStream>();
  // Without O_NONBLOCK: a FIFO with no writer yet would open at once and
  // read as an empty list. The open waits for the writer instead; a signal
  // that ends the program ends the wait.
  const int flags = O_RDONLY | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
  file->descriptor_ = UniqueFd(retryInterrupted([&] { return ::open(name.c_str(), flags); }));
  if (!file->descriptor_.valid()) raiseSystemFailure(errno);
  struct stat status {};
  if (::fstat(file->descriptor_.get(), &status) != 0) raiseSystemFailure(errno);
  if (!readsAsAStream(status.st_mode)) throw ownFailure(OwnReason::kNotAStream);
  file->regular_ = S_ISREG(status.st_mode);
  return file;
}

std::uint64_t PosixStream::size() {
  if (!regular_) return 0;
  struct stat status {};
  if (::fstat(descriptor_.get(), &status) != 0) raiseSystemFailure(errno);
  return static_cast<std::uint64_t>(status.st_size);
}

std::size_t PosixStream::read(std::span<std::byte> into) {
  const std::size_t asked = std::min(into.size(), kLargestTransfer);
  const ssize_t got =
      retryInterrupted([&] { return ::read(descriptor_.get(), into.data(), asked); });
  if (got < 0) raiseSystemFailure(errno);
  return static_cast<std::size_t>(got);
}

std::optional<FileIdentity> PosixStream::identity() {
  struct stat status {};
  if (::fstat(descriptor_.get(), &status) != 0) raiseSystemFailure(errno);
  return fileIdentityOf(status);
}

void PosixStream::seekTo(std::uint64_t offset) {
  if (!regular_) raiseSystemFailure(ESPIPE);
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    raiseSystemFailure(EOVERFLOW);
  }
  if (::lseek(descriptor_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
    raiseSystemFailure(errno);
  }
}

void PosixStream::close() {
  if (descriptor_.close() != 0 && errno != EINTR) raiseSystemFailure(errno);
}

}  // namespace dolmer
