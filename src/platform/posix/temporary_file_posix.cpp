#include "platform/posix/temporary_file_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/system_failure.h"
#include "platform/posix/extended_attributes_posix.h"
#include "platform/posix/links_posix.h"
#include "platform/posix/new_file_posix.h"
#include "platform/posix/posix_system.h"
#include "platform/posix/removal_on_signals_posix.h"
#include "platform/posix/temporary_names_posix.h"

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
      : target_(std::move(target)), shownName_(target_.shownName()) {
    noteTargetAtCreation();
    file_.emplace(folder(), temporaryPrefixFor(target_.leaf, longestNameIn(folder())), 0600);
  }
  PosixTemporaryFile(const PosixTemporaryFile&) = delete;
  PosixTemporaryFile& operator=(const PosixTemporaryFile&) = delete;
  ~PosixTemporaryFile() override = default;

  [[nodiscard]] const std::string& shownName() const override { return shownName_; }

  void append(std::span<const std::byte> data) override { file_->append(data); }

  std::uint64_t copyFrom(ReadableFile& source, std::uint64_t count) override {
    return file_->copyFrom(source, count);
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
        copyExtendedAttributes(*target->attributes, file_->descriptor());
    mode_t mode = target->status.st_mode & 07777;
    // A group the user is not in would have the old group's access to a
    // file of another group: it gets none. A file that cannot keep its
    // owner keeps no set-user-ID either: it would run as its new owner.
    if (!kept.group) mode &= ~static_cast<mode_t>(S_IRWXG | S_ISGID);
    if (!kept.owner) mode &= ~static_cast<mode_t>(S_ISUID);
    setMode(mode);
    return warnings;
  }

  void sync() override { file_->sync(); }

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
      file_->giveName();
      file_->closeBeforePlacing();
      if (::renameat(folder(), file_->name().c_str(), folder(), target_.leaf.c_str()) != 0) {
        const int code = errno;
        // A name given only for the rename goes with it; one that cannot be
        // removed stays for discard() to report.
        if (file_->unnamed()) static_cast<void>(file_->removeName());
        raiseSystemFailure(code);
      }
    }
    file_->leaveInPlace();
    // A failure changes nothing for the caller: the new file is in place.
    if (target_.flushable) static_cast<void>(::fsync(folder()));
  }

  void discard() override {
    const int code = file_->removeName();
    if (code == 0) return;
    std::string left = target_.folderName + file_->name();
    file_->leaveInPlace();  // reported once, and not tried again
    raiseSystemFailureAbout(std::move(left), code);
  }

  [[nodiscard]] std::optional<FileIdentity> identity() const override { return file_->identity(); }

 private:
  [[nodiscard]] int folder() const { return target_.folder.get(); }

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
    if (file_->unnamed()) {
      const int code = file_->linkUnnamedAs(target_.leaf);
      if (code == EEXIST) raiseCreatedMeanwhile();
      if (code != 0) raiseSystemFailure(code);
      return;
    }
    file_->closeBeforePlacing();
    const std::string& name = file_->name();
#ifdef RENAME_NOREPLACE
    if (::renameat2(folder(), name.c_str(), folder(), target_.leaf.c_str(), RENAME_NOREPLACE) ==
        0) {
      return;
    }
    if (errno == EEXIST) raiseCreatedMeanwhile();
    // A file system or a kernel without the flag falls back on a link.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      raiseSystemFailure(errno);
    }
#endif
    if (::linkat(folder(), name.c_str(), folder(), target_.leaf.c_str(), 0) == 0) {
      // The new file has both names; the temporary one goes.
      static_cast<void>(file_->removeName());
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
    if (::renameat(folder(), name.c_str(), folder(), target_.leaf.c_str()) != 0) {
      raiseSystemFailure(errno);
    }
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
    if (::fchown(file_->descriptor(), owner, group) == 0) return true;
    if (errno == EPERM || errno == EINVAL) return false;
    raiseSystemFailure(errno);
  }

  void setMode(mode_t mode) {
    if (::fchmod(file_->descriptor(), mode) != 0) raiseSystemFailure(errno);
  }

  PosixPlace target_;
  const std::string shownName_;
  // What the target's name led to when the file was made: nothing, or the
  // file of that identity. Unknown where the system could not
  // tell, and then the commit replaces whatever is there.
  enum class Seen { kUnknown, kNoTarget, kTarget };
  Seen seen_ = Seen::kUnknown;
  FileIdentity seenIdentity_;
  // keepAttributes() found another file at the name, or none.
  bool changedMeanwhile_ = false;
  // Made after the look at the target; goes before the folder it is in.
  std::optional<PosixNewFile> file_;
};

}  // namespace

std::unique_ptr<TemporaryFile> createPosixTemporaryBeside(const std::string& target) {
  return std::make_unique<PosixTemporaryFile>(resolvePosixLinks(target));
}

}  // namespace dolmer
