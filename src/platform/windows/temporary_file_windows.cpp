#include "platform/windows/temporary_file_windows.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/block_stream.h"
#include "core/system_failure.h"
#include "core/transfer_size.h"
#include "platform/temporary_names.h"
#include "platform/windows/container_lock_windows.h"
#include "platform/windows/links_windows.h"
#include "platform/windows/long_names.h"
#include "platform/windows/owned_handle.h"
#include "platform/windows/rename_windows.h"
#include "platform/windows/system_text.h"
#include "platform/windows/utf.h"
#include "platform/windows/windows_system.h"

namespace dolmer {
namespace {

// Written only by this handle, which others cannot open at all; read as
// well, since setting compression needs both reading and writing data, and
// across a network a write-only handle can be refused; DELETE for the
// disposition and the rename, WRITE_DAC for the container's access control
// list. Never
// FILE_FLAG_DELETE_ON_CLOSE: that cannot be taken back, and the file would
// go on closing even after it was put in place.
constexpr DWORD kTemporaryAccess = GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC;

class WindowsTemporaryFile final : public TemporaryFile {
 public:
  WindowsTemporaryFile(FollowedName target, FileCalls& calls)
      : calls_(calls), target_(std::move(target.name)) {
    const LongName& longTarget = target.longName;
    if (longTarget.isDevice) throw ownFailure(OwnReason::kNotRegular);
    if (namesAStream(longTarget.path)) throw streamFailure();
    wideTarget_ = longTarget.path;
    renameRequest_ = std::make_unique<RenameRequest>(wideTarget_);
    existing_ = calls_.getFileAttributes(wideTarget_);
    noteTargetAtCreation();
    create(folderOf(wideTarget_), attributesKeptFrom(existing_));
    markForDeletion(true, [&] { removeNow(); });
    refuseUnencrypted();
    keepCompression();
  }
  WindowsTemporaryFile(const WindowsTemporaryFile&) = delete;
  WindowsTemporaryFile& operator=(const WindowsTemporaryFile&) = delete;
  ~WindowsTemporaryFile() override { static_cast<void>(removeUnlessPlaced()); }

  [[nodiscard]] const std::string& shownName() const override { return target_; }

  void append(std::span<const std::byte> data) override { writeWhole(handle_.get(), data, calls_); }

  // The blocks' reads fail on the source's side, their writes here on this
  // file's.
  std::uint64_t copyFrom(ReadableFile& source, std::uint64_t count) override {
    return streamBlocks(source, count, [this](std::span<const std::byte> block) { append(block); });
  }

  std::vector<std::string> keepAttributes() override;

  void sync() override {
    if (calls_.flushFileBuffers(handle_.get()) == 0) raiseLastError();
  }

  void commit() override;

  void discard() override {
    const DWORD refusal = removeUnlessPlaced();
    if (refusal != ERROR_SUCCESS) throw windowsFailure(refusal, name_);
  }

  // Asked of the handle while the file is open, and kept from then on: the
  // commit asks before it lets the handle go.
  [[nodiscard]] std::optional<FileIdentity> identity() const override {
    if (!identity_ && handle_.isOpen()) identity_ = identityOfHandle(handle_.get(), calls_);
    return identity_;
  }

 private:
  // Removes the file unless it was put in place: the system's code where it
  // could not be removed, ERROR_SUCCESS otherwise.
  DWORD removeUnlessPlaced() {
    if (committed_ || !handle_.isOpen()) return ERROR_SUCCESS;
    // Marked already unless a failed replace could not mark it again.
    if (markedForDeletion_ || setDeletion(true)) {
      handle_.reset();
      return ERROR_SUCCESS;
    }
    handle_.reset();
    return removeNow();
  }

  [[nodiscard]] bool encrypted() const {
    return existing_ != INVALID_FILE_ATTRIBUTES && (existing_ & FILE_ATTRIBUTE_ENCRYPTED) != 0;
  }

  // A name that is taken is tried again with other random characters.
  void create(const std::wstring& folder, DWORD attributes) {
    const std::string givenFolder = givenFolderOf(target_);
    DWORD refusal = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < kNameAttempts && refusal == ERROR_FILE_EXISTS; ++attempt) {
      const std::string leaf = "~dolmer-" + randomWindowsNamePart() + ".tmp";
      name_ = givenFolder + leaf;
      wideName_ = folder + L"\\" + utf16FromUtf8(leaf).value_or(L"");
      if (encrypted()) {
        refusal = createEncrypted(attributes);
        if (handle_.isOpen()) return;
        continue;
      }
      handle_ =
          OwnedHandle(calls_.createFile(wideName_, kTemporaryAccess, 0, CREATE_NEW, attributes));
      if (handle_.isOpen()) return;
      // Taken before the leaf's memory goes.
      refusal = ::GetLastError();
    }
    throw windowsFailure(refusal);
  }

  // The new file is made with the container's encryption, its keys and
  // the users it is shared with, and only then opened, without sharing;
  // ERROR_FILE_EXISTS for a name that is taken. For the moment between the
  // two the file is not marked for deletion, and a file that cannot be
  // opened is removed by its name.
  DWORD createEncrypted(DWORD attributes) {
    const DWORD made = calls_.duplicateEncryption(wideTarget_, wideName_, CREATE_NEW, attributes);
    if (made == ERROR_FILE_EXISTS || made == ERROR_ALREADY_EXISTS) return ERROR_FILE_EXISTS;
    if (made != ERROR_SUCCESS) throw windowsFailure(made, "encryption");
    handle_ = OwnedHandle(calls_.createFile(wideName_, kTemporaryAccess, 0, OPEN_EXISTING, 0));
    if (handle_.isOpen()) return ERROR_SUCCESS;
    const DWORD code = ::GetLastError();
    static_cast<void>(::DeleteFileW(wideName_.c_str()));
    throw windowsFailure(code);
  }

  // An encrypted container never comes back in plain text: a new file the
  // system did not encrypt fails the pack, and goes as its handle closes.
  void refuseUnencrypted() {
    if (!encrypted()) return;
    FILE_BASIC_INFO basic{};
    if (calls_.getFileInformation(handle_.get(), FileBasicInfo, &basic, sizeof basic) == 0) {
      raiseLastError();
    }
    if ((basic.FileAttributes & FILE_ATTRIBUTE_ENCRYPTED) == 0) throw notEncryptedFailure();
  }

  bool setDeletion(bool deleteOnClose) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleteOnClose ? TRUE : FALSE;
    if (calls_.setFileInformation(handle_.get(), FileDispositionInfo, &disposition,
                                  sizeof disposition) == 0) {
      return false;
    }
    markedForDeletion_ = deleteOnClose;
    return true;
  }

  // Raises the refusal after onRefusal has run.
  template <typename OnRefusal>
  void markForDeletion(bool deleteOnClose, OnRefusal onRefusal) {
    if (setDeletion(deleteOnClose)) return;
    const DWORD code = ::GetLastError();
    onRefusal();
    throw windowsFailure(code);
  }

  // Closes the file and removes it by its name, for a file that could not
  // be marked for deletion: the system's code where it stays, ERROR_SUCCESS
  // where it is gone.
  DWORD removeNow() noexcept {
    handle_.reset();
    if (::DeleteFileW(wideName_.c_str()) != 0) return ERROR_SUCCESS;
    const DWORD code = ::GetLastError();
    return code == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : code;
  }

  // Set before the first write, so that the bytes are compressed as they
  // are written; a file system that cannot compress is worth a warning.
  void keepCompression() {
    if (existing_ == INVALID_FILE_ATTRIBUTES || (existing_ & FILE_ATTRIBUTE_COMPRESSED) == 0) {
      return;
    }
    if (calls_.setCompression(handle_.get(), COMPRESSION_FORMAT_DEFAULT) == 0) {
      const DWORD code = ::GetLastError();
      warnings_.push_back("compression: " + systemErrorText(code));
    }
  }

  // After a rename refused with access denied: an open of the target for
  // deletion, sharing everything, is refused with a sharing violation
  // where another program holds it open without sharing deletion, and is
  // granted where it only stands in the plain rename's way; either is a
  // target in use. Refused with access denied, the user may not replace
  // it (no right to delete it, a deny entry, a protected folder, a target
  // that is being deleted), which no wait mends.
  void refuseDeniedAccess() {
    const OwnedHandle look(
        calls_.createFile(wideTarget_, DELETE, kShareEverything, OPEN_EXISTING, 0));
    if (!look.isOpen() && ::GetLastError() == ERROR_ACCESS_DENIED) {
      throw windowsFailure(ERROR_ACCESS_DENIED);
    }
  }

  void keepAccessControl(HANDLE target);
  void keepCreationTime(HANDLE target);
  // One attempt to rename the file over the target, or where there was
  // none, to its name without replacing anything; false with the code left
  // for GetLastError.
  bool renameOverTarget();

  // The target's attributes are read, and its identity asked, through a
  // handle of this access.
  [[nodiscard]] OwnedHandle openTarget() const {
    return OwnedHandle(calls_.createFile(wideTarget_, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                         kShareEverything, OPEN_EXISTING, 0));
  }

  // Which file the target's name leads to as the new file is made, before
  // any piece is read: the file the pack replaces, or none. Unknown where
  // the system does not tell, and then the commit replaces what is there.
  void noteTargetAtCreation() {
    if (existing_ == INVALID_FILE_ATTRIBUTES) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_FILE_NOT_FOUND) seen_ = Seen::kNoTarget;
      return;
    }
    const OwnedHandle target = openTarget();
    if (!target.isOpen()) return;
    identityAtCreation_ = identityOfHandle(target.get(), calls_);
    if (identityAtCreation_) seen_ = Seen::kTarget;
  }

  // Whether the name leads to the file it led to then; target is open on
  // what it leads to now, or not open for no file.
  [[nodiscard]] bool isTargetAtCreation(const OwnedHandle& target) const {
    switch (seen_) {
      case Seen::kUnknown:
        return true;
      case Seen::kNoTarget:
        return !target.isOpen();
      case Seen::kTarget:
        return target.isOpen() && identityOfHandle(target.get(), calls_) == identityAtCreation_;
    }
    return false;
  }

  [[noreturn]] void raiseChangedMeanwhile() const {
    throw ownFailure(seen_ == Seen::kNoTarget ? OwnReason::kCreatedMeanwhile
                                              : OwnReason::kReplacedMeanwhile);
  }

  FileCalls& calls_;
  std::string target_;
  std::wstring wideTarget_;
  std::unique_ptr<RenameRequest> renameRequest_;
  DWORD existing_ = INVALID_FILE_ATTRIBUTES;
  std::string name_;
  std::wstring wideName_;
  OwnedHandle handle_;
  std::vector<std::string> warnings_;
  bool markedForDeletion_ = false;
  bool renameExRefused_ = false;
  bool committed_ = false;
  enum class Seen { kUnknown, kNoTarget, kTarget };
  Seen seen_ = Seen::kUnknown;
  std::optional<FileIdentity> identityAtCreation_;
  // keepAttributes() found another file at the name, or none.
  bool changedMeanwhile_ = false;
  mutable std::optional<FileIdentity> identity_;
};

// The access control list and the creation time come from the target as it
// is now; a new target keeps the folder's inherited ones.
// Another file at the name, or none where there was one, is not copied
// from: the commit then fails.
std::vector<std::string> WindowsTemporaryFile::keepAttributes() {
  if (seen_ == Seen::kUnknown && existing_ == INVALID_FILE_ATTRIBUTES) return std::move(warnings_);
  const OwnedHandle target = openTarget();
  const DWORD code = ::GetLastError();
  if (!isTargetAtCreation(target)) {
    changedMeanwhile_ = true;
    return std::move(warnings_);
  }
  if (!target.isOpen()) {
    if (seen_ == Seen::kNoTarget) return std::move(warnings_);
    throw windowsFailure(code);
  }
  keepAccessControl(target.get());
  keepCreationTime(target.get());
  return std::move(warnings_);
}

// The new file would otherwise have its folder's inherited list, which may
// be more open than the container's. Whether the list is protected from
// inheritance is kept with it. A file system that keeps no lists (FAT,
// exFAT) has nothing to keep; where its flags cannot be had, the list is
// copied, and a refusal fails the pack.
void WindowsTemporaryFile::keepAccessControl(HANDLE target) {
  DWORD volumeFlags = 0;
  if (calls_.getVolumeFlags(handle_.get(), &volumeFlags) != 0 &&
      (volumeFlags & FILE_PERSISTENT_ACLS) == 0) {
    return;
  }
  ACL* dacl = nullptr;
  void* descriptor = nullptr;
  const DWORD got = calls_.getDacl(target, &dacl, &descriptor);
  const std::unique_ptr<void, decltype(&::LocalFree)> owned(descriptor, &::LocalFree);
  if (got != ERROR_SUCCESS) throw windowsFailure(got);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (::GetSecurityDescriptorControl(descriptor, &control, &revision) == 0) raiseLastError();
  const DWORD protection = (control & SE_DACL_PROTECTED) != 0
                               ? PROTECTED_DACL_SECURITY_INFORMATION
                               : UNPROTECTED_DACL_SECURITY_INFORMATION;
  const DWORD set = calls_.setDacl(handle_.get(), DACL_SECURITY_INFORMATION | protection, dacl);
  // A share may say it keeps lists and still refuse to set one: the pack
  // fails rather than put a file more open than the container in its place.
  if (set != ERROR_SUCCESS) throw windowsFailure(set, "access control list cannot be kept");
}

// Zero in every other member leaves it as it is.
void WindowsTemporaryFile::keepCreationTime(HANDLE target) {
  FILE_BASIC_INFO basic{};
  if (calls_.getFileInformation(target, FileBasicInfo, &basic, sizeof basic) == 0) {
    raiseLastError();
  }
  FILE_BASIC_INFO creation{};
  creation.CreationTime = basic.CreationTime;
  if (calls_.setFileInformation(handle_.get(), FileBasicInfo, &creation, sizeof creation) == 0) {
    raiseLastError("creation time");
  }
}

bool WindowsTemporaryFile::renameOverTarget() {
  const bool replace = seen_ != Seen::kNoTarget;
  if (!renameExRefused_) {
    if (calls_.setFileInformation(
            handle_.get(), kFileRenameInfoEx,
            renameRequest_->with((replace ? kRenameReplaceIfExists : 0) | kRenamePosixSemantics),
            renameRequest_->size()) != 0) {
      return true;
    }
    // Any refusal but one of a target in use, or of a file put at the name
    // of a first container, may be the lack of the rename: the plain one
    // is tried, from then on, and gives its own refusal where that was
    // not it.
    const DWORD code = ::GetLastError();
    if (mayBeInUse(code) || code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
      return false;
    }
    renameExRefused_ = true;
  }
  releaseHeldContainerLock();
  return calls_.setFileInformation(handle_.get(), FileRenameInfo,
                                   renameRequest_->with(replace ? TRUE : FALSE),
                                   renameRequest_->size()) != 0;
}

// The file stays marked for deletion but for the moment of each attempt:
// a marked file cannot be renamed, and an unmarked one would stay behind
// if the program ended then. A read-only target is refused at once, where
// the system would refuse it as it refuses a target in use.
// The name must still lead to the file the new one replaces, or to none
// where there was none: another program may have put a file there since,
// which is never replaced unseen. Where there was none, the rename replaces
// nothing, so that of two first packs one fails.
void WindowsTemporaryFile::commit() {
  if (changedMeanwhile_) raiseChangedMeanwhile();
  const DWORD attributes = calls_.getFileAttributes(wideTarget_);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    throw readOnlyFailure();
  }
  for (std::size_t attempt = 0;; ++attempt) {
    if (seen_ == Seen::kTarget && !isTargetAtCreation(openTarget())) raiseChangedMeanwhile();
    markForDeletion(false, [] {});
    if (renameOverTarget()) break;
    const DWORD code = ::GetLastError();
    static_cast<void>(setDeletion(true));
    if (seen_ == Seen::kNoTarget && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)) {
      raiseChangedMeanwhile();
    }
    if (!mayBeInUse(code)) throw windowsFailure(code);
    if (code == ERROR_ACCESS_DENIED) refuseDeniedAccess();
    if (attempt == kReplaceWaits.size()) throw inUseFailure(code);
    calls_.wait(kReplaceWaits.at(attempt));
  }
  committed_ = true;
  static_cast<void>(identity());
  // In place: what the close reports no longer matters to the container.
  handle_.reset();
}

}  // namespace

std::unique_ptr<TemporaryFile> createWindowsTemporaryBeside(const std::string& target,
                                                            FileCalls& calls) {
  return std::make_unique<WindowsTemporaryFile>(windowsFollowLinks(target, calls), calls);
}

}  // namespace dolmer
