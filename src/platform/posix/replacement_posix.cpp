#include "platform/posix/replacement_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/system_failure.h"
#include "platform/posix/links_posix.h"
#include "platform/posix/new_file_posix.h"
#include "platform/posix/posix_system.h"
#include "platform/posix/removal_on_signals_posix.h"
#include "platform/posix/temporary_names_posix.h"
#include "platform/posix/unique_fd.h"

namespace dolmer {
namespace {

// How often a name that was empty at the look but taken at the create is
// looked at again before the create's refusal counts.
constexpr int kLooksAtAName = 3;

class PosixReplacement final : public TemporaryFile {
 public:
  PosixReplacement(PosixPlace place, mode_t mode)
      : place_(std::move(place)), shownName_(place_.shownName()) {
    for (int look = 1;; ++look) {
      struct stat entry {};
      if (lookAtEntry(entry)) {
        if (!S_ISREG(entry.st_mode) && !S_ISLNK(entry.st_mode)) {
          throw ownFailure(OwnReason::kNotRegular);
        }
        seen_ = fileIdentityOf(entry);
        file_.emplace(folder(), temporaryPrefixFor(place_.leaf, longestNameIn(folder())), mode);
        return;
      }
      if (errno != ENOENT) raiseSystemFailure(errno);
      file_.emplace(PosixNewFile::AtName{}, folder(), place_.leaf, mode);
      if (file_->made()) return;
      // Something took the name between the look and the create.
      file_.reset();
      if (look == kLooksAtAName) raiseSystemFailure(EEXIST);
    }
  }
  PosixReplacement(const PosixReplacement&) = delete;
  PosixReplacement& operator=(const PosixReplacement&) = delete;
  ~PosixReplacement() override = default;

  [[nodiscard]] const std::string& shownName() const override { return shownName_; }

  void append(std::span<const std::byte> data) override { file_->append(data); }

  std::uint64_t copyFrom(ReadableFile& source, std::uint64_t count) override {
    return file_->copyFrom(source, count);
  }

  // The mode was given at the create, and nothing is taken from the entry
  // that is replaced.
  std::vector<std::string> keepAttributes() override { return {}; }

  void sync() override { file_->sync(); }

  // A file made at the name is there already; its close is heard all the
  // same, and a signal before the name is let go removes it, as it would
  // have a moment earlier. A file made beside the entry replaces it only
  // while the name still holds that entry: one put there meanwhile is
  // never replaced unseen. The signals stay held from the naming of an
  // unnamed file to the rename, so that none ends the program with that
  // name left.
  void commit() override {
    if (seen_) {
      const RemovingSignalsHeld held;
      refuseAnotherEntry();
      file_->giveName();
      file_->closeBeforePlacing();
      if (::renameat(folder(), file_->name().c_str(), folder(), leaf()) != 0) {
        const int code = errno;
        // A name given only for the rename goes with it; one that cannot be
        // removed stays for discard() to report.
        if (file_->unnamed()) static_cast<void>(file_->removeName());
        raiseSystemFailure(code);
      }
      file_->leaveInPlace();
      return;
    }
    file_->closeBeforePlacing();
    file_->leaveInPlace();
  }

  void discard() override {
    const int code = file_->removeName();
    if (code == 0) return;
    std::string left = place_.folderName + file_->name();
    file_->leaveInPlace();  // reported once, and not tried again
    raiseSystemFailureAbout(std::move(left), code);
  }

  [[nodiscard]] std::optional<FileIdentity> identity() const override { return file_->identity(); }

 private:
  [[nodiscard]] int folder() const { return place_.folder.get(); }
  [[nodiscard]] const char* leaf() const { return place_.leaf.c_str(); }

  // The entry at the name, its link not followed: false, errno telling
  // why, when there is none. The entry is held where the system can hold a
  // link as well as a file (O_PATH), so that its identity, which the commit
  // goes by, cannot pass to another file made meanwhile once it is removed.
  bool lookAtEntry(struct stat& entry) {
#ifdef O_PATH
    seenEntry_ = UniqueFd(retryInterrupted(
        [&] { return ::openat(folder(), leaf(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
    if (!seenEntry_.valid()) return false;
    if (::fstat(seenEntry_.get(), &entry) != 0) raiseSystemFailure(errno);
    return true;
#else
    return ::fstatat(folder(), leaf(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
#endif
  }

  void refuseAnotherEntry() const {
    struct stat now {};
    if (::fstatat(folder(), leaf(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) raiseSystemFailure(errno);
      throw ownFailure(OwnReason::kReplacedMeanwhile);
    }
    if (fileIdentityOf(now) != *seen_) throw ownFailure(OwnReason::kReplacedMeanwhile);
  }

  PosixPlace place_;
  const std::string shownName_;
  // The entry at the name when the file was made beside it, and its file
  // held; nothing where the file was made at the name itself.
  std::optional<FileIdentity> seen_;
  UniqueFd seenEntry_;
  // Goes before the folder it is in.
  std::optional<PosixNewFile> file_;
};

}  // namespace

std::unique_ptr<TemporaryFile> createPosixReplacement(const std::string& name,
                                                      const ReplacementOptions& options) {
  const auto shared = static_cast<mode_t>(options.sharedBitsLimit & 0066U);
  return std::make_unique<PosixReplacement>(placeOfPosixName(name), 0666 & (0600 | shared));
}

}  // namespace dolmer
