#include "platform/posix/new_file_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "core/block_stream.h"
#include "core/system_failure.h"
#include "platform/posix/posix_system.h"
#include "platform/posix/temporary_names_posix.h"
#include "platform/temporary_names.h"

namespace dolmer {
namespace {

FileIdentity identityOfOpen(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) raiseSystemFailure(errno);
  return fileIdentityOf(status);
}

}  // namespace

PosixNewFile::PosixNewFile(int folder, std::string prefix, mode_t mode)
    : folder_(folder), prefix_(std::move(prefix)) {
  removeTemporaryOnSignals();
  if (!openUnnamed(mode)) createNamed(mode);
}

PosixNewFile::PosixNewFile(AtName /*tag*/, int folder, std::string leaf, mode_t mode)
    : folder_(folder) {
  removeTemporaryOnSignals();
  const RemovingSignalsHeld held;
  descriptor_ = UniqueFd(retryInterrupted([&] {
    return ::openat(folder_, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  }));
  if (!descriptor_.valid()) {
    if (errno == EEXIST) return;
    raiseSystemFailure(errno);
  }
  recordCreated(std::move(leaf));
}

// The identity tells the file from one put at its name later, which no
// removal touches: a file whose identity cannot be told is removed at once.
void PosixNewFile::recordCreated(std::string name) {
  struct stat status {};
  if (::fstat(descriptor_.get(), &status) != 0) {
    const int code = errno;
    static_cast<void>(::unlinkat(folder_, name.c_str(), 0));
    raiseSystemFailure(code);
  }
  identity_ = fileIdentityOf(status);
  name_ = std::move(name);
  slot_.record(folder_, name_, identity_);
}

PosixNewFile::~PosixNewFile() { static_cast<void>(removeName()); }

void PosixNewFile::append(std::span<const std::byte> data) {
  while (!data.empty()) {
    const std::size_t offered = std::min(data.size(), kLargestTransfer);
    const ssize_t written =
        retryInterrupted([&] { return ::write(descriptor_.get(), data.data(), offered); });
    if (written < 0) raiseSystemFailure(errno);
    if (written == 0) raiseSystemFailure(ENOSPC);
    data = data.subspan(static_cast<std::size_t>(written));
  }
}

// streamBlocks gives a failure of the source's reads the source's side.
std::uint64_t PosixNewFile::copyFrom(ReadableFile& source, std::uint64_t count) {
  const std::uint64_t copied = source.copyWithinSystem(copyTarget_, count);
  return copied + streamBlocks(source, count - copied,
                               [this](std::span<const std::byte> block) { append(block); });
}

void PosixNewFile::sync() {
  if (::fsync(descriptor_.get()) != 0) raiseSystemFailure(errno);
}

// Refused by the file system, or, as EISDIR, by a kernel that does not know
// the flag: false, to fall back to a named file.
bool PosixNewFile::openUnnamed(mode_t mode) {
#ifdef O_TMPFILE
  UniqueFd unnamed(retryInterrupted(
      [&] { return ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode); }));
  if (!unnamed.valid()) {
    if (errno == EOPNOTSUPP || errno == ENOTSUP || errno == EISDIR || errno == EINVAL) {
      return false;
    }
    raiseSystemFailure(errno);
  }
  if (!procNames(unnamed.get())) return false;
  identity_ = identityOfOpen(unnamed.get());
  descriptor_ = std::move(unnamed);
  unnamed_ = true;
  return true;
#else
  static_cast<void>(mode);
  return false;
#endif
}

void PosixNewFile::createNamed(mode_t mode) {
  const RemovingSignalsHeld held;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = prefix_ + randomPosixNamePart();
    descriptor_ = UniqueFd(retryInterrupted([&] {
      return ::openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    }));
    if (descriptor_.valid()) {
      recordCreated(std::move(name));
      return;
    }
    if (errno != EEXIST) break;
  }
  raiseSystemFailure(errno);
}

void PosixNewFile::giveName() {
  if (!unnamed_ || !name_.empty()) return;
  const std::string source = procNameOf(descriptor_.get());
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = prefix_ + randomPosixNamePart();
    if (::linkat(AT_FDCWD, source.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      name_ = std::move(name);
      slot_.record(folder_, name_, identity_);
      return;
    }
    if (errno != EEXIST) break;
  }
  raiseSystemFailure(errno);
}

int PosixNewFile::linkUnnamedAs(const std::string& leaf) {
  const std::string source = procNameOf(descriptor_.get());
  if (::linkat(AT_FDCWD, source.c_str(), folder_, leaf.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return errno;
  }
  unnamed_ = false;
  return 0;
}

void PosixNewFile::closeBeforePlacing() {
  if (descriptor_.close() != 0 && errno != EINTR) raiseSystemFailure(errno);
}

void PosixNewFile::leaveInPlace() noexcept {
  descriptor_.reset();
  slot_.forget();
  name_.clear();
}

// The file stays open until its name is gone, so that no other file can
// take its identity meanwhile.
int PosixNewFile::removeName() noexcept {
  if (name_.empty()) {
    descriptor_.reset();
    return 0;
  }
  const RemovingSignalsHeld held;
  struct stat status {};
  // A name that no longer leads to this file is another's now, and stays.
  const bool another = ::fstatat(folder_, name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                       fileIdentityOf(status) != identity_;
  if (!another && ::unlinkat(folder_, name_.c_str(), 0) != 0 && errno != ENOENT) {
    const int code = errno;
    descriptor_.reset();
    return code;
  }
  leaveInPlace();
  return 0;
}

}  // namespace dolmer
