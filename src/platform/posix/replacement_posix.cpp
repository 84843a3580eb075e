#include "platform/posix/replacement_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// How often a name that was taken at the create but empty at the look is
// tried again before the create's refusal counts.
constexpr int kLooksAtAName = 3;

// The folder of one or more new files, open while any of them lives.
struct HeldFolder {
  UniqueFd descriptor;
  // As the user names it: empty for the current folder, otherwise ending
  // in "/".
  std::string name;
};

class PosixReplacement final : public TemporaryFile {
 public:
  PosixReplacement(std::shared_ptr<const HeldFolder> held, std::string leaf, mode_t mode)
      : folder_(std::move(held)), leaf_(std::move(leaf)), shownName_(folder_->name + leaf_) {
    // The create at the name comes first: a piece name is mostly free, and
    // then it is the only call. A name that is taken is looked at.
    for (int look = 1;; ++look) {
      file_.emplace(PosixNewFile::AtName{}, folder(), leaf_, mode);
      if (file_->made()) return;
      file_.reset();
      struct stat entry {};
      if (lookAtEntry(entry)) {
        if (!S_ISREG(entry.st_mode) && !S_ISLNK(entry.st_mode)) {
          throw ownFailure(OwnReason::kNotRegular);
        }
        seen_ = fileIdentityOf(entry);
        file_.emplace(folder(), temporaryPrefixFor(leaf_, longestNameIn(folder())), mode);
        return;
      }
      if (errno != ENOENT) raiseSystemFailure(errno);
      // The entry went between the create and the look.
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
    std::string left = folder_->name + file_->name();
    file_->leaveInPlace();  // reported once, and not tried again
    raiseSystemFailureAbout(std::move(left), code);
  }

  [[nodiscard]] std::optional<FileIdentity> identity() const override { return file_->identity(); }

 private:
  [[nodiscard]] int folder() const { return folder_->descriptor.get(); }
  [[nodiscard]] const char* leaf() const { return leaf_.c_str(); }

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

  std::shared_ptr<const HeldFolder> folder_;
  std::string leaf_;
  const std::string shownName_;
  // The entry at the name when the file was made beside it, and its file
  // held; nothing where the file was made at the name itself.
  std::optional<FileIdentity> seen_;
  UniqueFd seenEntry_;
  // Goes before the folder it is in.
  std::optional<PosixNewFile> file_;
};

mode_t modeOf(const ReplacementOptions& options) {
  const auto shared = static_cast<mode_t>(options.sharedBitsLimit & 0066U);
  return 0666 & (0600 | shared);
}

std::shared_ptr<const HeldFolder> heldFolderOf(PosixPlace& place) {
  return std::make_shared<const HeldFolder>(
      HeldFolder{std::move(place.folder), std::move(place.folderName)});
}

// The folder part of name as the user wrote it, up to its last "/".
std::string_view folderPartOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string_view()
                                    : std::string_view(name).substr(0, slash + 1);
}

}  // namespace

std::unique_ptr<TemporaryFile> createPosixReplacement(const std::string& name,
                                                      const ReplacementOptions& options) {
  PosixPlace place = placeOfPosixName(name);
  return std::make_unique<PosixReplacement>(heldFolderOf(place), std::move(place.leaf),
                                            modeOf(options));
}

void createPosixReplacements(std::span<const std::string> names, const ReplacementOptions& options,
                             std::vector<std::unique_ptr<TemporaryFile>>& made) {
  removeTemporaryOnSignals();
  const RemovingSignalsHeld held;
  std::shared_ptr<const HeldFolder> folder;
  for (const std::string& name : names) {
    std::string leaf;
    if (folder && folderPartOf(name) == folder->name) {
      leaf = name.substr(folder->name.size());
      if (leaf.empty() || leaf == "." || leaf == "..") raiseSystemFailure(EISDIR);
    } else {
      PosixPlace place = placeOfPosixName(name);
      folder = heldFolderOf(place);
      leaf = std::move(place.leaf);
    }
    made.push_back(std::make_unique<PosixReplacement>(folder, std::move(leaf), modeOf(options)));
  }
}

}  // namespace dolmer
