#include "platform/windows/creation_look_windows.h"

#include <optional>
#include <utility>
#include <vector>

#include "core/failures.h"
#include "platform/windows/file_calls.h"
#include "platform/windows/owned_handle.h"
#include "platform/windows/path_buffer.h"
#include "platform/windows/system_text.h"
#include "platform/windows/utf.h"
#include "platform/windows/windows_system.h"

namespace dolmer {
namespace {

// The longest name NTFS, FAT and ReFS take, where the volume cannot be
// asked.
constexpr DWORD kUsualLongestComponent = 255;

class SystemCreationLookCalls final : public CreationLookCalls {
 public:
  DWORD attributes(const std::wstring& name, DWORD& error) override {
    const DWORD found = ::GetFileAttributesW(name.c_str());
    error = found == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : ERROR_SUCCESS;
    return found;
  }

  std::wstring fullPath(const std::wstring& name) override {
    DWORD refusal = ERROR_SUCCESS;
    std::optional<std::wstring> full = pathFromSystem(
        [&](wchar_t* path, DWORD size) {
          return ::GetFullPathNameW(name.c_str(), size, path, nullptr);
        },
        refusal);
    return full ? std::move(*full) : std::wstring();
  }

  DWORD longestComponent(const std::wstring& folder) override {
    const OwnedHandle opened(::CreateFileW(folder.c_str(), 0, kShareEverything, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    DWORD longest = 0;
    if (!opened.isOpen() ||
        ::GetVolumeInformationByHandleW(opened.get(), nullptr, 0, nullptr, &longest, nullptr,
                                        nullptr, 0) == 0 ||
        longest == 0) {
      return kUsualLongestComponent;
    }
    return longest;
  }

  std::optional<ExistingFile> existingFile(const std::wstring& name, DWORD& error) override {
    const OwnedHandle file(::CreateFileW(name.c_str(), 0, kShareEverything, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.isOpen()) {
      error = ::GetLastError();
      return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileInformationByHandle(file.get(), &information) == 0) {
      error = ::GetLastError();
      return std::nullopt;
    }
    ExistingFile existing;
    existing.attributes = information.dwFileAttributes;
    existing.onDisk = ::GetFileType(file.get()) == FILE_TYPE_DISK;
    const std::optional<FileIdentity> identity = identityOfHandle(file.get(), systemFileCalls());
    if (identity) existing.identity = *identity;
    return existing;
  }
};

CreationOutlook refused(DWORD code) {
  return {CreationOutlook::Kind::kRefused, systemErrorText(code), std::nullopt};
}

bool isMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND; }

// What the name of an existing file leads to: a folder or a read-only file
// refuses the open for writing, whoever opens it.
CreationOutlook lookAtExisting(const std::wstring& wide, CreationLookCalls& calls) {
  DWORD error = ERROR_SUCCESS;
  const std::optional<ExistingFile> existing = calls.existingFile(wide, error);
  // A link to nothing: the open creates the file it names.
  if (!existing)
    return isMissing(error) ? CreationOutlook{CreationOutlook::Kind::kNew, {}, {}} : refused(error);
  if ((existing->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return refused(ERROR_ACCESS_DENIED);
  if (!existing->onDisk) {
    return {CreationOutlook::Kind::kNotRegular, kNotRegularFileText, std::nullopt};
  }
  if ((existing->attributes & FILE_ATTRIBUTE_READONLY) != 0) return refused(ERROR_ACCESS_DENIED);
  return {CreationOutlook::Kind::kExisting, std::string(), existing->identity};
}

// The longest name of each folder's volume, asked once a folder: a
// container's piece names share one.
class LongestNames final {
 public:
  explicit LongestNames(CreationLookCalls& calls) : calls_(calls) {}

  DWORD of(const std::wstring& folder) {
    for (const auto& [known, longest] : known_) {
      if (known == folder) return longest;
    }
    return known_.emplace_back(folder, calls_.longestComponent(folder)).second;
  }

 private:
  CreationLookCalls& calls_;
  std::vector<std::pair<std::wstring, DWORD>> known_;
};

CreationOutlook lookAt(const std::string& name, CreationLookCalls& calls, LongestNames& longest) {
  const std::optional<std::wstring> wide = utf16FromUtf8(name);
  if (!wide) return {CreationOutlook::Kind::kRefused, "invalid UTF-8 sequence", std::nullopt};
  // The file system's own limit on a name, which an open tells only once
  // it creates the file.
  const std::wstring full = calls.fullPath(*wide);
  if (!full.empty()) {
    const std::size_t separator = full.find_last_of(L'\\');
    const std::size_t leaf = separator == std::wstring::npos ? 0 : separator + 1;
    if (full.size() - leaf > longest.of(full.substr(0, leaf))) return refused(ERROR_INVALID_NAME);
  }
  // dolmer hands the system its names as formed, and the system takes
  // this one by the same rules: the MAX_PATH limit, unless long paths are
  // enabled for the program, refuses both alike.
  DWORD error = ERROR_SUCCESS;
  const DWORD attributes = calls.attributes(*wide, error);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return isMissing(error) ? CreationOutlook{CreationOutlook::Kind::kNew, {}, {}} : refused(error);
  }
  // A folder's read-only attribute does not keep files from being created
  // in it; a folder at the name refuses the open.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return refused(ERROR_ACCESS_DENIED);
  return lookAtExisting(*wide, calls);
}

}  // namespace

CreationLookCalls& systemCreationLookCalls() {
  static SystemCreationLookCalls calls;
  return calls;
}

std::vector<CreationOutlook> lookBeforeCreatingWindows(const std::vector<std::string>& names,
                                                       CreationLookCalls& calls) {
  std::vector<CreationOutlook> outlooks;
  outlooks.reserve(names.size());
  LongestNames longest(calls);
  for (const std::string& name : names) outlooks.push_back(lookAt(name, calls, longest));
  return outlooks;
}

}  // namespace dolmer
