// What the new files that take another's place share on Windows, dolmer-
// pack's container and dolmer-cut's pieces alike: the rename through the
// new file's own handle, the codes of a target that another program holds
// open, and the random part of a temporary file's name. Windows only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/windows/windows_headers.h"

namespace dolmer {

// The rename by handle that also replaces a target others hold open
// (sharing delete). Where the system or the file system lacks it, the
// refusal varies: ERROR_INVALID_PARAMETER (older Windows, exFAT),
// ERROR_NOT_SUPPORTED (ReFS), ERROR_INVALID_FUNCTION or
// ERROR_FILE_SYSTEM_LIMITATION (other drivers). Older
// MinGW-w64 headers declare neither the class nor its flags; the class
// follows FileIdExtdDirectoryRestartInfo and FileDispositionInfoEx.
constexpr auto kFileRenameInfoEx =
    static_cast<FILE_INFO_BY_HANDLE_CLASS>(static_cast<int>(FileIdExtdDirectoryRestartInfo) + 2);
static_assert(static_cast<int>(kFileRenameInfoEx) == 22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// FILE_RENAME_INFO with its first member as the union of the newer headers:
// ReplaceIfExists, a BOOLEAN, for FileRenameInfo; the flags for
// FileRenameInfoEx.
struct RenameInformation {
  DWORD replaceIfExistsOrFlags;
  HANDLE rootDirectory;
  DWORD fileNameLength;
  WCHAR fileName[1];  // NOLINT(modernize-avoid-c-arrays): the system's layout
};
static_assert(sizeof(RenameInformation) == sizeof(FILE_RENAME_INFO));
static_assert(offsetof(RenameInformation, rootDirectory) ==
              offsetof(FILE_RENAME_INFO, RootDirectory));
static_assert(offsetof(RenameInformation, fileName) == offsetof(FILE_RENAME_INFO, FileName));

// The request to rename a file to target, in memory of its own, formed
// before any call so that nothing is allocated between a refusal and the
// reading of its code.
class RenameRequest final {
 public:
  explicit RenameRequest(const std::wstring& target)
      : size_(offsetof(RenameInformation, fileName) + (target.size() + 1) * sizeof(WCHAR)),
        memory_(std::make_unique<std::uint64_t[]>(  // NOLINT(modernize-avoid-c-arrays)
            (size_ + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t))) {
    RenameInformation& information = get();
    information.rootDirectory = nullptr;
    information.fileNameLength = static_cast<DWORD>(target.size() * sizeof(WCHAR));
    std::copy(target.begin(), target.end(), &information.fileName[0]);
    (&information.fileName[0])[target.size()] = L'\0';  // NOLINT: the name runs past the struct
  }

  // For FileRenameInfo, ReplaceIfExists; for FileRenameInfoEx, its flags.
  void* with(DWORD replaceIfExistsOrFlags) {
    get().replaceIfExistsOrFlags = replaceIfExistsOrFlags;
    return memory_.get();
  }
  [[nodiscard]] DWORD size() const { return static_cast<DWORD>(size_); }

 private:
  RenameInformation& get() { return *reinterpret_cast<RenameInformation*>(memory_.get()); }

  std::size_t size_;
  // 8-byte units keep the handle in it aligned.
  std::unique_ptr<std::uint64_t[]> memory_;  // NOLINT(modernize-avoid-c-arrays)
};

// The rename over a read-only target, which the plain rename refuses.
constexpr DWORD kRenameIgnoreReadOnly = 0x40;

// What the replace runs into while another program holds the target open:
// Explorer's preview, the search indexer, antivirus software. Access
// denied may mean that too, or a permission, which a look tells apart.
bool mayBeInUse(DWORD code);

// Six characters that differ from call to call and from process to process,
// lower case and digits, since names do not differ by case.
std::string randomWindowsNamePart();

// The folder part of a name as the user gave it, its last separator (or
// the drive's colon) kept, so that the temporary file's name in a message
// reads as the user would write it.
std::string givenFolderOf(const std::string& name);

}  // namespace dolmer
