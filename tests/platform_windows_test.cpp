// The real Windows platform against the real file system, in a folder of
// its own: UTF-8 names and UTF-16 arguments, sharing modes, and the system's
// error texts, which differ from one Windows to the next and are therefore
// taken from the platform itself, never written out here.
#include "windows_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "driver.h"
#include "failure_message.h"
#include "failures.h"
#include "fake_platform.h"
#include "platform.h"
#include "platform_windows.h"

namespace dolmer {
namespace {

using namespace windows_testing;

std::string failureText(const std::string& name, DWORD code) {
  return name + ": " + systemErrorText(code);
}

constexpr const char* kInvalidUtf8Message = "4invalid UTF-8 sequence";
// The error codes the tests expect, as DWORD constants: the system's own
// macros are long literals, which clang-tidy flags inside test macros.
constexpr DWORD kOpened = ERROR_SUCCESS;
constexpr DWORD kFileNotFound = ERROR_FILE_NOT_FOUND;
constexpr DWORD kPathNotFound = ERROR_PATH_NOT_FOUND;
constexpr DWORD kInvalidName = ERROR_INVALID_NAME;
constexpr DWORD kAccessDenied = ERROR_ACCESS_DENIED;
constexpr DWORD kInvalidHandle = ERROR_INVALID_HANDLE;
constexpr DWORD kSharingViolation = ERROR_SHARING_VIOLATION;
constexpr DWORD kFileTooLarge = ERROR_FILE_TOO_LARGE;

// What another program gets when it opens the file, sharing everything it
// can: kOpened, or the error code of the refusal.
DWORD otherOpenerGets(const fs::path& path, DWORD access) {
  const OwnHandle handle = openDirectly(path, access, kShareAll);
  return handle.isOpen() ? kOpened : ::GetLastError();
}
DWORD otherReaderGets(const fs::path& path) { return otherOpenerGets(path, GENERIC_READ); }
DWORD otherWriterGets(const fs::path& path) { return otherOpenerGets(path, GENERIC_WRITE); }

// ---------------------------------------------------------------------------
// UTF-8 and UTF-16

struct ValidTextCase {
  const char* name;
  std::string utf8;
  std::wstring utf16;
};

void PrintTo(const ValidTextCase& row, std::ostream* out) { *out << row.name; }

class ValidText : public ::testing::TestWithParam<ValidTextCase> {};

TEST_P(ValidText, ConvertsBothWaysWithoutLoss) {
  const ValidTextCase& row = GetParam();
  EXPECT_EQ(utf16FromUtf8(row.utf8), row.utf16);
  EXPECT_EQ(utf8FromUtf16(row.utf16), row.utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ValidText,
    ::testing::Values(ValidTextCase{"Empty", "", L""},
                      ValidTextCase{"Ascii", "sample.bin", L"sample.bin"},
                      ValidTextCase{"TwoBytes", utf8(u8"m\u00fcsli"), L"m\u00fcsli"},
                      ValidTextCase{"ThreeBytes", utf8(u8"\u5b57.bin"), L"\u5b57.bin"},
                      ValidTextCase{"SurrogatePairAsFourBytes", utf8(u8"\U0001D11E"),
                                    std::wstring{wchar_t{0xD834}, wchar_t{0xDD1E}}},
                      ValidTextCase{"LargestCodePoint", utf8(u8"\U0010FFFF"),
                                    std::wstring{wchar_t{0xDBFF}, wchar_t{0xDFFF}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct InvalidUtf8Case {
  const char* name;
  std::string bytes;
};

void PrintTo(const InvalidUtf8Case& row, std::ostream* out) { *out << row.name; }

class InvalidUtf8Name : public ::testing::TestWithParam<InvalidUtf8Case> {
 protected:
  Platform& platform = systemPlatform();
};

TEST_P(InvalidUtf8Name, IsRefusedBeforeTheFileSystemIsAsked) {
  const std::string& name = GetParam().bytes;
  EXPECT_EQ(utf16FromUtf8(name), std::nullopt);
  EXPECT_EQ(testing::messageOf<FileException>([&] { platform.entrySize(name); }),
            kInvalidUtf8Message);
  EXPECT_EQ(testing::messageOf<FileException>([&] { platform.openForReading(name); }),
            kInvalidUtf8Message);
  EXPECT_EQ(platform.createForWriting(name + "01.m"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, InvalidUtf8Name,
    ::testing::Values(InvalidUtf8Case{"StrayContinuationByte", "x\x80.bin"},
                      InvalidUtf8Case{"LeadByteWithoutContinuation", "x\xc3.bin"},
                      InvalidUtf8Case{"TruncatedAtTheEnd", "x\xe5\xad"},
                      InvalidUtf8Case{"OverlongSlash", "x\xc0\xaf.bin"},
                      InvalidUtf8Case{"EncodedHighSurrogate", "x\xed\xa0\x80.bin"},
                      InvalidUtf8Case{"EncodedLowSurrogate", "x\xed\xbf\xbf.bin"},
                      InvalidUtf8Case{"BeyondU10FFFF", "x\xf4\x90\x80\x80.bin"},
                      InvalidUtf8Case{"ByteFF", "\xff"}),
    [](const auto& info) { return std::string(info.param.name); });

struct LoneSurrogateCase {
  const char* name;
  std::wstring utf16;
  std::string bytes;
};

void PrintTo(const LoneSurrogateCase& row, std::ostream* out) { *out << row.name; }

class LoneSurrogate : public ::testing::TestWithParam<LoneSurrogateCase> {};

// A surrogate without its partner keeps a form of its own, one that no
// conversion back accepts: mapping it to U+FFFD would make the argument name
// some other file.
TEST_P(LoneSurrogate, BecomesItsThreeByteFormWhichDoesNotConvertBack) {
  const LoneSurrogateCase& row = GetParam();
  EXPECT_EQ(utf8FromUtf16(row.utf16), row.bytes);
  EXPECT_EQ(utf16FromUtf8(row.bytes), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LoneSurrogate,
    ::testing::Values(
        LoneSurrogateCase{"HighBetweenLetters", std::wstring{L'a', wchar_t{0xD800}, L'b'},
                          "a\xed\xa0\x80"
                          "b"},
        LoneSurrogateCase{"HighAtTheEnd", std::wstring{L'x', wchar_t{0xDBFF}}, "x\xed\xaf\xbf"},
        LoneSurrogateCase{"LowAlone", std::wstring{wchar_t{0xDC00}}, "\xed\xb0\x80"},
        LoneSurrogateCase{"LowBeforeHigh", std::wstring{wchar_t{0xDC00}, wchar_t{0xD800}},
                          "\xed\xb0\x80\xed\xa0\x80"},
        LoneSurrogateCase{"HighBeforeAPair",
                          std::wstring{wchar_t{0xD800}, wchar_t{0xD834}, wchar_t{0xDD1E}},
                          "\xed\xa0\x80\xf0\x9d\x84\x9e"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The argument list through the driver

class WindowsArguments : public ::testing::Test {
 protected:
  ScratchFolder folder{"arguments"};
  std::vector<std::string> events;
  testing::FakeConsole console{events};
};

TEST_F(WindowsArguments, EachArgumentBecomesItsUtf8Text) {
  const std::wstring lone{L'x', wchar_t{0xD800}};
  const std::array<const wchar_t*, 4> argv = {L"dolmer.exe", L"m\u00fcsli.bin",
                                              L"\u5b57 \u5b57.bin", lone.c_str()};
  EXPECT_EQ(argumentsFromUtf16(static_cast<int>(argv.size()), argv.data()),
            (std::vector<std::string>{"dolmer.exe", utf8(u8"m\u00fcsli.bin"),
                                      utf8(u8"\u5b57 \u5b57.bin"), "x\xed\xa0\x80"}));
  EXPECT_TRUE(argumentsFromUtf16(0, argv.data()).empty());
}

// Next to the lone surrogate's name lies the file its U+FFFD replacement
// would name: it must stay unread and uncut.
TEST_F(WindowsArguments, LoneSurrogateFailsAtTheSizeQueryAndTheNextArgumentIsTaken) {
  folder.put(utf8(u8"\ufffd.bin"), readFile(DOLMER_SAMPLE));
  const std::wstring lone =
      (folder.path() / std::wstring{wchar_t{0xD800}, L'.', L'b', L'i', L'n'}).wstring();
  const std::wstring missing = (folder / "missing.bin").wstring();
  const std::array<const wchar_t*, 3> argv = {L"dolmer.exe", lone.c_str(), missing.c_str()};

  const int status = runProgram(argumentsFromUtf16(static_cast<int>(argv.size()), argv.data()),
                                systemPlatform(), console);

  EXPECT_EQ(status, 0);
  EXPECT_EQ(console.out, (std::vector<std::string>{
                             std::string("catch ") + kInvalidUtf8Message,
                             "catch " + failureText(folder.name("missing.bin"), kFileNotFound)}));
  EXPECT_TRUE(console.err.empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

// ---------------------------------------------------------------------------
// Containers

class WindowsPlatformTest : public ::testing::Test {
 protected:
  ScratchFolder folder{"platform"};
  Platform& platform = systemPlatform();
};

TEST_F(WindowsPlatformTest, EntrySizeReadsTheDirectoryEntryOfExactlyThatName) {
  folder.put("x.bin", std::string(123, 'x'));
  folder.put(utf8(u8"gr\u00fcn\u5b57.bin"), std::string(77, 'g'));
  fs::create_directory(folder / "d");
  EXPECT_EQ(platform.entrySize(folder.name("x.bin")), 123u);
  EXPECT_EQ(platform.entrySize(folder.name(utf8(u8"gr\u00fcn\u5b57.bin"))), 77u);
  EXPECT_EQ(platform.entrySize(folder.name("d")), 0u);

  // Wildcards are not a pattern: x.bin matches x*.bin, and still the name
  // is refused rather than given x.bin's size.
  const std::string pattern = folder.name("x*.bin");
  EXPECT_EQ(testing::messageOf<FileException>([&] { platform.entrySize(pattern); }),
            failureText(pattern, kInvalidName));
  const std::string missing = folder.name("missing.bin");
  EXPECT_EQ(testing::messageOf<FileException>([&] { platform.entrySize(missing); }),
            failureText(missing, kFileNotFound));
  const std::string inMissingFolder = folder.name("nowhere/x.bin");
  EXPECT_EQ(testing::messageOf<FileException>([&] { platform.entrySize(inMissingFolder); }),
            failureText(inMissingFolder, kPathNotFound));
}

// An open would be refused here; the size query does not open the file.
TEST_F(WindowsPlatformTest, EntrySizeOfAFileHeldWithoutSharing) {
  folder.put("held.bin", std::string(99, 'h'));
  const OwnHandle held = openDirectly(folder / "held.bin", GENERIC_READ | GENERIC_WRITE, 0);
  ASSERT_TRUE(held.isOpen());
  EXPECT_EQ(platform.entrySize(folder.name("held.bin")), 99u);
}

TEST_F(WindowsPlatformTest, ReadsAnOpenFileToItsEnd) {
  folder.put(utf8(u8"\u5b57.bin"), "0123456789");
  const std::string name = folder.name(utf8(u8"\u5b57.bin"));
  const FileHandle file = platform.openForReading(name);
  EXPECT_EQ(platform.sizeOfOpenFile(file, name), 10u);
  std::array<std::byte, 16> bytes{};
  EXPECT_EQ(platform.readSome(file, bytes.data(), 4, name), 4u);
  EXPECT_EQ(platform.readSome(file, bytes.data() + 4, bytes.size() - 4, name), 6u);
  EXPECT_EQ(platform.readSome(file, bytes.data(), bytes.size(), name), 0u);
  platform.closeReading(file, name);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), 10), "0123456789");
}

TEST_F(WindowsPlatformTest, WhileAContainerIsReadOthersMayReadButNotWrite) {
  folder.put("c.bin", "container");
  const FileHandle file = platform.openForReading(folder.name("c.bin"));
  EXPECT_EQ(otherReaderGets(folder / "c.bin"), kOpened);
  EXPECT_EQ(otherWriterGets(folder / "c.bin"), kSharingViolation);
  platform.closeReading(file, "c.bin");
  EXPECT_EQ(otherWriterGets(folder / "c.bin"), kOpened);
}

TEST_F(WindowsPlatformTest, ContainerHeldOpenForWritingIsRefusedWithASharingViolation) {
  folder.put("c.bin", std::string(100, 'c'));
  const OwnHandle writer =
      openDirectly(folder / "c.bin", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(writer.isOpen());
  const std::string name = folder.name("c.bin");
  EXPECT_EQ(testing::messageOf<FileException>([&] { readWhole(platform, name); }),
            failureText(name, kSharingViolation));
}

TEST_F(WindowsPlatformTest, OpeningIsRefusedForAMissingFileAndADirectory) {
  fs::create_directory(folder / "d");
  const std::string directory = folder.name("d");
  EXPECT_EQ(testing::messageOf<FileException>([&] { platform.openForReading(directory); }),
            failureText(directory, kAccessDenied));
  const std::string missing = folder.name("missing.bin");
  EXPECT_EQ(testing::messageOf<FileException>([&] { platform.openForReading(missing); }),
            failureText(missing, kFileNotFound));
}

// Nothing opens a handle between the two closes, so the value names nothing.
TEST_F(WindowsPlatformTest, ClosingAHandleThatIsGoneIsAFailure) {
  folder.put("c.bin", "c");
  const FileHandle file = platform.openForReading(folder.name("c.bin"));
  ASSERT_NE(::CloseHandle(handleOf(file)), 0);
  EXPECT_EQ(testing::messageOf<FileException>([&] { platform.closeReading(file, "c.bin"); }),
            failureText("c.bin", kInvalidHandle));
}

TEST_F(WindowsPlatformTest, FilesAreNotInheritedByChildren) {
  folder.put("c.bin", "c");
  const FileHandle container = platform.openForReading(folder.name("c.bin"));
  const std::optional<FileHandle> piece = platform.createForWriting(folder.name("c01.m"));
  ASSERT_TRUE(piece.has_value());
  for (const FileHandle file : {container, *piece}) {
    DWORD flags = 0;
    ASSERT_NE(::GetHandleInformation(handleOf(file), &flags), 0);
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
  }
  platform.closeReading(container, "c.bin");
  platform.closeWriting(*piece);
}

TEST_F(WindowsPlatformTest, BufferIsRefusedWhenTooLarge) {
  std::byte* small = platform.allocateBuffer(64);
  ASSERT_NE(small, nullptr);
  platform.releaseBuffer(small, 64);
  EXPECT_EQ(platform.allocateBuffer(std::numeric_limits<std::size_t>::max() / 2), nullptr);
}

// ---------------------------------------------------------------------------
// Piece files

TEST_F(WindowsPlatformTest, CreationEmptiesAnExistingFileAndKeepsTheNameBeyondAscii) {
  const std::string pieceName = utf8(u8"gr\u00fcn\u5b5701.m");
  folder.put(pieceName, "old contents, longer than the new");
  const std::optional<FileHandle> piece = platform.createForWriting(folder.name(pieceName));
  ASSERT_TRUE(piece.has_value());
  const std::string bytes = "new";
  EXPECT_EQ(platform.writeSome(*piece, reinterpret_cast<const std::byte*>(bytes.data()), 3), 3u);
  platform.closeWriting(*piece);
  EXPECT_EQ(readFile(folder / pieceName), "new");
}

TEST_F(WindowsPlatformTest, APieceFileBeingWrittenRefusesEveryOtherOpener) {
  const std::string name = folder.name("x01.m");
  const std::optional<FileHandle> piece = platform.createForWriting(name);
  ASSERT_TRUE(piece.has_value());
  EXPECT_EQ(platform.createForWriting(name), std::nullopt);
  EXPECT_EQ(otherReaderGets(folder / "x01.m"), kSharingViolation);
  platform.closeWriting(*piece);

  const std::optional<FileHandle> again = platform.createForWriting(name);
  EXPECT_TRUE(again.has_value());
  if (again) platform.closeWriting(*again);
}

TEST_F(WindowsPlatformTest, CreationIsRefusedWhereItCannotBe) {
  fs::create_directory(folder / "d");
  folder.put("held01.m", "held");
  const OwnHandle reader = openDirectly(folder / "held01.m", GENERIC_READ, FILE_SHARE_READ);
  ASSERT_TRUE(reader.isOpen());
  for (const char* name : {"d", "nowhere/x01.m", "held01.m", "x*01.m"}) {
    EXPECT_EQ(platform.createForWriting(folder.name(name)), std::nullopt) << name;
  }
  EXPECT_EQ(readFile(folder / "held01.m"), "held");
}

TEST_F(WindowsPlatformTest, AWriteThatTheSystemRefusesReportsNothingWritten) {
  folder.put("c.bin", "c");
  const FileHandle readOnly = platform.openForReading(folder.name("c.bin"));
  const std::byte byte{1};
  EXPECT_EQ(platform.writeSome(readOnly, &byte, 1), 0u);
  platform.closeReading(readOnly, "c.bin");
  EXPECT_EQ(readFile(folder / "c.bin"), "c");
}

// ---------------------------------------------------------------------------
// System texts

TEST(WindowsSystemText, IsTheSystemsOwnTextWithoutItsLineEnd) {
  for (const DWORD code : {kFileNotFound, kPathNotFound, kAccessDenied, kInvalidHandle,
                           kSharingViolation, kInvalidName}) {
    const std::string text = systemErrorText(code);
    ASSERT_FALSE(text.empty()) << code;
    EXPECT_NE(text.back(), '\n') << code;
    EXPECT_NE(text.back(), '\r') << code;
    EXPECT_NE(text.back(), ' ') << code;
    EXPECT_TRUE(utf16FromUtf8(text).has_value()) << code;
  }
  const std::string fileNotFound = systemErrorText(kFileNotFound);
  EXPECT_NE(fileNotFound, systemErrorText(kPathNotFound));
}

TEST(WindowsSystemText, IsEmptyForACodeTheSystemDoesNotKnow) {
  constexpr DWORD kApplicationDefined = 0x20000000;  // the bit the system leaves to programs
  EXPECT_EQ(systemErrorText(kApplicationDefined | 0xFFFF), "");
}

TEST(WindowsSystemText, FileTooLargeIsTheTextOfItsCode) {
  const std::string fileTooLarge = systemErrorText(kFileTooLarge);
  EXPECT_EQ(systemPlatform().fileTooLargeText(), fileTooLarge);
}

}  // namespace
}  // namespace dolmer
