#include "platform/posix/files_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "core/system_failure.h"
#include "platform/posix/links_posix.h"
#include "platform/posix/posix_system.h"
#include "platform/posix/system_copy_posix.h"

namespace dolmer {
std::unique_ptr<PosixReadableFile> PosixReadableFile::open(const std::string& name) {
  auto file = std::make_unique<PosixReadableFile>();
  // Without waiting: a FIFO put at the name after its size was taken opens
  // at once, with nothing to read, where a plain open would wait for a
  // writer for ever. Reads of a regular file wait for the disk all the same.
  file->descriptor_ = UniqueFd(retryInterrupted(
      [&] { return ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
  if (!file->descriptor_.valid()) raiseSystemFailure(errno);
  return file;
}

std::unique_ptr<PosixReadableFile> PosixReadableFile::openRegular(const std::string& name) {
  // Root follows the name's links itself, refusing those of other users,
  // and opens what they end at without following another link that may
  // have taken its place meanwhile.
  std::optional<PosixPlace> place;
  if (::geteuid() == 0) place = resolvePosixLinks(name);
  const int folder = place ? place->folder.get() : AT_FDCWD;
  const char* path = place ? place->leaf.c_str() : name.c_str();
  const int noFollow = place ? O_NOFOLLOW : 0;
  // What the name leads to is looked at before it is opened: opening a
  // device may do something of its own, rewind a tape or hang up a line,
  // and a socket cannot be opened at all.
  struct stat entry {};
  if (::fstatat(folder, path, &entry, place ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
    raiseSystemFailure(errno);
  }
  if (!S_ISREG(entry.st_mode)) throw ownFailure(OwnReason::kNotRegular);
  auto file = std::make_unique<PosixReadableFile>();
  // Without waiting, in case a FIFO took the file's place meanwhile.
  file->descriptor_ = UniqueFd(retryInterrupted(
      [&] { return ::openat(folder, path, O_RDONLY | O_NONBLOCK | noFollow | O_CLOEXEC); }));
  if (!file->descriptor_.valid()) raiseSystemFailure(errno);
  struct stat status {};
  if (::fstat(file->descriptor_.get(), &status) != 0) raiseSystemFailure(errno);
  if (!S_ISREG(status.st_mode)) throw ownFailure(OwnReason::kNotRegular);
  // Reads of a regular file wait for the disk as any read does.
  const int flags = ::fcntl(file->descriptor_.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file->descriptor_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    raiseSystemFailure(errno);
  }
  return file;
}

std::uint64_t PosixReadableFile::size() {
  if (sizeAtOpen_) return *sizeAtOpen_;
  struct stat status {};
  if (::fstat(descriptor_.get(), &status) != 0) raiseSystemFailure(errno);
  identity_ = fileIdentityOf(status);
  return static_cast<std::uint64_t>(status.st_size);
}

std::optional<FileIdentity> PosixReadableFile::identity() {
  if (!identity_) {
    struct stat status {};
    if (::fstat(descriptor_.get(), &status) != 0) raiseSystemFailure(errno);
    identity_ = fileIdentityOf(status);
  }
  return identity_;
}

std::size_t PosixReadableFile::read(std::span<std::byte> into) {
  const std::size_t asked = std::min(into.size(), kLargestTransfer);
  const ssize_t got =
      retryInterrupted([&] { return ::read(descriptor_.get(), into.data(), asked); });
  if (got < 0) raiseSystemFailure(errno);
  return static_cast<std::size_t>(got);
}

std::uint64_t PosixReadableFile::copyWithinSystem(SystemCopyTarget& target, std::uint64_t count) {
  return target.moveFrom(descriptor_.get(), count);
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
