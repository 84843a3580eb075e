#include "platform/posix/files_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "core/system_failure.h"
#include "platform/posix/links_posix.h"
#include "platform/posix/posix_system.h"
#include "platform/posix/system_copy_posix.h"

namespace dolmer {
namespace {

// O_NOFOLLOW for an open that follows no link at the name itself.
int noFollowUnless(bool followLinks) { return followLinks ? 0 : O_NOFOLLOW; }

}  // namespace

std::unique_ptr<PosixReadableFile> PosixReadableFile::open(const std::string& name,
                                                           bool followLinks) {
  auto file = std::make_unique<PosixReadableFile>();
  // Without waiting: a FIFO put at the name after its size was taken opens
  // at once, with nothing to read, where a plain open would wait for a
  // writer for ever. Reads of a regular file wait for the disk all the same.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | noFollowUnless(followLinks);
  file->descriptor_ = UniqueFd(retryInterrupted([&] { return ::open(name.c_str(), flags); }));
  if (!file->descriptor_.valid()) raiseSystemFailure(errno);
  return file;
}

std::unique_ptr<PosixReadableFile> PosixReadableFile::openRegular(const std::string& name,
                                                                  bool followLinks) {
  // Root follows the name's links itself, refusing those of other users,
  // and opens what they end at without following another link that may
  // have taken its place meanwhile. A name whose link is not to be
  // followed needs none of that: the open follows no link at all.
  std::optional<PosixPlace> place;
  if (::geteuid() == 0 && followLinks) place = resolvePosixLinks(name);
  const int folder = place ? place->folder.get() : AT_FDCWD;
  const char* path = place ? place->leaf.c_str() : name.c_str();
  const bool followsNone = place || !followLinks;
  const int noFollow = followsNone ? O_NOFOLLOW : 0;
  // What the name leads to is looked at before it is opened: opening a
  // device may do something of its own, rewind a tape or hang up a line,
  // and a socket cannot be opened at all.
  struct stat entry {};
  if (::fstatat(folder, path, &entry, followsNone ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
    raiseSystemFailure(errno);
  }
  // A link not to be followed is refused as the open would refuse it.
  if (!followLinks && S_ISLNK(entry.st_mode)) raiseSystemFailure(ELOOP);
  if (!S_ISREG(entry.st_mode)) throw ownFailure(OwnReason::kNotRegular);
  auto file = std::make_unique<PosixReadableFile>();
  // Without waiting, in case a FIFO took the file's place meanwhile.
  file->descriptor_ = UniqueFd(retryInterrupted(
      [&] { return ::openat(folder, path, O_RDONLY | O_NONBLOCK | noFollow | O_CLOEXEC); }));
  if (!file->descriptor_.valid()) raiseSystemFailure(errno);
  struct stat status {};
  if (::fstat(file->descriptor_.get(), &status) != 0) raiseSystemFailure(errno);
  if (!S_ISREG(status.st_mode)) throw ownFailure(OwnReason::kNotRegular);
  file->position_ = 0;
  // Reads of a regular file wait for the disk as any read does.
  const int flags = ::fcntl(file->descriptor_.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file->descriptor_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    raiseSystemFailure(errno);
  }
  return file;
}

std::unique_ptr<PosixReadableFile> PosixReadableFile::openStandardInput() {
  auto file = std::make_unique<PosixReadableFile>();
  file->descriptor_ = UniqueFd(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
  if (!file->descriptor_.valid()) raiseSystemFailure(errno);
  struct stat status {};
  if (::fstat(file->descriptor_.get(), &status) != 0) raiseSystemFailure(errno);
  file->note(status);
  // A pipe or a terminal has no size to go by; a regular file is asked
  // again as any open file is.
  if (!S_ISREG(status.st_mode)) file->sizeAtOpen_ = 0;
  return file;
}

void PosixReadableFile::note(const struct stat& status) {
  identity_ = fileIdentityOf(status);
  permissionBits_ = static_cast<std::uint32_t>(status.st_mode & 07777);
}

std::uint64_t PosixReadableFile::size() {
  if (sizeAtOpen_) return *sizeAtOpen_;
  struct stat status {};
  if (::fstat(descriptor_.get(), &status) != 0) raiseSystemFailure(errno);
  note(status);
  return static_cast<std::uint64_t>(status.st_size);
}

std::optional<FileIdentity> PosixReadableFile::identity() {
  if (!identity_) {
    struct stat status {};
    if (::fstat(descriptor_.get(), &status) != 0) raiseSystemFailure(errno);
    note(status);
  }
  return identity_;
}

std::optional<std::uint32_t> PosixReadableFile::permissionBits() {
  if (!permissionBits_) {
    struct stat status {};
    if (::fstat(descriptor_.get(), &status) != 0) raiseSystemFailure(errno);
    note(status);
  }
  return permissionBits_;
}

void PosixReadableFile::seekTo(std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    raiseSystemFailure(EOVERFLOW);
  }
  // Pieces mostly follow each other: where the reads and copies have left
  // the position at the offset already, there is nothing to move.
  if (position_ == offset) return;
  position_.reset();
  if (::lseek(descriptor_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
    raiseSystemFailure(errno);
  }
  position_ = offset;
}

std::size_t PosixReadableFile::read(std::span<std::byte> into) {
  const std::size_t asked = std::min(into.size(), kLargestTransfer);
  const ssize_t got =
      retryInterrupted([&] { return ::read(descriptor_.get(), into.data(), asked); });
  if (got < 0) {
    position_.reset();
    raiseSystemFailure(errno);
  }
  if (position_) *position_ += static_cast<std::uint64_t>(got);
  return static_cast<std::size_t>(got);
}

std::uint64_t PosixReadableFile::copyWithinSystem(SystemCopyTarget& target, std::uint64_t count) {
  // The kernel's copy moves the position by what it copied; one that fails
  // part way leaves it unknown.
  const std::optional<std::uint64_t> before = std::exchange(position_, std::nullopt);
  const std::uint64_t copied = target.moveFrom(descriptor_.get(), count);
  if (before) position_ = *before + copied;
  return copied;
}

void PosixReadableFile::close() {
  if (descriptor_.close() != 0 && errno != EINTR) raiseSystemFailure(errno);
}

std::unique_ptr<PosixWritableFile> PosixWritableFile::create(const std::string& name) {
  auto file = std::make_unique<PosixWritableFile>();
  file->descriptor_ = UniqueFd(retryInterrupted(
      [&] { return ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }));
  if (!file->descriptor_.valid()) raiseSystemFailure(errno);
  return file;
}

std::unique_ptr<PosixWritableFile> PosixWritableFile::createApartFrom(
    const std::string& name, const FileIdentity& kept, std::atomic<bool>& expectNew) {
  auto file = std::make_unique<PosixWritableFile>();
  // A file this open creates is no other file: one call, as with O_TRUNC.
  // After a piece file that was there already the next one most likely is
  // too, and the try is left out.
  if (expectNew.load(std::memory_order_relaxed)) {
    file->descriptor_ = UniqueFd(retryInterrupted(
        [&] { return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }));
    if (file->descriptor_.valid()) return file;
  }
  // Nothing is emptied before the file is known: O_CREAT stays, so that the
  // system's rules for opening others' files in sticky folders still apply.
  file->descriptor_ = UniqueFd(
      retryInterrupted([&] { return ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666); }));
  if (!file->descriptor_.valid()) raiseSystemFailure(errno);
  struct stat status {};
  if (::fstat(file->descriptor_.get(), &status) != 0) raiseSystemFailure(errno);
  // Only a regular file is emptied, as O_TRUNC empties only those: a FIFO or
  // a device at a piece name is written as it is.
  if (!S_ISREG(status.st_mode)) return file;
  if (fileIdentityOf(status) == kept) throw ownFailure(OwnReason::kContainerItself);
  expectNew.store(status.st_size == 0, std::memory_order_relaxed);
  if (status.st_size > 0 &&
      retryInterrupted([&] { return ::ftruncate(file->descriptor_.get(), 0); }) != 0) {
    raiseSystemFailure(errno);
  }
  return file;
}

std::size_t PosixWritableFile::write(std::span<const std::byte> data) {
  const std::size_t offered = std::min(data.size(), kLargestTransfer);
  const ssize_t written =
      retryInterrupted([&] { return ::write(descriptor_.get(), data.data(), offered); });
  if (written < 0) raiseSystemFailure(errno);
  // Nothing written, and no error told: the device takes no more.
  if (written == 0) raiseSystemFailure(ENOSPC);
  return static_cast<std::size_t>(written);
}

}  // namespace dolmer
