#include "platform/posix/temporary_file_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <csignal>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/block_stream.h"
#include "platform/posix/files_posix.h"
#include "platform/posix/links_posix.h"
#include "platform/posix/posix_system.h"
#include "platform/posix/unique_fd.h"

namespace dolmer {
namespace {

// Makes sure a rename in the folder reaches stable storage too. A failure
// changes nothing for the caller: the new file is in place by then.
void syncFolderOf(const std::string& name) {
  const std::string folder = folderOf(name);
  const UniqueFd descriptor(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (descriptor.valid()) static_cast<void>(::fsync(descriptor.get()));
}

// The name of the temporary file being written, for a signal that ends the
// program to remove. dolmer-pack writes one at a time. A signal handler may
// not allocate, so the name is copied into memory of its own; it changes only
// while those signals are held back, so a handler sees either a whole name
// of a file that exists or none.
constexpr std::array kRemovingSignals = {SIGHUP, SIGINT, SIGTERM};

#ifdef PATH_MAX
constexpr std::size_t kLongestPath = PATH_MAX;
#else
constexpr std::size_t kLongestPath = 4096;
#endif

std::array<char, kLongestPath> nameToRemove{};
volatile std::sig_atomic_t hasNameToRemove = 0;

extern "C" void removeTemporaryAndEnd(int signal) {
  if (hasNameToRemove != 0) static_cast<void>(::unlink(nameToRemove.data()));
  static_cast<void>(::signal(signal, SIG_DFL));
  static_cast<void>(::raise(signal));
}

sigset_t removingSignalSet() {
  sigset_t signals;
  ::sigemptyset(&signals);
  for (const int signal : kRemovingSignals) ::sigaddset(&signals, signal);
  return signals;
}

// Installed with the first temporary file, so that dolmer, which makes
// none, keeps the dispositions it started with. A signal that is not at its
// default, ignored under nohup or in a background job, is left as it is.
void installRemovalHandlers() {
  struct sigaction removal {};
  removal.sa_handler = removeTemporaryAndEnd;
  removal.sa_mask = removingSignalSet();
  for (const int signal : kRemovingSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    static_cast<void>(::sigaction(signal, &removal, nullptr));
  }
}

void removeTemporaryOnSignals() {
  static const bool installed = (installRemovalHandlers(), true);
  static_cast<void>(installed);
}

// Holds the removing signals back for as long as it lives.
class RemovingSignalsHeld final {
 public:
  RemovingSignalsHeld() {
    const sigset_t held = removingSignalSet();
    ::sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  RemovingSignalsHeld(const RemovingSignalsHeld&) = delete;
  RemovingSignalsHeld& operator=(const RemovingSignalsHeld&) = delete;
  ~RemovingSignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_{};
};

// A name too long for the memory cannot have been created: the system
// refuses longer names.
void recordForRemoval(const std::string& name) {
  if (name.size() >= nameToRemove.size()) return;
  std::copy(name.begin(), name.end(), nameToRemove.begin());
  nameToRemove.at(name.size()) = '\0';
  hasNameToRemove = 1;
}

void forgetRemoval() { hasNameToRemove = 0; }

constexpr std::string_view kRandomPart = "XXXXXX";
constexpr std::size_t kUsualLongestName = 255;

// How long one name in the folder may be, in bytes.
std::size_t longestNameIn(const std::string& folder) {
  const long longest = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return longest > 0 ? static_cast<std::size_t>(longest) : kUsualLongestName;
}

bool isUtf8Continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xc0U) == 0x80U; }

// The target's own name, "." and the random part for mkostemp. The target's
// name is cut short where the whole would be longer than the file system
// allows, between two UTF-8 characters.
std::string temporaryTemplateFor(const std::string& target) {
  std::string name = folderOf(target);
  const std::string_view leaf = std::string_view(target).substr(name.size());
  const std::size_t suffix = kRandomPart.size() + 1;
  const std::size_t room = std::max(longestNameIn(name), suffix) - suffix;
  std::size_t kept = std::min(leaf.size(), room);
  while (kept > 0 && kept < leaf.size() && isUtf8Continuation(leaf[kept])) --kept;
  return name.append(leaf.substr(0, kept)).append(".").append(kRandomPart);
}

// A temporary file made by mkostemp in the target's folder, under the
// target's name and six random characters.
class PosixTemporaryFile final : public TemporaryFile {
 public:
  // A failure names the template: mkostemp leaves the last name it tried
  // in it, a file that never existed.
  explicit PosixTemporaryFile(std::string target)
      : target_(std::move(target)), name_(temporaryTemplateFor(target_)) {
    removeTemporaryOnSignals();
    const RemovingSignalsHeld held;
    descriptor_ = UniqueFd(::mkostemp(name_.data(), O_CLOEXEC));
    if (!descriptor_.valid()) {
      const int code = errno;
      name_.replace(name_.size() - kRandomPart.size(), kRandomPart.size(), kRandomPart);
      raiseFileFailure(name_, code);
    }
    recordForRemoval(name_);
  }
  PosixTemporaryFile(const PosixTemporaryFile&) = delete;
  PosixTemporaryFile& operator=(const PosixTemporaryFile&) = delete;
  ~PosixTemporaryFile() override { static_cast<void>(discard()); }

  std::optional<FileFault> discard() override {
    descriptor_.reset();
    if (committed_ || removed_) return std::nullopt;
    removed_ = true;
    const RemovingSignalsHeld held;
    forgetRemoval();
    if (::unlink(name_.c_str()) == 0 || errno == ENOENT) return std::nullopt;
    return FileFault{name_, systemErrorText(errno)};
  }

  // mkostemp makes the file its creator's, readable and writable by them
  // alone. The owner goes first, since a change of owner may clear the
  // set-user-ID and set-group-ID bits.
  std::vector<std::string> keepAttributes() override {
    struct stat target {};
    if (::stat(target_.c_str(), &target) != 0) {
      setMode(defaultFileMode());
      return {};
    }
    takeOwnerOf(target);
    setMode(target.st_mode & 07777);
    return {};
  }

  void append(std::span<const std::byte> data) override {
    while (!data.empty()) {
      const std::size_t offered = std::min(data.size(), kLargestTransfer);
      const ssize_t written =
          retryInterrupted([&] { return ::write(descriptor_.get(), data.data(), offered); });
      if (written < 0) raiseFileFailure(name_, errno);
      if (written == 0) raiseFileFailure(name_, ENOSPC);
      data = data.subspan(static_cast<std::size_t>(written));
    }
  }

  std::uint64_t copyFrom(ReadableFile& source, std::uint64_t count) override {
    const std::uint64_t copied = copyInKernel(source, count);
    return copied + streamBlocks(source, count - copied,
                                 [this](std::span<const std::byte> block) { append(block); });
  }

  void sync() override {
    if (::fsync(descriptor_.get()) != 0) raiseFileFailure(name_, errno);
  }

  // A failed rename names the target: it is the file that could not be
  // replaced.
  void commit() override {
    if (descriptor_.close() != 0 && errno != EINTR) raiseFileFailure(name_, errno);
    {
      const RemovingSignalsHeld held;
      if (::rename(name_.c_str(), target_.c_str()) != 0) raiseFileFailure(target_, errno);
      committed_ = true;
      forgetRemoval();
    }
    syncFolderOf(target_);
  }

 private:
  // An owner or group that the user may not give the file is left as it
  // is: an ordinary user keeps the file, and takes the target's group only
  // where they belong to it. EINVAL: an owner that this user namespace
  // cannot name.
  void takeOwnerOf(const struct stat& target) {
    if (changeOwner(target.st_uid, target.st_gid)) return;
    static_cast<void>(changeOwner(static_cast<uid_t>(-1), target.st_gid));
  }

  bool changeOwner(uid_t owner, gid_t group) {
    if (::fchown(descriptor_.get(), owner, group) == 0) return true;
    if (errno == EPERM || errno == EINVAL) return false;
    raiseFileFailure(name_, errno);
  }

  void setMode(mode_t mode) {
    if (::fchmod(descriptor_.get(), mode) != 0) raiseFileFailure(name_, errno);
  }

  // Moves bytes inside the kernel while the file systems allow it, which
  // makes shared extents where they can (reflinks). Returns how many bytes
  // it moved; the rest, if the source has not ended, goes through memory.
  std::uint64_t copyInKernel(ReadableFile& source, std::uint64_t count);

  std::string target_;
  std::string name_;
  UniqueFd descriptor_;
  bool committed_ = false;
  bool removed_ = false;
  bool kernelCopyWorks_ = true;
};

std::uint64_t PosixTemporaryFile::copyInKernel(ReadableFile& source, std::uint64_t count) {
  std::uint64_t copied = 0;
#ifdef __linux__
  auto* posixSource = dynamic_cast<PosixReadableFile*>(&source);
  if (posixSource == nullptr) return 0;
  while (kernelCopyWorks_ && copied < count) {
    const auto asked =
        static_cast<std::size_t>(std::min<std::uint64_t>(count - copied, kLargestTransfer));
    const ssize_t moved = retryInterrupted([&] {
      return ::copy_file_range(posixSource->descriptor(), nullptr, descriptor_.get(), nullptr, asked,
                               0);
    });
    if (moved == 0) break;
    if (moved > 0) {
      copied += static_cast<std::uint64_t>(moved);
      continue;
    }
    // Some pairs of files cannot be copied between in the kernel. Whatever
    // the reason, the reads and writes through memory then either work or
    // report the fault under the name of the file at fault.
    kernelCopyWorks_ = false;
  }
#else
  static_cast<void>(source);
  static_cast<void>(count);
#endif
  return copied;
}

}  // namespace

std::unique_ptr<TemporaryFile> createPosixTemporaryBeside(const std::string& target) {
  return std::make_unique<PosixTemporaryFile>(followPosixLinks(target));
}

}  // namespace dolmer
