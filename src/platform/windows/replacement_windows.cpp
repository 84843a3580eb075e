#include "platform/windows/replacement_windows.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/block_stream.h"
#include "core/system_failure.h"
#include "core/transfer_size.h"
#include "platform/temporary_names.h"
#include "platform/windows/owned_handle.h"
#include "platform/windows/rename_windows.h"
#include "platform/windows/temporary_file_windows.h"
#include "platform/windows/utf.h"
#include "platform/windows/windows_system.h"

namespace dolmer {
namespace {

// The entry itself, a link not followed, and a folder opened as well.
constexpr DWORD kEntryFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

// An open of the entry for its attributes and its identity, or for DELETE
// to tell a target in use from a permission: sharing everything, it stands
// in nobody's way.
OwnedHandle openEntry(const std::wstring& path, DWORD access, FileCalls& calls) {
  return OwnedHandle(calls.createFile(path, access, kShareEverything, OPEN_EXISTING, kEntryFlags));
}

// Written only by this handle, which others cannot open at all; read as
// well, since across a network a write-only handle can be refused; DELETE
// for the disposition and the rename. Never FILE_FLAG_DELETE_ON_CLOSE,
// which cannot be taken back.
constexpr DWORD kReplacementAccess = GENERIC_READ | GENERIC_WRITE | DELETE;

class WindowsReplacement final : public TemporaryFile {
 public:
  WindowsReplacement(std::string name, FileCalls& calls) : calls_(calls), name_(std::move(name)) {
    const LongName longName = longNameOf(name_);
    if (longName.isDevice) throw ownFailure(OwnReason::kNotRegular);
    if (namesAStream(longName.path)) throw streamFailure();
    wideName_ = longName.path;
    const NameEntry entry = windowsNameEntry(longName, calls_);
    switch (entry.kind) {
      case NameEntry::Kind::kOther:
        throw ownFailure(OwnReason::kNotRegular);
      case NameEntry::Kind::kMissing:
        createAtTheName();
        break;
      case NameEntry::Kind::kLink:
        refuseLinkToAFolder();
        [[fallthrough]];
      case NameEntry::Kind::kRegular:
        entryAtCreation_ = entry.identity;
        renameRequest_ = std::make_unique<RenameRequest>(wideName_);
        createBeside();
        break;
    }
    identity_ = identityOfHandle(handle_.get(), calls_);
  }
  WindowsReplacement(const WindowsReplacement&) = delete;
  WindowsReplacement& operator=(const WindowsReplacement&) = delete;
  ~WindowsReplacement() override { static_cast<void>(removeUnlessPlaced()); }

  [[nodiscard]] const std::string& shownName() const override { return name_; }

  void append(std::span<const std::byte> data) override { writeWhole(handle_.get(), data, calls_); }

  // The blocks' reads fail on the source's side, their writes here on this
  // file's.
  std::uint64_t copyFrom(ReadableFile& source, std::uint64_t count) override {
    return streamBlocks(source, count, [this](std::span<const std::byte> block) { append(block); });
  }

  // A new file takes its folder's inherited access control list, as every
  // new file does: nothing to give it, nothing to warn of.
  std::vector<std::string> keepAttributes() override { return {}; }

  void sync() override {
    if (calls_.flushFileBuffers(handle_.get()) == 0) raiseLastError();
  }

  void commit() override {
    if (committed_) return;
    if (renameRequest_) {
      renameOverTheEntry();
    } else if (!setDeletion(false)) {
      raiseLastError();
    }
    committed_ = true;
    // In place: what the close reports no longer matters.
    handle_.reset();
  }

  void discard() override {
    const DWORD refusal = removeUnlessPlaced();
    if (refusal != ERROR_SUCCESS) throw windowsFailure(refusal, temporaryName_);
  }

  [[nodiscard]] std::optional<FileIdentity> identity() const override { return identity_; }

 private:
  // Nothing at the name: the file is made there, never through a link (a
  // dangling one is an entry, and CREATE_NEW refuses it), nor over a file
  // made since the look.
  void createAtTheName() {
    temporaryName_ = name_;
    wideTemporary_ = wideName_;
    handle_ = OwnedHandle(calls_.createFile(wideName_, kReplacementAccess, 0, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!handle_.isOpen()) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
        throw ownFailure(OwnReason::kCreatedMeanwhile);
      }
      throw windowsFailure(code);
    }
    markForDeletion();
  }

  // A link to a folder (a junction, a folder's symbolic link) is an entry
  // of a folder, which no rename of a file replaces: refused as a folder
  // is, before anything is made, rather than waited for at the commit.
  void refuseLinkToAFolder() {
    const DWORD attributes = calls_.getFileAttributes(wideName_);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      throw ownFailure(OwnReason::kNotRegular);
    }
  }

  // An entry at the name: "~dolmer-XXXXXX.tmp" in the name's own folder,
  // links not followed; a name that is taken is tried again with other
  // random characters.
  void createBeside() {
    const std::wstring folder = folderOf(wideName_);
    const std::string givenFolder = givenFolderOf(name_);
    DWORD refusal = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < kNameAttempts && refusal == ERROR_FILE_EXISTS; ++attempt) {
      const std::string leaf = "~dolmer-" + randomWindowsNamePart() + ".tmp";
      temporaryName_ = givenFolder + leaf;
      wideTemporary_ = folder + L"\\" + utf16FromUtf8(leaf).value_or(L"");
      handle_ = OwnedHandle(calls_.createFile(wideTemporary_, kReplacementAccess, 0, CREATE_NEW,
                                              FILE_ATTRIBUTE_NORMAL));
      if (handle_.isOpen()) {
        markForDeletion();
        return;
      }
      // Taken before the leaf's memory goes.
      refusal = ::GetLastError();
    }
    throw windowsFailure(refusal);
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

  // A file that cannot be marked is removed by its name, and the refusal
  // raised.
  void markForDeletion() {
    if (setDeletion(true)) return;
    const DWORD code = ::GetLastError();
    static_cast<void>(removeNow());
    throw windowsFailure(code);
  }

  // Closes the file and removes it by its name: the system's code where it
  // stays, ERROR_SUCCESS where it is gone.
  DWORD removeNow() noexcept {
    handle_.reset();
    if (::DeleteFileW(wideTemporary_.c_str()) != 0) return ERROR_SUCCESS;
    const DWORD code = ::GetLastError();
    return code == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : code;
  }

  // Removes the file unless it was put in place: the system's code where it
  // could not be removed, ERROR_SUCCESS otherwise.
  DWORD removeUnlessPlaced() noexcept {
    if (committed_ || !handle_.isOpen()) return ERROR_SUCCESS;
    if (markedForDeletion_ || setDeletion(true)) {
      handle_.reset();
      return ERROR_SUCCESS;
    }
    return removeNow();
  }

  // Whether the name still holds the entry seen as the file was made; an
  // entry whose identity the system did not tell is taken as it is.
  [[nodiscard]] bool entryIsAsSeen() const {
    if (!entryAtCreation_) return true;
    const OwnedHandle entry = openEntry(wideName_, FILE_READ_ATTRIBUTES, calls_);
    return entry.isOpen() && identityOfHandle(entry.get(), calls_) == entryAtCreation_;
  }

  // After a rename refused with access denied: an open of the entry for
  // deletion, sharing everything, is refused with a sharing violation where
  // another program holds it open without sharing deletion; refused with
  // access denied, the user may not replace it, which no wait mends.
  void refuseDeniedAccess() const {
    const OwnedHandle look = openEntry(wideName_, DELETE, calls_);
    if (!look.isOpen() && ::GetLastError() == ERROR_ACCESS_DENIED) {
      throw windowsFailure(ERROR_ACCESS_DENIED);
    }
  }

  // One attempt to rename the file over the entry, false with the code left
  // for GetLastError. The rename with POSIX semantics replaces an entry
  // that others hold open sharing deletion, and a read-only one; where the
  // system lacks it, the plain rename, which refuses a read-only target.
  bool renameOnce(bool readOnly) {
    if (!renameExRefused_) {
      const DWORD flags =
          kRenameReplaceIfExists | kRenamePosixSemantics | (readOnly ? kRenameIgnoreReadOnly : 0);
      if (calls_.setFileInformation(handle_.get(), kFileRenameInfoEx, renameRequest_->with(flags),
                                    renameRequest_->size()) != 0) {
        return true;
      }
      const DWORD code = ::GetLastError();
      if (mayBeInUse(code)) return false;
      renameExRefused_ = true;
    }
    if (readOnly) {
      static_cast<void>(setDeletion(true));
      throw readOnlyFailure();
    }
    return calls_.setFileInformation(handle_.get(), FileRenameInfo, renameRequest_->with(TRUE),
                                     renameRequest_->size()) != 0;
  }

  // The file stays marked for deletion but for the moment of each attempt:
  // a marked file cannot be renamed, and an unmarked one would stay behind
  // if the program ended then.
  void renameOverTheEntry() {
    const DWORD attributes = calls_.getFileAttributes(wideName_);
    const bool readOnly =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    for (std::size_t attempt = 0;; ++attempt) {
      if (!entryIsAsSeen()) throw ownFailure(OwnReason::kReplacedMeanwhile);
      if (!setDeletion(false)) raiseLastError();
      if (renameOnce(readOnly)) return;
      const DWORD code = ::GetLastError();
      static_cast<void>(setDeletion(true));
      if (!mayBeInUse(code)) throw windowsFailure(code);
      if (code == ERROR_ACCESS_DENIED) refuseDeniedAccess();
      if (attempt == kReplaceWaits.size()) throw inUseFailure(code);
      calls_.wait(kReplaceWaits.at(attempt));
    }
  }

  FileCalls& calls_;
  std::string name_;
  std::wstring wideName_;
  // The file written: the name itself, or the temporary file beside it.
  std::string temporaryName_;
  std::wstring wideTemporary_;
  // Only for a file made beside an entry, which the commit renames.
  std::unique_ptr<RenameRequest> renameRequest_;
  std::optional<FileIdentity> entryAtCreation_;
  std::optional<FileIdentity> identity_;
  OwnedHandle handle_;
  bool markedForDeletion_ = false;
  bool renameExRefused_ = false;
  bool committed_ = false;
};

}  // namespace

NameEntry windowsNameEntry(const LongName& longName, FileCalls& calls) {
  NameEntry entry;
  if (longName.isDevice) {
    entry.kind = NameEntry::Kind::kOther;
    return entry;
  }
  const OwnedHandle handle = openEntry(longName.path, FILE_READ_ATTRIBUTES, calls);
  if (!handle.isOpen()) {
    const DWORD code = ::GetLastError();
    if (windowsFailureKind(code) == FailureKind::kMissing) return entry;
    throw windowsFailure(code);
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (calls.getFileInformation(handle.get(), FileAttributeTagInfo, &tag, sizeof tag) == 0) {
    raiseLastError();
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (::GetFileInformationByHandle(handle.get(), &information) == 0) raiseLastError();
  entry.identity = identityOfHandle(handle.get(), calls);
  entry.linkCount = std::max<std::uint64_t>(1, information.nNumberOfLinks);
  const bool reparsePoint = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (reparsePoint && IsReparseTagNameSurrogate(tag.ReparseTag) != 0) {
    entry.kind = NameEntry::Kind::kLink;
  } else if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
             ::GetFileType(handle.get()) != FILE_TYPE_DISK) {
    entry.kind = NameEntry::Kind::kOther;
  } else {
    entry.kind = NameEntry::Kind::kRegular;
    entry.writable = (tag.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  }
  return entry;
}

std::unique_ptr<TemporaryFile> createWindowsReplacement(const std::string& name, FileCalls& calls) {
  return std::make_unique<WindowsReplacement>(name, calls);
}

void syncWindowsFolderOf(const std::string& name) {
  const LongName longName = longNameOf(name);
  if (longName.isDevice) return;
  std::wstring folder = folderOf(longName.path);
  // "\\?\C:" is the volume; its root folder is "\\?\C:\".
  if (!folder.empty() && folder.back() == L':') folder += L'\\';
  const OwnedHandle handle(::CreateFileW(folder.c_str(), GENERIC_WRITE, kShareEverything, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.isOpen()) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_ACCESS_DENIED) return;
    throw windowsFailure(code);
  }
  if (::FlushFileBuffers(handle.get()) != 0) return;
  const DWORD code = ::GetLastError();
  if (code == ERROR_ACCESS_DENIED || code == ERROR_INVALID_FUNCTION ||
      code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_PARAMETER) {
    return;
  }
  throw windowsFailure(code);
}

}  // namespace dolmer
