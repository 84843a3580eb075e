// The console path of the Windows console, which needs standard output and
// standard error on a console: tests/windows_wine_host_test.py runs these
// tests on a pseudo-terminal, where Wine gives the program one. Anywhere
// else, standard output is a pipe and they are skipped.
#include "windows_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "core/platform.h"

namespace dolmer {
namespace {

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) != 0;
}

// The characters of the line the cursor has just left, which began at the
// start of a row and may have wrapped over several.
std::wstring lineAboveTheCursor(HANDLE console, std::size_t length) {
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  if (::GetConsoleScreenBufferInfo(console, &screen) == 0 || screen.dwSize.X <= 0) return {};
  const auto width = static_cast<std::size_t>(screen.dwSize.X);
  const auto rows = static_cast<SHORT>((length + width - 1) / width);
  if (screen.dwCursorPosition.Y < rows) return {};
  std::wstring line(length, L'\0');
  DWORD read = 0;
  const COORD start{0, static_cast<SHORT>(screen.dwCursorPosition.Y - rows)};
  if (::ReadConsoleOutputCharacterW(console, line.data(), static_cast<DWORD>(length), start,
                                    &read) == 0) {
    return {};
  }
  line.resize(read);
  return line;
}

// Letters from three code pages: no one console code page but UTF-8 shows
// them all.
constexpr std::string_view kLineUtf8 = "m\xc3\xbcsli\xce\xa9\xc5\x82.bin";
constexpr std::wstring_view kLineUtf16 = L"m\u00fcsli\u03a9\u0142.bin";

class WindowsConsoleOnAConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!isConsole(::GetStdHandle(STD_OUTPUT_HANDLE)) ||
        !isConsole(::GetStdHandle(STD_ERROR_HANDLE))) {
      GTEST_SKIP() << "standard output and standard error are no console here";
    }
    // What the test framework printed is on the console before the line.
    static_cast<void>(std::fflush(stdout));
  }
  Console& console = systemConsole();
};

TEST_F(WindowsConsoleOnAConsole, ALineShowsItsCharactersAndLeavesTheCodePageAlone) {
  const UINT codePage = ::GetConsoleOutputCP();
  console.writeLine(kLineUtf8);
  EXPECT_EQ(lineAboveTheCursor(::GetStdHandle(STD_OUTPUT_HANDLE), kLineUtf16.size()), kLineUtf16);
  EXPECT_EQ(::GetConsoleOutputCP(), codePage);
}

TEST_F(WindowsConsoleOnAConsole, AnErrorLineJoinsItsPartsAndLeavesTheCodePageAlone) {
  const UINT codePage = ::GetConsoleOutputCP();
  console.writeErrorLine("Error: ", kLineUtf8);
  const std::wstring expected = L"Error: " + std::wstring(kLineUtf16);
  EXPECT_EQ(lineAboveTheCursor(::GetStdHandle(STD_ERROR_HANDLE), expected.size()), expected);
  EXPECT_EQ(::GetConsoleOutputCP(), codePage);
}

// Longer than the buffer a line is gathered in, and made of characters of
// one, two and three UTF-8 bytes, so that its pieces end inside each.
TEST_F(WindowsConsoleOnAConsole, ALineLongerThanItsBufferComesOutWhole) {
  std::string utf8;
  std::wstring utf16;
  for (int i = 0; i < 700; ++i) {
    const int kind = i % 3;
    utf8 += kind == 0 ? "a" : kind == 1 ? "\xc3\xbc" : "\xce\xa9";
    utf16 += kind == 0 ? L'a' : kind == 1 ? L'\u00fc' : L'\u03a9';
  }
  console.writeLine(utf8);
  EXPECT_EQ(lineAboveTheCursor(::GetStdHandle(STD_OUTPUT_HANDLE), utf16.size()), utf16);
}

// A progress text goes back to the start of its row with "\r" and is
// written over, no line end after it: the cursor stays on the row, right
// after the last text.
TEST_F(WindowsConsoleOnAConsole, ATextRewrittenInPlaceStaysOnItsRow) {
  EXPECT_TRUE(console.errorIsTerminal());
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  console.writeErrorText("\r 12% m\xc3\xbcsli");
  CONSOLE_SCREEN_BUFFER_INFO before{};
  ASSERT_NE(::GetConsoleScreenBufferInfo(error, &before), 0);
  console.writeErrorText("\r 99% \xce\xa9");
  CONSOLE_SCREEN_BUFFER_INFO after{};
  ASSERT_NE(::GetConsoleScreenBufferInfo(error, &after), 0);
  EXPECT_EQ(after.dwCursorPosition.Y, before.dwCursorPosition.Y);
  EXPECT_EQ(after.dwCursorPosition.X, 6);
  std::wstring row(10, L'\0');
  DWORD read = 0;
  ASSERT_NE(::ReadConsoleOutputCharacterW(error, row.data(), static_cast<DWORD>(row.size()),
                                          COORD{0, after.dwCursorPosition.Y}, &read),
            0);
  EXPECT_EQ(row, L" 99% \u03a9\u00fcsli");
  console.writeErrorLine("", "");
}

}  // namespace
}  // namespace dolmer
