#include "platform/posix/temporary_file_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/block_stream.h"
#include "core/system_failure.h"
#include "platform/posix/extended_attributes_posix.h"
#include "platform/posix/links_posix.h"
#include "platform/posix/posix_system.h"
#include "platform/posix/removal_on_signals_posix.h"
#include "platform/posix/system_copy_posix.h"
#include "platform/posix/temporary_names_posix.h"
#include "platform/posix/unique_fd.h"
#include "platform/temporary_names.h"

namespace dolmer {
namespace {

// The file the new one replaces, as keepAttributes() finds it: its status,
// and where its extended attributes are read from.
struct Target {
  struct stat status {};
  std::optional<AttributeSource> attributes;
};

// The new container, unnamed or named. Its failures are about the target
// as the user would name it (shownName()), the file whose replacing failed,
// so no failure names a temporary file but the one of a name left behind.
class PosixTemporaryFile final : public TemporaryFile {
 public:
  explicit PosixTemporaryFile(PosixPlace target)
      : target_(std::move(target)),
        shownName_(target_.shownName()),
        prefix_(temporaryPrefixFor(target_.leaf, longestNameIn(target_.folder.get()))) {
    removeTemporaryOnSignals();
    noteTargetAtCreation();
    if (!openUnnamed()) createNamed();
  }
  PosixTemporaryFile(const PosixTemporaryFile&) = delete;
  PosixTemporaryFile& operator=(const PosixTemporaryFile&) = delete;
  ~PosixTemporaryFile() override {
    descriptor_.reset();
    static_cast<void>(removeName());
  }

  [[nodiscard]] const std::string& shownName() const override { return shownName_; }

  void append(std::span<const std::byte> data) override {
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
  std::uint64_t copyFrom(ReadableFile& source, std::uint64_t count) override {
    const std::uint64_t copied = source.copyWithinSystem(copyTarget_, count);
    return copied + streamBlocks(source, count - copied,
                                 [this](std::span<const std::byte> block) { append(block); });
  }

  // The new file is its creator's, readable and writable by them alone.
  // A change of owner, like a write, clears the set-user-ID and
  // set-group-ID bits, and an access control list changes the group bits:
  // the mode comes last.
  std::vector<std::string> keepAttributes() override {
    const std::optional<Target> target = openTarget();
    if (!isTargetAtCreation(target ? &target->status : nullptr)) {
      // Another file, or none where there was one: the commit fails, so
      // nothing of it is copied.
      changedMeanwhile_ = true;
      return {};
    }
    if (!target) {
      setMode(defaultFileMode());
      return {};
    }
    const KeptOwnership kept = takeOwnerOf(target->status);
    std::vector<std::string> warnings =
        copyExtendedAttributes(*target->attributes, descriptor_.get());
    mode_t mode = target->status.st_mode & 07777;
    // A group the user is not in would have the old group's access to a
    // file of another group: it gets none. A file that cannot keep its
    // owner keeps no set-user-ID either: it would run as its new owner.
    if (!kept.group) mode &= ~static_cast<mode_t>(S_IRWXG | S_ISGID);
    if (!kept.owner) mode &= ~static_cast<mode_t>(S_ISUID);
    setMode(mode);
    return warnings;
  }

  void sync() override {
    if (::fsync(descriptor_.get()) != 0) raiseSystemFailure(errno);
  }

  // The signals stay held from the naming of an unnamed file to the rename,
  // so that none ends the program with the name in place. Where there was
  // no target, the new file takes its name without replacing anything, an
  // unnamed one straight from its descriptor, so that nothing is ever left
  // behind and another file put there meanwhile stays. Where there was one,
  // an unnamed file needs a name of its own for the rename, since a link
  // cannot replace a name: SIGKILL between the two leaves that name.
  void commit() override {
    const RemovingSignalsHeld held;
    if (changedMeanwhile_) raiseChangedMeanwhile();
    if (seen_ == Seen::kNoTarget) {
      placeWithoutReplacing();
    } else {
      if (seen_ == Seen::kTarget) refuseAnotherTarget();
      if (unnamed_) giveName();
      closeBeforePlacing();
      if (::renameat(folder(), name_.c_str(), folder(), target_.leaf.c_str()) != 0) {
        const int code = errno;
        // A name given only for the rename goes with it; one that cannot be
        // removed stays for discard() to report.
        if (unnamed_) static_cast<void>(removeName());
        raiseSystemFailure(code);
      }
    }
    committed_ = true;
    forgetRemoval();
    // A failure changes nothing for the caller: the new file is in place.
    if (target_.flushable) static_cast<void>(::fsync(folder()));
  }

  void discard() override {
    descriptor_.reset();
    const int code = removeName();
    if (code == 0) return;
    std::string left = target_.folderName + name_;
    name_.clear();  // reported once, and not tried again
    raiseSystemFailureAbout(std::move(left), code);
  }

 private:
  [[nodiscard]] int folder() const { return target_.folder.get(); }

  // An unnamed file in the folder, where the file system makes one and
  // /proc can name it; false to fall back to a named file.
  bool openUnnamed() {
#ifdef O_TMPFILE
    UniqueFd unnamed(retryInterrupted(
        [&] { return ::openat(folder(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); }));
    if (!unnamed.valid()) {
      // Refused by the file system, or, as EISDIR, by a kernel that does
      // not know the flag.
      if (errno == EOPNOTSUPP || errno == ENOTSUP || errno == EISDIR || errno == EINVAL) {
        return false;
      }
      raiseSystemFailure(errno);
    }
    if (!procNames(unnamed.get())) return false;
    descriptor_ = std::move(unnamed);
    unnamed_ = true;
    return true;
#else
    return false;
#endif
  }

  void createNamed() {
    const RemovingSignalsHeld held;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      std::string name = prefix_ + randomPosixNamePart();
      descriptor_ = UniqueFd(retryInterrupted([&] {
        return ::openat(folder(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      }));
      if (descriptor_.valid()) {
        name_ = std::move(name);
        recordForRemoval(folder(), name_);
        return;
      }
      if (errno != EEXIST) break;
    }
    raiseSystemFailure(errno);
  }

  // Links the complete unnamed file into the folder under a temporary
  // name, for the rename. Called with the signals held.
  void giveName() {
    const std::string source = procNameOf(descriptor_.get());
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      std::string name = prefix_ + randomPosixNamePart();
      if (::linkat(AT_FDCWD, source.c_str(), folder(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        name_ = std::move(name);
        recordForRemoval(folder(), name_);
        return;
      }
      if (errno != EEXIST) break;
    }
    raiseSystemFailure(errno);
  }

  // A close can report what a write did not, on some network file
  // systems; heard before the file is put in place.
  void closeBeforePlacing() {
    if (descriptor_.close() != 0 && errno != EINTR) raiseSystemFailure(errno);
  }

  // What the target's name leads to as the new file is made, before any
  // piece is read: the file the pack replaces, or none.
  void noteTargetAtCreation() {
    struct stat status {};
    if (::fstatat(folder(), target_.leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      seen_ = Seen::kTarget;
      seenIdentity_ = fileIdentityOf(status);
    } else if (errno == ENOENT) {
      seen_ = Seen::kNoTarget;
    }
  }

  // Whether status, nullptr for no file, is what the name led to then.
  [[nodiscard]] bool isTargetAtCreation(const struct stat* status) const {
    switch (seen_) {
      case Seen::kUnknown:
        return true;
      case Seen::kNoTarget:
        return status == nullptr;
      case Seen::kTarget:
        return status != nullptr && fileIdentityOf(*status) == seenIdentity_;
    }
    return false;
  }

  // The target's name must still lead to the file the new one replaces,
  // whose attributes it took: another program may have put another file
  // there since, which the rename would replace unseen.
  void refuseAnotherTarget() const {
    struct stat now {};
    if (::fstatat(folder(), target_.leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) raiseSystemFailure(errno);
      raiseChangedMeanwhile();
    }
    if (!isTargetAtCreation(&now)) raiseChangedMeanwhile();
  }

  [[noreturn]] void raiseChangedMeanwhile() const {
    throw ownFailure(seen_ == Seen::kNoTarget ? OwnReason::kCreatedMeanwhile
                                              : OwnReason::kReplacedMeanwhile);
  }

  [[noreturn]] static void raiseCreatedMeanwhile() {
    throw ownFailure(OwnReason::kCreatedMeanwhile);
  }

  // Called with the signals held.
  void placeWithoutReplacing() {
    if (unnamed_) {
      const std::string source = procNameOf(descriptor_.get());
      if (::linkat(AT_FDCWD, source.c_str(), folder(), target_.leaf.c_str(), AT_SYMLINK_FOLLOW) !=
          0) {
        if (errno == EEXIST) raiseCreatedMeanwhile();
        raiseSystemFailure(errno);
      }
      // In place: what the close reports no longer matters to the target.
      static_cast<void>(descriptor_.close());
      return;
    }
    closeBeforePlacing();
#ifdef RENAME_NOREPLACE
    if (::renameat2(folder(), name_.c_str(), folder(), target_.leaf.c_str(), RENAME_NOREPLACE) ==
        0) {
      return;
    }
    if (errno == EEXIST) raiseCreatedMeanwhile();
    // A file system or a kernel without the flag falls back on a link.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      raiseSystemFailure(errno);
    }
#endif
    if (::linkat(folder(), name_.c_str(), folder(), target_.leaf.c_str(), 0) == 0) {
      // The new file has both names; the temporary one goes, or is
      // reported by name should it stay.
      static_cast<void>(removeName());
      return;
    }
    if (errno == EEXIST) raiseCreatedMeanwhile();
    if (errno != EPERM && errno != EOPNOTSUPP) raiseSystemFailure(errno);
    // A file system without links either: a rename after a look, which
    // leaves a moment in which another file put there would be replaced.
    struct stat there {};
    if (::fstatat(folder(), target_.leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
      raiseCreatedMeanwhile();
    }
    if (::renameat(folder(), name_.c_str(), folder(), target_.leaf.c_str()) != 0) {
      raiseSystemFailure(errno);
    }
  }

  // Removes the file's name, if it has one and was not put in place: 0, or
  // the error number when the name stays.
  int removeName() noexcept {
    if (committed_ || name_.empty()) return 0;
    const RemovingSignalsHeld held;
    forgetRemoval();
    if (::unlinkat(folder(), name_.c_str(), 0) != 0 && errno != ENOENT) return errno;
    name_.clear();
    return 0;
  }

  // The target's status and attributes; empty when there is no target. It
  // is opened without following a link and without waiting, as a FIFO put
  // in its place meanwhile would make an open wait.
  [[nodiscard]] std::optional<Target> openTarget() const {
    UniqueFd opened(retryInterrupted([&] {
      return ::openat(folder(), target_.leaf.c_str(),
                      O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    }));
    Target target;
    if (opened.valid()) {
      if (::fstat(opened.get(), &target.status) != 0) raiseSystemFailure(errno);
      target.attributes.emplace(std::move(opened));
    } else if (errno == ENOENT) {
      return std::nullopt;
    } else if (errno == EACCES) {
      // A target the user may replace but not read.
      if (::fstatat(folder(), target_.leaf.c_str(), &target.status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::nullopt;
        raiseSystemFailure(errno);
      }
      target.attributes.emplace(attributePathOfTarget());
    } else {
      raiseSystemFailure(errno);
    }
    if (!S_ISREG(target.status.st_mode)) {
      throw ownFailure(OwnReason::kNotRegular);
    }
    return target;
  }

  // The target's name from the held folder: through /proc where it names
  // the folder, as the user would name it otherwise.
  [[nodiscard]] std::string attributePathOfTarget() const {
    if (procNames(folder())) return procNameOf(folder()) + "/" + target_.leaf;
    return shownName_;
  }

  // Whether the new file has the target's owner and its group.
  struct KeptOwnership {
    bool owner;
    bool group;
  };

  // An owner or group that the user may not give the file is left as it
  // is: an ordinary user keeps the file, and takes the target's group only
  // where they belong to it. EINVAL: an owner that this user namespace
  // cannot name.
  KeptOwnership takeOwnerOf(const struct stat& target) {
    if (changeOwner(target.st_uid, target.st_gid)) return {true, true};
    const bool group = changeOwner(static_cast<uid_t>(-1), target.st_gid);
    return {::geteuid() == target.st_uid, group};
  }

  bool changeOwner(uid_t owner, gid_t group) {
    if (::fchown(descriptor_.get(), owner, group) == 0) return true;
    if (errno == EPERM || errno == EINVAL) return false;
    raiseSystemFailure(errno);
  }

  void setMode(mode_t mode) {
    if (::fchmod(descriptor_.get(), mode) != 0) raiseSystemFailure(errno);
  }

  PosixPlace target_;
  const std::string shownName_;
  std::string prefix_;
  UniqueFd descriptor_;
  // The file's name in the folder; empty while it has none.
  std::string name_;
  bool unnamed_ = false;
  bool committed_ = false;
  // What the target's name led to when the file was made: nothing, or the
  // file of that identity. Unknown where the system could not
  // tell, and then the commit replaces whatever is there.
  enum class Seen { kUnknown, kNoTarget, kTarget };
  Seen seen_ = Seen::kUnknown;
  FileIdentity seenIdentity_;
  // keepAttributes() found another file at the name, or none.
  bool changedMeanwhile_ = false;
  SystemCopyTarget copyTarget_{descriptor_};
};

}  // namespace

std::unique_ptr<TemporaryFile> createPosixTemporaryBeside(const std::string& target) {
  return std::make_unique<PosixTemporaryFile>(resolvePosixLinks(target));
}

}  // namespace dolmer
