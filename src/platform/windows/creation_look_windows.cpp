#include "platform/windows/creation_look_windows.h"

#include <optional>
#include <utility>

#include "platform/windows/owned_handle.h"
#include "platform/windows/path_buffer.h"
#include "platform/windows/system_text.h"
#include "platform/windows/utf.h"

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

  bool longPathsEnabled() override {
    static const bool enabled = [] {
      const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
      if (ntdll == nullptr) return false;
      // Through the type every function pointer converts to and from.
      const auto any =
          reinterpret_cast<void (*)()>(::GetProcAddress(ntdll, "RtlAreLongPathsEnabled"));
      if (any == nullptr) return false;
      using Ask = BOOLEAN(WINAPI*)();
      return reinterpret_cast<Ask>(any)() != 0;
    }();
    return enabled;
  }

  DWORD longestComponent(const std::wstring& fullPath) override {
    std::wstring root(fullPath.size() + 1, L'\0');
    if (::GetVolumePathNameW(fullPath.c_str(), root.data(), static_cast<DWORD>(root.size())) == 0) {
      return kUsualLongestComponent;
    }
    DWORD longest = 0;
    if (::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, &longest, nullptr, nullptr, 0) ==
            0 ||
        longest == 0) {
      return kUsualLongestComponent;
    }
    return longest;
  }

  std::optional<ExistingFile> existingFile(const std::wstring& name, DWORD& error) override {
    const OwnedHandle file(
        ::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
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
    const std::optional<FileIdentity> identity = identityOfHandle(file.get());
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
    return {CreationOutlook::Kind::kNotRegular, "not a regular file", std::nullopt};
  }
  if ((existing->attributes & FILE_ATTRIBUTE_READONLY) != 0) return refused(ERROR_ACCESS_DENIED);
  return {CreationOutlook::Kind::kExisting, std::string(), existing->identity};
}

CreationOutlook lookAt(const std::string& name, CreationLookCalls& calls) {
  const std::optional<std::wstring> wide = utf16FromUtf8(name);
  if (!wide) return {CreationOutlook::Kind::kRefused, "invalid UTF-8 sequence", std::nullopt};
  // dolmer hands the system its names as formed: without long paths, the
  // full path must fit MAX_PATH with its terminator.
  const std::wstring full = calls.fullPath(*wide);
  if (!full.empty()) {
    if (full.size() >= MAX_PATH && !calls.longPathsEnabled()) {
      return refused(ERROR_FILENAME_EXCED_RANGE);
    }
    const std::size_t separator = full.find_last_of(L'\\');
    const std::size_t leaf = separator == std::wstring::npos ? 0 : separator + 1;
    if (full.size() - leaf > calls.longestComponent(full)) return refused(ERROR_INVALID_NAME);
  }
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

std::optional<FileIdentity> identityOfHandle(HANDLE file) {
  FILE_ID_INFO id{};
  if (::GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id) != 0) {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    for (std::size_t byte = 0; byte < 8; ++byte) {
      low |= std::uint64_t{id.FileId.Identifier[byte]} << (8 * byte);
      high |= std::uint64_t{id.FileId.Identifier[byte + 8]} << (8 * byte);
    }
    return FileIdentity{id.VolumeSerialNumber, high, low};
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (::GetFileInformationByHandle(file, &information) == 0) return std::nullopt;
  return FileIdentity{
      information.dwVolumeSerialNumber, 0,
      (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

std::vector<CreationOutlook> lookBeforeCreatingWindows(const std::vector<std::string>& names,
                                                       CreationLookCalls& calls) {
  std::vector<CreationOutlook> outlooks;
  outlooks.reserve(names.size());
  for (const std::string& name : names) outlooks.push_back(lookAt(name, calls));
  return outlooks;
}

}  // namespace dolmer
