// The real Windows platform against the real file system, in a folder of
// its own: UTF-8 names and UTF-16 arguments, sharing modes, and the system's
// error texts, which differ from one Windows to the next and are therefore
// taken from the platform itself, never written out here.
#include "windows_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/failures.h"
#include "core/platform.h"
#include "core/system_failure.h"
#include "dolmer/extraction.h"
#include "failure_message.h"
#include "fake_platform.h"
#include "platform/windows/file_calls.h"
#include "platform/windows/files_windows.h"
#include "platform/windows/links_windows.h"
#include "platform/windows/system_text.h"
#include "platform/windows/temporary_file_windows.h"
#include "platform/windows/utf.h"
#include "platform/windows/wide_arguments.h"
#include "platform/windows/windows_system.h"
#include "raised_failure.h"
#include "recording_file_calls.h"
#include "row_name.h"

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
constexpr DWORD kLockViolation = ERROR_LOCK_VIOLATION;
constexpr DWORD kRead = GENERIC_READ;
constexpr DWORD kWrite = GENERIC_WRITE;
constexpr DWORD kReadAndWrite = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kFileTooLarge = ERROR_FILE_TOO_LARGE;
constexpr DWORD kDiskFull = ERROR_DISK_FULL;
constexpr DWORD kHandleDiskFull = ERROR_HANDLE_DISK_FULL;
constexpr DWORD kWriteProtect = ERROR_WRITE_PROTECT;
constexpr DWORD kFilenameExcedRange = ERROR_FILENAME_EXCED_RANGE;
constexpr DWORD kBadPathname = ERROR_BAD_PATHNAME;
constexpr DWORD kNoUnicodeTranslation = ERROR_NO_UNICODE_TRANSLATION;
constexpr DWORD kNotSupported = ERROR_NOT_SUPPORTED;
constexpr DWORD kInvalidParameter = ERROR_INVALID_PARAMETER;
constexpr DWORD kDirectoryName = ERROR_DIRECTORY;

// What another program gets when it opens the file, sharing everything it
// can: kOpened, or the error code of the refusal.
DWORD otherOpenerGets(const fs::path& path, DWORD access) {
  const OwnedHandle handle = openDirectly(path, access, kShareAll);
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
    testing::rowName);

struct InvalidUtf8Case {
  const char* name;
  std::string bytes;
};

void PrintTo(const InvalidUtf8Case& row, std::ostream* out) { *out << row.name; }

class InvalidUtf8Name : public ::testing::TestWithParam<InvalidUtf8Case> {
 protected:
  Platform& platform = systemPlatform();
};

// The name is refused before the file system is asked, by a failure about
// no file: its text is the whole line, with no name in front.
TEST_P(InvalidUtf8Name, IsRefusedFirst) {
  const std::string& name = GetParam().bytes;
  EXPECT_EQ(utf16FromUtf8(name), std::nullopt);
  const Raised notUtf8{FailureKind::kBadName, kInvalidUtf8Message};
  EXPECT_EQ(raisedAbout(name, [&] { platform.querySize(name); }), notUtf8);
  EXPECT_EQ(raisedAbout(name, [&] { platform.openForReading(name, {}); }), notUtf8);
  EXPECT_EQ(raisedAbout(name, [&] { platform.openForReading(name, kPieceReading); }), notUtf8);
  EXPECT_EQ(raisedAbout(name, [&] { platform.lookAtName(name, {.place = true}); }), notUtf8);
  const std::string piece = name + "01.m";
  EXPECT_EQ(raisedAbout(piece, [&] { platform.createForWriting(piece, {}); }), notUtf8);
  try {
    platform.querySize(name);
    ADD_FAILURE() << "no failure";
  } catch (const SystemFailure& failure) {
    EXPECT_TRUE(failure.aboutNoFile());
    EXPECT_EQ(failure.code(), kNoUnicodeTranslation);
    EXPECT_EQ(fileFailure(name, failure).name(), "");
  }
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
    testing::rowName);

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
TEST_P(LoneSurrogate, KeepsAFormThatDoesNotConvertBack) {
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
    testing::rowName);

// ---------------------------------------------------------------------------
// The argument list through runProgram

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

  const int status = runProgram(WideArguments(static_cast<int>(argv.size()), argv.data()),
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

// Where the file lies: its volume and its number on that volume. Opened
// for no data access, which no sharing mode refuses.
struct FileIdentity {
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identityOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (::GetFileType(handle) != FILE_TYPE_DISK ||
      ::GetFileInformationByHandle(handle, &information) == 0) {
    return std::nullopt;
  }
  return FileIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh,
                      information.nFileIndexLow};
}

// The handle this process holds open on the file at path, found among the
// handle values in use, or nullptr: the platform keeps its handles to
// itself, and the test must not hold one of its own on the file.
HANDLE handleOpenOn(const fs::path& path) {
  std::optional<FileIdentity> wanted;
  {
    const OwnedHandle probe(::CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (probe.isOpen()) wanted = identityOf(probe.get());
  }
  if (!wanted) return nullptr;
  constexpr std::uintptr_t kHandleStep = 4;
  constexpr std::uintptr_t kLastHandleTried = 0x10000;
  for (std::uintptr_t value = kHandleStep; value <= kLastHandleTried; value += kHandleStep) {
    const auto handle = reinterpret_cast<HANDLE>(value);  // NOLINT(performance-no-int-to-ptr)
    if (identityOf(handle) == wanted) return handle;
  }
  return nullptr;
}

TEST_F(WindowsPlatformTest, QuerySizeReadsTheDirectoryEntryOfExactlyThatName) {
  folder.put("x.bin", std::string(123, 'x'));
  folder.put(utf8(u8"gr\u00fcn\u5b57.bin"), std::string(77, 'g'));
  fs::create_directory(folder / "d");
  EXPECT_EQ(platform.querySize(folder.name("x.bin")), 123u);
  EXPECT_EQ(platform.querySize(folder.name(utf8(u8"gr\u00fcn\u5b57.bin"))), 77u);
  EXPECT_EQ(platform.querySize(folder.name("d")), 0u);

  // Wildcards are not a pattern: x.bin matches x*.bin, and still the name
  // is refused rather than given x.bin's size.
  const std::string pattern = folder.name("x*.bin");
  EXPECT_EQ(raisedAbout(pattern, [&] { platform.querySize(pattern); }),
            (Raised{FailureKind::kBadName, failureText(pattern, kInvalidName)}));
  const std::string missing = folder.name("missing.bin");
  EXPECT_EQ(raisedAbout(missing, [&] { platform.querySize(missing); }),
            (Raised{FailureKind::kMissing, failureText(missing, kFileNotFound)}));
  const std::string inMissingFolder = folder.name("nowhere/x.bin");
  EXPECT_EQ(raisedAbout(inMissingFolder, [&] { platform.querySize(inMissingFolder); }),
            (Raised{FailureKind::kMissing, failureText(inMissingFolder, kPathNotFound)}));
}

// An open would be refused here; the size query does not open the file.
TEST_F(WindowsPlatformTest, QuerySizeOfAFileHeldWithoutSharing) {
  folder.put("held.bin", std::string(99, 'h'));
  const OwnedHandle held = openDirectly(folder / "held.bin", GENERIC_READ | GENERIC_WRITE, 0);
  ASSERT_TRUE(held.isOpen());
  EXPECT_EQ(platform.querySize(folder.name("held.bin")), 99u);
}

TEST_F(WindowsPlatformTest, ReadsAnOpenFileToItsEnd) {
  folder.put(utf8(u8"\u5b57.bin"), "0123456789");
  const std::unique_ptr<ReadableFile> file =
      platform.openForReading(folder.name(utf8(u8"\u5b57.bin")), {});
  EXPECT_EQ(file->size(), 10u);
  std::array<std::byte, 16> bytes{};
  EXPECT_EQ(file->read(std::span(bytes).first(4)), 4u);
  EXPECT_EQ(file->read(std::span(bytes).subspan(4)), 6u);
  EXPECT_EQ(file->read(bytes), 0u);
  file->close();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), 10), "0123456789");
}

TEST_F(WindowsPlatformTest, WhileAContainerIsReadOthersMayReadButNotWrite) {
  folder.put("c.bin", "container");
  const std::unique_ptr<ReadableFile> file = platform.openForReading(folder.name("c.bin"), {});
  EXPECT_EQ(otherReaderGets(folder / "c.bin"), kOpened);
  EXPECT_EQ(otherWriterGets(folder / "c.bin"), kSharingViolation);
  file->close();
  EXPECT_EQ(otherWriterGets(folder / "c.bin"), kOpened);
}

TEST_F(WindowsPlatformTest, ContainerHeldOpenForWritingIsRefusedWithASharingViolation) {
  folder.put("c.bin", std::string(100, 'c'));
  const OwnedHandle writer =
      openDirectly(folder / "c.bin", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(writer.isOpen());
  const std::string name = folder.name("c.bin");
  EXPECT_EQ(testing::messageOf<FileException>([&] { readWhole(platform, name); }),
            failureText(name, kSharingViolation));
}

// ---------------------------------------------------------------------------
// dolmer-list's looks and the access time

constexpr std::uint64_t kKeepTheTime = ~std::uint64_t{0};

// What a look asked of the system and what it read.
struct Look {
  std::vector<std::string> calls;  // "create ACCESS", "setTime VALUE", with " failed"
  std::string read;                // the bytes read, or the failure
};

Look lookAt(const std::string& name, RecordingFileCalls& calls) {
  Look look;
  try {
    const std::unique_ptr<ReadableFile> file = openWindowsFile(name, kLooking, calls);
    std::string seen(16, '\0');
    seen.resize(file->read(std::as_writable_bytes(std::span(seen))));
    look.read = seen;
  } catch (const SystemFailure& failure) {
    look.read = fileFailure(name, failure).message();
  }
  for (const RecordedCall& call : calls.calls()) {
    if (call.call != "create" && call.call != "setTime") continue;
    look.calls.push_back(call.call + " " +
                         std::to_string(call.call == "create" ? call.access : call.value) +
                         (call.succeeded ? "" : " failed"));
  }
  return look;
}

// The calls of a look as lookAt names them.
std::string lookWithTime() {
  return "create " + std::to_string(static_cast<DWORD>(GENERIC_READ | FILE_WRITE_ATTRIBUTES));
}
std::string lookReadOnly() { return "create " + std::to_string(kRead); }
std::string keepTime() { return "setTime " + std::to_string(kKeepTheTime); }

// Right after the open, before anything is read, the access time is told
// to stay: SetFileTime with all ones in both halves of it, and nothing else.
TEST_F(WindowsPlatformTest, ALookAsksTheAccessTimeToStayBeforeItReads) {
  folder.put("c.bin", "container");
  const auto accessTime = [&] {
    const OwnedHandle file = openDirectly(folder / "c.bin", FILE_READ_ATTRIBUTES, kShareAll);
    FILE_BASIC_INFO basic{};
    EXPECT_NE(::GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic), 0);
    return basic.LastAccessTime.QuadPart;
  };
  const std::int64_t before = accessTime();
  RecordingFileCalls calls;
  const Look look = lookAt(folder.name("c.bin"), calls);
  EXPECT_EQ(look.calls, (std::vector<std::string>{lookWithTime(), keepTime()}));
  EXPECT_EQ(look.read, "container");
  // All ones is a request, never a time the file is given; where the
  // system moves the time anyway (Wine), it moves it to now.
  const std::int64_t after = accessTime();
  constexpr std::int64_t kOneDay = 24LL * 3600 * 10'000'000;
  EXPECT_GE(after, before);
  EXPECT_LT(after, before + kOneDay);
  const std::unique_ptr<ReadableFile> open = openWindowsFile(folder.name("c.bin"), kLooking, calls);
  EXPECT_EQ(otherReaderGets(folder / "c.bin"), kOpened);
  EXPECT_EQ(otherWriterGets(folder / "c.bin"), kSharingViolation);
}

struct LookCase {
  const char* name;
  std::vector<DWORD> createRefusals;
  DWORD timeRefusal;
  std::vector<std::string> calls;
  DWORD failure;  // kOpened where the file is read
};

void PrintTo(const LookCase& row, std::ostream* out) { *out << row.name; }

class LookFallback : public ::testing::TestWithParam<LookCase> {
 protected:
  ScratchFolder folder{"look"};
};

// Where the right to write attributes is refused, the file is opened for
// reading alone; a refused time is no failure.
TEST_P(LookFallback, ReadsTheFileWhereTheTimeCannotBeKept) {
  const LookCase& row = GetParam();
  folder.put("c.bin", "container");
  const std::string name = folder.name("c.bin");
  RecordingFileCalls calls;
  for (const DWORD refusal : row.createRefusals) calls.refuse("create", {refusal});
  calls.refuse("setTime", {row.timeRefusal});
  const Look look = lookAt(name, calls);
  EXPECT_EQ(look.calls, row.calls);
  EXPECT_EQ(look.read, row.failure == kOpened ? "container" : failureText(name, row.failure));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LookFallback,
    ::testing::Values(
        LookCase{"AttributesRefused",
                 {kAccessDenied},
                 kOpened,
                 {lookWithTime() + " failed", lookReadOnly()},
                 kOpened},
        LookCase{
            "TimeRefused", {}, kAccessDenied, {lookWithTime(), keepTime() + " failed"}, kOpened},
        LookCase{"BothOpensRefused",
                 {kAccessDenied, kSharingViolation},
                 kOpened,
                 {lookWithTime() + " failed", lookReadOnly() + " failed"},
                 kSharingViolation}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// dolmer-pack's pieces held by another program

// The waits between dolmer-pack's attempts to open a piece, recorded and
// never slept.
std::vector<unsigned> waitsOf(const RecordingFileCalls& calls) {
  std::vector<unsigned> waits;
  for (const RecordedCall& call : calls.only({"wait"})) {
    waits.push_back(static_cast<unsigned>(call.value));
  }
  return waits;
}

// A piece another program holds without sharing reading (an indexer, a
// preview, a scanner) is tried again with the waits of the replace, then
// fails with the system's text; dolmer's own open is tried once.
TEST_F(WindowsPlatformTest, APieceHeldWithoutSharingIsTriedAgainThenRefused) {
  folder.put("c01.m", "piece");
  const OwnedHandle held = openDirectly(folder / "c01.m", GENERIC_READ | GENERIC_WRITE, 0);
  ASSERT_TRUE(held.isOpen());
  const std::string name = folder.name("c01.m");
  RecordingFileCalls calls;
  const Raised inUse{FailureKind::kInUse, failureText(name, kSharingViolation)};
  EXPECT_EQ(raisedAbout(name, [&] { openWindowsFile(name, kPieceReading, calls); }), inUse);
  EXPECT_EQ(waitsOf(calls), std::vector<unsigned>(kReplaceWaits.begin(), kReplaceWaits.end()));
  EXPECT_EQ(calls.only({"create"}).size(), kReplaceWaits.size() + 1);
  EXPECT_EQ(raisedAbout(name, [&] { platform.openForReading(name, {}); }), inUse);
}

struct PieceOpenCase {
  const char* name;
  std::vector<DWORD> refusals;
  std::vector<unsigned> waits;
  DWORD failure;  // kOpened where the piece is opened in the end
};

void PrintTo(const PieceOpenCase& row, std::ostream* out) { *out << row.name; }

class PieceOpen : public ::testing::TestWithParam<PieceOpenCase> {
 protected:
  ScratchFolder folder{"piece-open"};
};

// Sharing and lock violations are waited on; any other refusal fails at
// once, and a piece freed meanwhile is read whole.
TEST_P(PieceOpen, WaitsOnlyForAPieceInUse) {
  const PieceOpenCase& row = GetParam();
  folder.put("c01.m", "piece");
  const std::string name = folder.name("c01.m");
  RecordingFileCalls calls;
  for (const DWORD refusal : row.refusals) calls.refuse("create", {refusal});
  std::string failure;
  std::string seen(5, '\0');
  try {
    const std::unique_ptr<ReadableFile> file = openWindowsFile(name, kPieceReading, calls);
    EXPECT_EQ(file->read(std::as_writable_bytes(std::span(seen))), 5U);
  } catch (const SystemFailure& caught) {
    failure = fileFailure(name, caught).message();
  }
  EXPECT_EQ(failure, row.failure == kOpened ? "" : failureText(name, row.failure));
  if (row.failure == kOpened) {
    EXPECT_EQ(seen, "piece");
  }
  EXPECT_EQ(waitsOf(calls), row.waits);
  for (const RecordedCall& call : calls.only({"create"})) {
    EXPECT_EQ(call.access, kRead);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PieceOpen,
    ::testing::Values(
        PieceOpenCase{
            "FreedAfterTwoWaits", {kSharingViolation, kSharingViolation}, {50, 100}, kOpened},
        PieceOpenCase{"LockViolation", {kLockViolation}, {50}, kOpened},
        PieceOpenCase{"SharingThenLock", {kSharingViolation, kLockViolation}, {50, 100}, kOpened},
        PieceOpenCase{"AccessDeniedAtOnce", {kAccessDenied}, {}, kAccessDenied},
        PieceOpenCase{"MissingAtOnce", {kFileNotFound}, {}, kFileNotFound},
        PieceOpenCase{"InUseThenDenied", {kSharingViolation, kAccessDenied}, {50}, kAccessDenied}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowsPlatformTest, OpeningIsRefusedForAMissingFileAndADirectory) {
  fs::create_directory(folder / "d");
  const std::string directory = folder.name("d");
  EXPECT_EQ(raisedAbout(directory, [&] { platform.openForReading(directory, {}); }),
            (Raised{FailureKind::kRefused, failureText(directory, kAccessDenied)}));
  const std::string missing = folder.name("missing.bin");
  EXPECT_EQ(raisedAbout(missing, [&] { platform.openForReading(missing, {}); }),
            (Raised{FailureKind::kMissing, failureText(missing, kFileNotFound)}));
}

// Nothing opens a handle between the two closes, so the value names nothing.
TEST_F(WindowsPlatformTest, ClosingAHandleThatIsGoneIsAFailure) {
  folder.put("c.bin", "c");
  const std::string name = folder.name("c.bin");
  const std::unique_ptr<ReadableFile> file = platform.openForReading(name, {});
  const HANDLE handle = handleOpenOn(folder / "c.bin");
  ASSERT_NE(handle, nullptr);
  ASSERT_NE(::CloseHandle(handle), 0);
  EXPECT_EQ(raisedAbout(name, [&] { file->close(); }),
            (Raised{FailureKind::kOther, failureText(name, kInvalidHandle)}));
}

TEST_F(WindowsPlatformTest, FilesAreNotInheritedByChildren) {
  folder.put("c.bin", "c");
  const std::unique_ptr<ReadableFile> container = platform.openForReading(folder.name("c.bin"), {});
  const std::unique_ptr<WritableFile> piece = platform.createForWriting(folder.name("c01.m"), {});
  ASSERT_NE(piece, nullptr);
  for (const char* name : {"c.bin", "c01.m"}) {
    const HANDLE handle = handleOpenOn(folder / name);
    ASSERT_NE(handle, nullptr) << name;
    DWORD flags = 0;
    ASSERT_NE(::GetHandleInformation(handle, &flags), 0) << name;
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u) << name;
  }
  container->close();
}

TEST_F(WindowsPlatformTest, BufferIsRefusedWhenTooLarge) {
  const ContainerBuffer small = platform.allocateBuffer(64);
  ASSERT_FALSE(small.empty());
  EXPECT_EQ(small.bytes().size(), 64U);
  EXPECT_TRUE(platform.allocateBuffer(std::numeric_limits<std::size_t>::max() / 2).empty());
}

// ---------------------------------------------------------------------------
// Links and other reparse points

// Creating symbolic links takes a privilege or developer mode on Windows,
// and Wine makes none: where no link comes out, the test cannot be made.
bool linkMade(const fs::path& target, const fs::path& link, bool toDirectory) {
  const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE |
                      (toDirectory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  static_cast<void>(::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags));
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

TEST_F(WindowsPlatformTest, QuerySizeFollowsASymbolicLinkToTheFileItLeadsTo) {
  folder.put("target.bin", std::string(70, 't'));
  if (!linkMade(folder / "target.bin", folder / "link.bin", false)) {
    GTEST_SKIP() << "symbolic links cannot be created here";
  }
  if (!linkMade(folder / "link.bin", folder / "link-to-link.bin", false)) {
    GTEST_SKIP() << "symbolic links cannot be created here";
  }
  EXPECT_EQ(platform.querySize(folder.name("link.bin")), 70u);
  EXPECT_EQ(platform.querySize(folder.name("link-to-link.bin")), 70u);
  // Following the link opens nothing for reading: a file held without
  // sharing is still sized.
  const OwnedHandle held = openDirectly(folder / "target.bin", GENERIC_READ | GENERIC_WRITE, 0);
  ASSERT_TRUE(held.isOpen());
  EXPECT_EQ(platform.querySize(folder.name("link.bin")), 70u);
}

// Following a link to nothing fails too: its own name would have the link
// itself replaced by the container.
TEST_F(WindowsPlatformTest, ADanglingLinkIsSizedAndFollowedAsAMissingFile) {
  if (!linkMade(folder / "gone.bin", folder / "dangling.bin", false)) {
    GTEST_SKIP() << "symbolic links cannot be created here";
  }
  const std::string name = folder.name("dangling.bin");
  const Raised missing{FailureKind::kMissing, failureText(name, kFileNotFound)};
  EXPECT_EQ(raisedAbout(name, [&] { platform.querySize(name); }), missing);
  EXPECT_EQ(raisedAbout(name, [&] { windowsFollowLinks(name, systemFileCalls()); }), missing);
}

// A directory reached through a link is sized as the directory itself, so
// it keeps the rule of a directory argument.
TEST_F(WindowsPlatformTest, QuerySizeOfALinkToADirectoryIsThatOfTheDirectory) {
  fs::create_directory(folder / "d");
  folder.put("d/inside.bin", std::string(500, 'i'));
  if (!linkMade(folder / "d", folder / "link-to-d", true)) {
    GTEST_SKIP() << "symbolic links cannot be created here";
  }
  EXPECT_EQ(platform.querySize(folder.name("link-to-d")), platform.querySize(folder.name("d")));
}

// ---------------------------------------------------------------------------
// Piece files

TEST_F(WindowsPlatformTest, CreationEmptiesAnExistingFileAndKeepsTheNameBeyondAscii) {
  const std::string pieceName = utf8(u8"gr\u00fcn\u5b5701.m");
  folder.put(pieceName, "old contents, longer than the new");
  {
    const std::unique_ptr<WritableFile> piece =
        platform.createForWriting(folder.name(pieceName), {});
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(piece->write(bytesOf("new")), 3u);
  }
  EXPECT_EQ(readFile(folder / pieceName), "new");
}

TEST_F(WindowsPlatformTest, APieceFileBeingWrittenRefusesEveryOtherOpener) {
  const std::string name = folder.name("x01.m");
  {
    const std::unique_ptr<WritableFile> piece = platform.createForWriting(name, {});
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(raisedAbout(name, [&] { platform.createForWriting(name, {}); }),
              (Raised{FailureKind::kInUse, failureText(name, kSharingViolation)}));
    EXPECT_EQ(otherReaderGets(folder / "x01.m"), kSharingViolation);
  }
  EXPECT_NE(platform.createForWriting(name, {}), nullptr);
}

// Each refusal is the system's, with the kind the programs tell it by.
TEST_F(WindowsPlatformTest, CreationIsRefusedWhereItCannotBe) {
  fs::create_directory(folder / "d");
  folder.put("held01.m", "held");
  const OwnedHandle reader = openDirectly(folder / "held01.m", GENERIC_READ, FILE_SHARE_READ);
  ASSERT_TRUE(reader.isOpen());
  struct Refusal {
    const char* leaf;
    FailureKind kind;
    DWORD code;
  };
  for (const Refusal& row : {Refusal{"d", FailureKind::kRefused, kAccessDenied},
                             Refusal{"nowhere/x01.m", FailureKind::kMissing, kPathNotFound},
                             Refusal{"held01.m", FailureKind::kInUse, kSharingViolation},
                             Refusal{"x*01.m", FailureKind::kBadName, kInvalidName}}) {
    const std::string name = folder.name(row.leaf);
    EXPECT_EQ(raisedAbout(name, [&] { platform.createForWriting(name, {}); }),
              (Raised{row.kind, failureText(name, row.code)}))
        << row.leaf;
  }
  EXPECT_EQ(readFile(folder / "held01.m"), "held");
}

// The handle goes behind the piece file's back; nothing opens another
// before the write, so the value names nothing.
TEST_F(WindowsPlatformTest, AWriteThatTheSystemRefusesRaisesItsFailure) {
  const std::string name = folder.name("x01.m");
  const std::unique_ptr<WritableFile> piece = platform.createForWriting(name, {});
  ASSERT_NE(piece, nullptr);
  const HANDLE handle = handleOpenOn(folder / "x01.m");
  ASSERT_NE(handle, nullptr);
  ASSERT_NE(::CloseHandle(handle), 0);
  EXPECT_EQ(raisedAbout(name, [&] { piece->write(bytesOf("x")); }),
            (Raised{FailureKind::kOther, failureText(name, kInvalidHandle)}));
  EXPECT_EQ(readFile(folder / "x01.m"), "");
}

struct KeptAttributesCase {
  const char* name;
  DWORD attributes;
};

void PrintTo(const KeptAttributesCase& row, std::ostream* out) { *out << row.name; }

class ExistingPieceFile : public ::testing::TestWithParam<KeptAttributesCase> {
 protected:
  ScratchFolder folder{"attributes"};
  Platform& platform = systemPlatform();
};

DWORD attributesOf(const fs::path& path) { return ::GetFileAttributesW(path.c_str()); }

// POSIX empties and rewrites any existing file it may write; so does
// Windows, where a hidden or system file keeps those attributes.
TEST_P(ExistingPieceFile, IsRewrittenAndKeepsItsAttributes) {
  const DWORD attributes = GetParam().attributes;
  folder.put("x01.m", "older and longer contents");
  ASSERT_NE(::SetFileAttributesW((folder / "x01.m").c_str(), attributes), 0);
  const DWORD before = attributesOf(folder / "x01.m");
  ASSERT_EQ(before & attributes, attributes) << "the file system keeps no such attributes";
  {
    const std::unique_ptr<WritableFile> piece = platform.createForWriting(folder.name("x01.m"), {});
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(otherReaderGets(folder / "x01.m"), kSharingViolation);
    EXPECT_EQ(piece->write(bytesOf("new")), 3u);
  }
  EXPECT_EQ(readFile(folder / "x01.m"), "new");
  EXPECT_EQ(attributesOf(folder / "x01.m") & attributes, attributes);
}

// The piece that dolmer opens apart from its container keeps the
// attributes of an existing file too: they are not asked for at all.
TEST_P(ExistingPieceFile, ApartFromTheContainerKeepsItsAttributes) {
  const DWORD attributes = GetParam().attributes;
  folder.put("c.bin", "container");
  folder.put("x01.m", "older and longer contents");
  ASSERT_NE(::SetFileAttributesW((folder / "x01.m").c_str(), attributes), 0);
  ASSERT_EQ(attributesOf(folder / "x01.m") & attributes, attributes)
      << "the file system keeps no such attributes";
  const std::optional<dolmer::FileIdentity> container =
      platform.openForReading(folder.name("c.bin"), {})->identity();
  ASSERT_TRUE(container.has_value());
  {
    const std::unique_ptr<WritableFile> piece =
        platform.createForWriting(folder.name("x01.m"), {.apartFrom = container});
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(otherReaderGets(folder / "x01.m"), kSharingViolation);
    EXPECT_EQ(piece->write(bytesOf("new")), 3u);
  }
  EXPECT_EQ(readFile(folder / "x01.m"), "new");
  EXPECT_EQ(attributesOf(folder / "x01.m") & attributes, attributes);
}

// The attributes a rewritten piece file and a replaced container keep, as
// far as the file system under the tests keeps them at all.
const std::array<KeptAttributesCase, 4> kKeptAttributeRows = {
    KeptAttributesCase{"Hidden", FILE_ATTRIBUTE_HIDDEN},
    KeptAttributesCase{"System", FILE_ATTRIBUTE_SYSTEM},
    KeptAttributesCase{"HiddenAndSystem", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
    KeptAttributesCase{"Archive", FILE_ATTRIBUTE_ARCHIVE}};

INSTANTIATE_TEST_SUITE_P(Rows, ExistingPieceFile, ::testing::ValuesIn(kKeptAttributeRows),
                         testing::rowName);

// Wine keeps read-only as the Unix permissions, which do not stop root.
TEST_F(WindowsPlatformTest, AReadOnlyPieceFileIsRefusedAndKeepsItsContents) {
  for (const DWORD extra : {DWORD{0}, DWORD{FILE_ATTRIBUTE_HIDDEN}}) {
    folder.put("x01.m", "read-only");
    const fs::path path = folder / "x01.m";
    ASSERT_NE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY | extra), 0);
    if (openDirectly(path, GENERIC_WRITE, kShareAll).isOpen()) {
      static_cast<void>(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL));
      GTEST_SKIP() << "this system lets a read-only file be written";
    }
    const std::string name = folder.name("x01.m");
    EXPECT_EQ(raisedAbout(name, [&] { platform.createForWriting(name, {}); }),
              (Raised{FailureKind::kRefused, failureText(name, kAccessDenied)}))
        << extra;
    EXPECT_EQ(readFile(path), "read-only") << extra;
    ASSERT_NE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL), 0);
  }
}

// ---------------------------------------------------------------------------
// A piece name that is the container

TEST_F(WindowsPlatformTest, IdentityIsTheFileWhateverNameLeadsToIt) {
  folder.put("c.bin", "container");
  folder.put("other.bin", "container");
  fs::create_hard_link(folder / "c.bin", folder / "c02.m");
  const auto identity = [&](const char* name) {
    return platform.openForReading(folder.name(name), {})->identity();
  };
  ASSERT_TRUE(identity("c.bin").has_value());
  EXPECT_EQ(identity("c.bin"), identity("c02.m"));
  EXPECT_NE(identity("c.bin"), identity("other.bin"));
}

TEST_F(WindowsPlatformTest, AHardLinkOfTheContainerIsRefusedAndLeftWhole) {
  folder.put("c.bin", "container bytes");
  fs::create_hard_link(folder / "c.bin", folder / "c02.m");
  const std::unique_ptr<ReadableFile> reader = platform.openForReading(folder.name("c.bin"), {});
  const std::optional<dolmer::FileIdentity> container = reader->identity();
  reader->close();

  const std::string link = folder.name("c02.m");
  EXPECT_EQ(raisedAbout(link, [&] { platform.createForWriting(link, {.apartFrom = container}); }),
            (Raised{FailureKind::kRefused, link + ": the container itself"}));
  EXPECT_EQ(readFile(folder / "c.bin"), "container bytes");
  EXPECT_NE(platform.createForWriting(folder.name("c03.m"), {.apartFrom = container}), nullptr);
}

// The calls behind a piece file: one for a new file; for an existing one
// its identity and the emptying, which the container never gets.
TEST_F(WindowsPlatformTest, APieceFileCostsOneCallWhenNewAndTwoMoreWhenItExists) {
  folder.put("c.bin", "container bytes");
  folder.put("c02.m", "older contents");
  fs::create_hard_link(folder / "c.bin", folder / "c03.m");
  const std::optional<dolmer::FileIdentity> container =
      platform.openForReading(folder.name("c.bin"), {})->identity();
  const auto callsOf = [&](const char* name) {
    RecordingFileCalls calls;
    const bool created = !raisedAbout(name, [&] {
                            static_cast<void>(createWindowsWritable(
                                folder.name(name), {.apartFrom = container}, calls));
                          }).has_value();
    std::vector<std::string> made;
    for (const RecordedCall& call : calls.calls()) {
      made.push_back(call.call + " " + std::to_string(call.value) +
                     (call.succeeded ? "" : " failed"));
      // Read as well as written: a write-only handle can be refused across
      // a network.
      if (call.call == "create") {
        EXPECT_EQ(call.access, kReadAndWrite) << name;
      }
    }
    return std::pair(created, made);
  };
  const std::string create = "create " + std::to_string(FILE_ATTRIBUTE_NORMAL);
  const std::string identity = "getId " + std::to_string(FileIdInfo);
  const std::string emptying = "setInformation " + std::to_string(FileEndOfFileInfo);

  EXPECT_EQ(callsOf("c01.m"), std::pair(true, std::vector<std::string>{create}));
  EXPECT_EQ(callsOf("c02.m"),
            std::pair(true, std::vector<std::string>{create, identity, emptying}));
  EXPECT_EQ(readFile(folder / "c02.m"), "");
  EXPECT_EQ(callsOf("c03.m"), std::pair(false, std::vector<std::string>{create, identity}));
  EXPECT_EQ(readFile(folder / "c.bin"), "container bytes");
}

// The system's calls, but FileIdInfo reports the id given, as a file
// system reports 0 where it has no 128-bit ids and all ones where it
// cannot establish one.
class ReportedFileIds final : public FileCalls {
 public:
  explicit ReportedFileIds(unsigned char every) : every_(every) {}

  HANDLE createFile(const std::wstring& name, DWORD access, DWORD sharing, DWORD disposition,
                    DWORD flagsAndAttributes) override {
    return system_.createFile(name, access, sharing, disposition, flagsAndAttributes);
  }
  BOOL writeFile(HANDLE file, const void* data, DWORD size, DWORD* written) override {
    return system_.writeFile(file, data, size, written);
  }
  BOOL flushFileBuffers(HANDLE file) override { return system_.flushFileBuffers(file); }
  BOOL setFileInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                          DWORD size) override {
    return system_.setFileInformation(file, kind, information, size);
  }
  BOOL getFileInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                          DWORD size) override {
    const BOOL got = system_.getFileInformation(file, kind, information, size);
    if (got != 0 && kind == FileIdInfo) {
      auto* id = static_cast<FILE_ID_INFO*>(information);
      std::fill(std::begin(id->FileId.Identifier), std::end(id->FileId.Identifier), every_);
    }
    return got;
  }
  DWORD getFileAttributes(const std::wstring& name) override {
    return system_.getFileAttributes(name);
  }
  BOOL findReparseTag(const std::wstring& name, DWORD* tag) override {
    return system_.findReparseTag(name, tag);
  }
  DWORD getFinalPathName(HANDLE file, wchar_t* path, DWORD size, DWORD flags) override {
    return system_.getFinalPathName(file, path, size, flags);
  }
  DWORD getDacl(HANDLE file, ACL** dacl, void** descriptor) override {
    return system_.getDacl(file, dacl, descriptor);
  }
  DWORD setDacl(HANDLE file, DWORD information, ACL* dacl) override {
    return system_.setDacl(file, information, dacl);
  }
  DWORD duplicateEncryption(const std::wstring& source, const std::wstring& destination,
                            DWORD disposition, DWORD attributes) override {
    return system_.duplicateEncryption(source, destination, disposition, attributes);
  }
  BOOL setFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access,
                   const FILETIME* write) override {
    return system_.setFileTime(file, creation, access, write);
  }
  BOOL getVolumeFlags(HANDLE file, DWORD* flags) override {
    return system_.getVolumeFlags(file, flags);
  }
  BOOL setCompression(HANDLE file, USHORT format) override {
    return system_.setCompression(file, format);
  }
  void wait(DWORD milliseconds) override { system_.wait(milliseconds); }
  BOOL lockFile(HANDLE file, DWORD flags, std::uint64_t offset, std::uint64_t length) override {
    return system_.lockFile(file, flags, offset, length);
  }

 private:
  FileCalls& system_ = systemFileCalls();
  unsigned char every_;
};

// An id of 0 or of all ones identifies nothing: every file would be the
// same. The file index tells the files apart instead.
TEST_F(WindowsPlatformTest, A128BitIdOfNoneOrUnknownIsNoId) {
  folder.put("c.bin", "container bytes");
  fs::create_hard_link(folder / "c.bin", folder / "c03.m");
  const std::optional<dolmer::FileIdentity> container =
      platform.openForReading(folder.name("c.bin"), {})->identity();
  ASSERT_TRUE(container.has_value());
  if (container->file[1] != 0)
    GTEST_SKIP() << "this file system's 128-bit ids are no widened index";
  for (const unsigned char every : {0x00, 0xff}) {
    SCOPED_TRACE(static_cast<int>(every));
    folder.put("c02.m", "older contents");
    ReportedFileIds calls(every);
    const std::string link = folder.name("c03.m");
    EXPECT_EQ(
        raisedAbout(link, [&] { createWindowsWritable(link, {.apartFrom = container}, calls); }),
        (Raised{FailureKind::kRefused, link + ": the container itself"}));
    EXPECT_NE(createWindowsWritable(folder.name("c02.m"), {.apartFrom = container}, calls),
              nullptr);
    EXPECT_EQ(readFile(folder / "c02.m"), "");
  }
  EXPECT_EQ(readFile(folder / "c.bin"), "container bytes");
}

// Where the file system gives no 128-bit id, the 64-bit file index tells
// the files apart, for the container and its pieces alike.
// Where an open that also reads is refused, the piece is opened for
// writing alone, as it always was.
TEST_F(WindowsPlatformTest, APieceThatMayNotBeReadIsOpenedForWritingAlone) {
  RecordingFileCalls calls;
  calls.refuse("create", {kAccessDenied});
  const std::unique_ptr<WritableFile> piece =
      createWindowsWritable(folder.name("c01.m"), {}, calls);
  ASSERT_NE(piece, nullptr);
  const std::vector<RecordedCall> creates = calls.only({"create"});
  ASSERT_EQ(creates.size(), 2U);
  EXPECT_EQ(creates[0].access, kReadAndWrite);
  EXPECT_FALSE(creates[0].succeeded);
  EXPECT_EQ(creates[1].access, kWrite);
  EXPECT_TRUE(creates[1].succeeded);
  EXPECT_EQ(piece->write(bytesOf("piece")), 5U);
}

TEST_F(WindowsPlatformTest, WithoutA128BitIdTheFileIndexTellsTheContainer) {
  folder.put("c.bin", "container bytes");
  folder.put("c02.m", "older contents");
  fs::create_hard_link(folder / "c.bin", folder / "c03.m");
  RecordingFileCalls calls;
  calls.refuse("getId", {ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER});
  const std::optional<dolmer::FileIdentity> container =
      platform.openForReading(folder.name("c.bin"), {})->identity();
  ASSERT_TRUE(container.has_value());
  // The id of a file on NTFS or under Wine is its file index, widened. The
  // handle that asks goes before the piece files are made: open, it would
  // refuse their opens, which share nothing, for a reason of its own.
  BY_HANDLE_FILE_INFORMATION information{};
  {
    const OwnedHandle handle = openDirectly(folder / "c.bin", GENERIC_READ, kShareAll);
    ASSERT_TRUE(handle.isOpen());
    ASSERT_NE(::GetFileInformationByHandle(handle.get(), &information), 0);
  }
  const dolmer::FileIdentity byIndex{
      .volume = information.dwVolumeSerialNumber,
      .file = {(std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow, 0}};
  if (byIndex != *container) GTEST_SKIP() << "this file system's 128-bit ids are no widened index";

  const std::string link = folder.name("c03.m");
  EXPECT_EQ(
      raisedAbout(link, [&] { createWindowsWritable(link, {.apartFrom = container}, calls); }),
      (Raised{FailureKind::kRefused, link + ": the container itself"}));
  EXPECT_NE(createWindowsWritable(folder.name("c02.m"), {.apartFrom = container}, calls), nullptr);
  EXPECT_EQ(readFile(folder / "c02.m"), "");
  EXPECT_EQ(readFile(folder / "c.bin"), "container bytes");
}

// ---------------------------------------------------------------------------
// Temporary files that replace a container

// The container's new bytes, written beside it and put in its place.
void replaceWith(Platform& platform, const std::string& target, const std::string& bytes) {
  const std::unique_ptr<TemporaryFile> file = platform.createTemporaryBeside(target);
  file->append(bytesOf(bytes));
  file->sync();
  file->commit();
}

class ReplacedContainer : public ::testing::TestWithParam<KeptAttributesCase> {
 protected:
  ScratchFolder folder{"replaced"};
  Platform& platform = systemPlatform();
};

// MoveFileExW gives the target the temporary file's attributes, so the
// temporary file is made with the container's.
TEST_P(ReplacedContainer, KeepsItsAttributes) {
  const DWORD attributes = GetParam().attributes;
  folder.put("c.bin", "old container");
  ASSERT_NE(::SetFileAttributesW((folder / "c.bin").c_str(), attributes), 0);
  ASSERT_EQ(attributesOf(folder / "c.bin") & attributes, attributes)
      << "the file system keeps no such attributes";

  replaceWith(platform, folder.name("c.bin"), "new");

  EXPECT_EQ(folder.contents(), (testing::FolderContents{{"c.bin", "new"}}));
  EXPECT_EQ(attributesOf(folder / "c.bin") & attributes, attributes);
}

INSTANTIATE_TEST_SUITE_P(Rows, ReplacedContainer, ::testing::ValuesIn(kKeptAttributeRows),
                         testing::rowName);

TEST_F(WindowsPlatformTest, ANewContainerIsAPlainFile) {
  replaceWith(platform, folder.name("new.bin"), "new");
  EXPECT_EQ(folder.contents(), (testing::FolderContents{{"new.bin", "new"}}));
  EXPECT_EQ(attributesOf(folder / "new.bin") & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), 0u);
}

// The temporary file has the container's hidden attribute; it goes all the
// same, and the container keeps its bytes and attributes.
TEST_F(WindowsPlatformTest, ATemporaryFileNotPutInPlaceIsRemoved) {
  folder.put("c.bin", "old");
  ASSERT_NE(::SetFileAttributesW((folder / "c.bin").c_str(), FILE_ATTRIBUTE_HIDDEN), 0);
  {
    const std::unique_ptr<TemporaryFile> file =
        platform.createTemporaryBeside(folder.name("c.bin"));
    file->append(bytesOf("new bytes, never put in place"));
  }
  EXPECT_EQ(folder.contents(), (testing::FolderContents{{"c.bin", "old"}}));
  EXPECT_NE(attributesOf(folder / "c.bin") & FILE_ATTRIBUTE_HIDDEN, 0u);
}

// Windows refuses to rename over a read-only file even when asked to
// replace it, with the text it also gives a file in use; Wine replaces it.
// The attribute is asked for first, so the refusal says why, on both.
TEST_F(WindowsPlatformTest, AReadOnlyContainerIsRefusedAndStaysAsItWas) {
  folder.put("ro.bin", "read-only");
  const fs::path path = folder / "ro.bin";
  ASSERT_NE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), 0);
  const std::string target = folder.name("ro.bin");
  const std::optional<Raised> failure =
      raisedAbout(target, [&] { replaceWith(platform, target, "new"); });
  const testing::FolderContents after = folder.contents();
  const DWORD attributes = attributesOf(path);
  ASSERT_NE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL), 0);

  EXPECT_EQ(failure, (Raised{FailureKind::kRefused, target + ": read-only"}));
  EXPECT_EQ(after, (testing::FolderContents{{"ro.bin", "read-only"}}));
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
            DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN});
}

// The temporary file's failures are shown under the same name.
// dolmer-pack tells a piece's fault from the new container's by the side
// of the copy's failure: a read of the piece fails on the source's side, a
// write of the new file on the target's. The piece's handle goes behind its
// back; nothing opens another before the read.
TEST_F(WindowsPlatformTest, ACopyTellsWhichOfItsTwoFilesFailed) {
  folder.put("c.bin", "old");
  folder.put("c01.m", "piece");
  const std::string target = folder.name("c.bin");
  const std::string piece = folder.name("c01.m");
  RecordingFileCalls calls;
  {
    const std::unique_ptr<TemporaryFile> file = createWindowsTemporaryBeside(target, calls);
    const std::unique_ptr<ReadableFile> source = platform.openForReading(piece, {});
    calls.refuse("write", {kDiskFull});
    EXPECT_EQ(
        raisedAbout(file->shownName(), [&] { file->copyFrom(*source, 5); }),
        (Raised{FailureKind::kNoSpace, failureText(target, kDiskFull), FailureSide::kTarget}));
  }
  {
    const std::unique_ptr<TemporaryFile> file = createWindowsTemporaryBeside(target, calls);
    const std::unique_ptr<ReadableFile> source = platform.openForReading(piece, {});
    const HANDLE handle = handleOpenOn(folder / "c01.m");
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(::CloseHandle(handle), 0);
    EXPECT_EQ(
        raisedAbout(piece, [&] { file->copyFrom(*source, 5); }),
        (Raised{FailureKind::kOther, failureText(piece, kInvalidHandle), FailureSide::kSource}));
    // Released now, so that its value is not closed again once another
    // handle may have it.
    EXPECT_TRUE(raisedAbout(piece, [&] { source->close(); }).has_value());
  }
  EXPECT_EQ(folder.contents(), (testing::FolderContents{{"c.bin", "old"}, {"c01.m", "piece"}}));
}

TEST_F(WindowsPlatformTest, FollowingLinksKeepsANameThatIsNoLinkAsGiven) {
  folder.put("plain.bin", "plain");
  for (const char* leaf : {"plain.bin", "missing.bin", "nowhere/missing.bin"}) {
    const std::string name = folder.name(leaf);
    EXPECT_EQ(windowsFollowLinks(name, systemFileCalls()).name, name) << leaf;
  }
  for (const char* leaf : {"plain.bin", "missing.bin"}) {
    const std::string name = folder.name(leaf);
    EXPECT_EQ(platform.createTemporaryBeside(name)->shownName(), name) << leaf;
  }
}

TEST_F(WindowsPlatformTest, FollowingALinkGivesTheFileItLeadsTo) {
  folder.put("target.bin", "target");
  if (!linkMade(folder / "target.bin", folder / "link.bin", false)) {
    GTEST_SKIP() << "symbolic links cannot be created here";
  }
  const std::string followed = windowsFollowLinks(folder.name("link.bin"), systemFileCalls()).name;
  EXPECT_TRUE(fs::equivalent(pathOf(followed), folder / "target.bin")) << followed;
  EXPECT_EQ(platform.createTemporaryBeside(folder.name("link.bin"))->shownName(), followed);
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

struct OneLineCase {
  const char* name;
  std::wstring text;
  std::string line;
};

void PrintTo(const OneLineCase& row, std::ostream* out) { *out << row.name; }

class SystemTextOnOneLine : public ::testing::TestWithParam<OneLineCase> {};

// A catch line is one line, whatever breaks the system's text holds.
TEST_P(SystemTextOnOneLine, BreaksBecomeOneBlankAndTheEndGoes) {
  EXPECT_EQ(systemTextAsOneLine(GetParam().text), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SystemTextOnOneLine,
    ::testing::Values(OneLineCase{"Empty", L"", ""}, OneLineCase{"LineEndOnly", L"\r\n", ""},
                      OneLineCase{"OneLine", L"Access is denied.\r\n", "Access is denied."},
                      OneLineCase{"TrailingBlank", L"Access is denied. ", "Access is denied."},
                      OneLineCase{"BreakInside", L"First part.\r\nSecond part.\r\n",
                                  "First part. Second part."},
                      OneLineCase{"BareLineFeeds", L"a\nb\n\nc\n", "a b c"},
                      OneLineCase{"BareCarriageReturn", L"a\rb", "a b"},
                      OneLineCase{"BeyondAscii", L"Zugriff verweigert\r\n\u00fc",
                                  utf8(u8"Zugriff verweigert \u00fc")}),
    testing::rowName);

// Every text the system has, as the platform words it.
TEST(WindowsSystemText, EveryTextOfTheSystemIsOneLine) {
  constexpr DWORD kCodesTried = 16000;
  int texts = 0;
  for (DWORD code = 0; code < kCodesTried; ++code) {
    const std::string text = systemErrorText(code);
    if (text.empty()) continue;
    ++texts;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << code;
  }
  EXPECT_GT(texts, 100);
}

TEST(WindowsSystemText, IsEmptyForACodeTheSystemDoesNotKnow) {
  constexpr DWORD kApplicationDefined = 0x20000000;  // the bit the system leaves to programs
  EXPECT_EQ(systemErrorText(kApplicationDefined | 0xFFFF), "");
}

TEST(WindowsSystemText, FileTooLargeIsTheSystemsOwnFailure) {
  const SystemFailure tooLarge = systemPlatform().tooLargeFailure();
  EXPECT_EQ(tooLarge.kind(), FailureKind::kTooLarge);
  EXPECT_EQ(tooLarge.code(), kFileTooLarge);
  EXPECT_EQ(tooLarge.text(), systemErrorText(kFileTooLarge));
  EXPECT_FALSE(tooLarge.aboutNoFile());
}

// ---------------------------------------------------------------------------
// Failure kinds

struct KindCase {
  const char* name;
  DWORD code;
  FailureKind kind;
};

void PrintTo(const KindCase& row, std::ostream* out) { *out << row.name; }

class FailureKindOfCode : public ::testing::TestWithParam<KindCase> {};

// The kinds the programs decide by, and the system's text for each, worded
// only when asked for.
TEST_P(FailureKindOfCode, IsTheKindTheProgramsTellItBy) {
  const KindCase& row = GetParam();
  const SystemFailure failure = windowsFailure(row.code);
  EXPECT_EQ(failure.kind(), row.kind);
  EXPECT_EQ(failure.code(), row.code);
  EXPECT_EQ(failure.side(), FailureSide::kTarget);
  EXPECT_EQ(failure.text(), systemErrorText(row.code));
  EXPECT_EQ(windowsFailure(row.code, FailureSide::kSource).side(), FailureSide::kSource);
  const SystemFailure ofAnAttribute = windowsFailure(row.code, "creation time");
  EXPECT_EQ(fileFailure("c.bin", ofAnAttribute).message(),
            "creation time: " + systemErrorText(row.code));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FailureKindOfCode,
    ::testing::Values(KindCase{"FileNotFound", kFileNotFound, FailureKind::kMissing},
                      KindCase{"PathNotFound", kPathNotFound, FailureKind::kMissing},
                      KindCase{"FileTooLarge", kFileTooLarge, FailureKind::kTooLarge},
                      KindCase{"DiskFull", kDiskFull, FailureKind::kNoSpace},
                      KindCase{"HandleDiskFull", kHandleDiskFull, FailureKind::kNoSpace},
                      KindCase{"SharingViolation", kSharingViolation, FailureKind::kInUse},
                      KindCase{"LockViolation", kLockViolation, FailureKind::kInUse},
                      KindCase{"AccessDenied", kAccessDenied, FailureKind::kRefused},
                      KindCase{"WriteProtect", kWriteProtect, FailureKind::kRefused},
                      KindCase{"InvalidName", kInvalidName, FailureKind::kBadName},
                      KindCase{"FilenameExcedRange", kFilenameExcedRange, FailureKind::kBadName},
                      KindCase{"BadPathname", kBadPathname, FailureKind::kBadName},
                      KindCase{"NoUnicodeTranslation", kNoUnicodeTranslation,
                               FailureKind::kBadName},
                      // A folder is refused with access denied; the rest
                      // are told apart by no program.
                      KindCase{"InvalidHandle", kInvalidHandle, FailureKind::kOther},
                      KindCase{"NotSupported", kNotSupported, FailureKind::kOther},
                      KindCase{"InvalidParameter", kInvalidParameter, FailureKind::kOther},
                      KindCase{"DirectoryName", kDirectoryName, FailureKind::kOther}),
    testing::rowName);

// The platform's own refusals keep their texts in every language, and the
// system's code that stands nearest to them.
TEST(WindowsOwnFailures, KeepTheirTextsAndKinds) {
  EXPECT_EQ(fileFailure("c.bin", streamFailure()).message(), "c.bin: a stream cannot be replaced");
  EXPECT_EQ(fileFailure("c.bin", readOnlyFailure()).message(), "c.bin: read-only");
  EXPECT_EQ(readOnlyFailure().kind(), FailureKind::kRefused);
  const SystemFailure inUse = inUseFailure(kSharingViolation);
  EXPECT_EQ(fileFailure("c.bin", inUse).message(), "c.bin: in use by another program");
  EXPECT_EQ(inUse.kind(), FailureKind::kInUse);
  EXPECT_EQ(inUse.code(), kSharingViolation);
  EXPECT_EQ(fileFailure("c.bin", notEncryptedFailure()).message(),
            "encryption: the new file is not encrypted");
  EXPECT_EQ(fileFailure("c.bin", notUtf8Failure()).message(), kInvalidUtf8Message);
}

}  // namespace
}  // namespace dolmer
