#include "platform/windows/system_text.h"

#include <memory>

#include "platform/windows/utf.h"
#include "platform/windows/windows_headers.h"

namespace dolmer {
namespace {

// Frees what FormatMessageW allocated.
struct LocalMemoryRelease {
  void operator()(wchar_t* memory) const noexcept { static_cast<void>(::LocalFree(memory)); }
};

}  // namespace

std::string systemTextAsOneLine(std::wstring_view text) {
  std::wstring line;
  line.reserve(text.size());
  bool inBreak = false;
  for (const wchar_t unit : text) {
    const bool isBreak = unit == L'\r' || unit == L'\n';
    if (isBreak && !inBreak) line.push_back(L' ');
    if (!isBreak) line.push_back(unit);
    inBreak = isBreak;
  }
  line.erase(line.find_last_not_of(L' ') + 1);
  return utf8FromUtf16(line);
}

std::string systemErrorText(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  // Without the width mask the text keeps the line breaks of its message
  // definition, and a catch line would come out as two.
  constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                           FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_MAX_WIDTH_MASK;
  constexpr DWORD kUserDefaultLanguage = 0;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument receives the
  // address of the text that FormatMessageW allocates.
  const DWORD length = ::FormatMessageW(kFlags, nullptr, code, kUserDefaultLanguage,
                                        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalMemoryRelease> owned(buffer);
  if (length == 0 || buffer == nullptr) return {};
  return systemTextAsOneLine(std::wstring_view(buffer, length));
}

}  // namespace dolmer
