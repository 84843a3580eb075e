#include "platform/windows/long_names.h"

#include <optional>
#include <string_view>
#include <utility>

#include "platform/windows/path_buffer.h"
#include "platform/windows/utf.h"
#include "platform/windows/windows_headers.h"
#include "platform/windows/windows_system.h"

namespace dolmer {
namespace {

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kDevicePrefix = L"\\\\.\\";
constexpr std::wstring_view kUncPrefix = L"\\\\";
constexpr std::wstring_view kLongUncPrefix = L"\\\\?\\UNC\\";

bool startsWith(std::wstring_view text, std::wstring_view start) {
  return text.substr(0, start.size()) == start;
}

std::wstring fullPathOf(const std::wstring& wide) {
  DWORD refusal = ERROR_SUCCESS;
  std::optional<std::wstring> full = pathFromSystem(
      [&](wchar_t* path, DWORD size) {
        return ::GetFullPathNameW(wide.c_str(), size, path, nullptr);
      },
      refusal);
  if (!full) throw windowsFailure(refusal);
  return std::move(*full);
}

}  // namespace

LongName longNameOf(const std::string& name) {
  std::optional<std::wstring> wide = utf16FromUtf8(name);
  if (!wide) throw notUtf8Failure();
  // A name already in the system's own form is the user's choice.
  if (startsWith(*wide, kLongPrefix) || startsWith(*wide, kDevicePrefix)) {
    return {std::move(*wide), false};
  }
  std::wstring full = fullPathOf(*wide);
  // The system turns a device name into its device path, "\\.\AUX".
  if (startsWith(full, kDevicePrefix)) return {std::move(full), true};
  if (startsWith(full, kUncPrefix)) {
    return {std::wstring(kLongUncPrefix).append(full, kUncPrefix.size()), false};
  }
  return {std::wstring(kLongPrefix).append(full), false};
}

bool namesAStream(const std::wstring& fullPath) {
  const std::size_t lastSeparator = fullPath.find_last_of(L'\\');
  const std::size_t leaf = lastSeparator == std::wstring::npos ? 0 : lastSeparator + 1;
  return fullPath.find(L':', leaf) != std::wstring::npos;
}

std::wstring folderOf(const std::wstring& fullPath) {
  const std::size_t lastSeparator = fullPath.find_last_of(L'\\');
  if (lastSeparator == std::wstring::npos) return fullPath;
  return fullPath.substr(0, lastSeparator);
}

}  // namespace dolmer
