// System texts in the user's language. Under Wine the user's language
// follows the Unix locale: tests/windows_wine_host_test.py runs this test
// with a German one. Anywhere else it is skipped.
#include "windows_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/windows/system_text.h"
#include "platform/windows/utf.h"

namespace dolmer {
namespace {

struct LocalMemoryRelease {
  void operator()(wchar_t* memory) const noexcept { static_cast<void>(::LocalFree(memory)); }
};

// The system's text for the code in the given language, the way the
// platform layer words it, or "" when the system has none in that language.
std::string textIn(LANGID language, DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                           FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                       nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalMemoryRelease> owned(buffer);
  if (length == 0 || buffer == nullptr) return {};
  return systemTextAsOneLine(std::wstring_view(buffer, length));
}

constexpr LANGID kGerman = MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN);
constexpr LANGID kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// Fails when the texts are asked for in a fixed language rather than in
// the user's: the German text differs from the English one.
TEST(WindowsUserLanguage, SystemTextsAreTheUsersLanguage) {
  if (PRIMARYLANGID(::GetUserDefaultUILanguage()) != LANG_GERMAN) {
    GTEST_SKIP() << "the user's language is not German here";
  }
  int translated = 0;
  for (const DWORD code :
       {DWORD{ERROR_FILE_NOT_FOUND}, DWORD{ERROR_PATH_NOT_FOUND}, DWORD{ERROR_ACCESS_DENIED},
        DWORD{ERROR_SHARING_VIOLATION}, DWORD{ERROR_FILE_TOO_LARGE}}) {
    const std::string german = textIn(kGerman, code);
    if (german.empty() || german == textIn(kEnglish, code)) continue;
    ++translated;
    EXPECT_EQ(systemErrorText(code), german) << code;
  }
  EXPECT_GT(translated, 0) << "the system has no German texts to tell the languages apart";
}

}  // namespace
}  // namespace dolmer
