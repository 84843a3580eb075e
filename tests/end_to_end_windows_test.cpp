// End-to-end tests on Windows: the built dolmer.exe, started with
// CreateProcessW in a scratch folder of its own, with standard output and
// standard error on pipes. Every line the program prints ends in CR LF.
// System texts differ from one Windows to the next, so an expected catch
// line takes its text from the platform layer for the code the system
// reports, never from a literal.
#include "windows_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform_windows.h"

namespace dolmer {
namespace {

using namespace windows_testing;

// ---------------------------------------------------------------------------
// Folders

// Every entry of a folder by its UTF-8 name: a file by its contents, a
// directory by a marker, so one comparison covers which files exist and
// what they hold.
using FolderContents = std::map<std::string, std::string>;

std::string directoryMarker() { return "<directory>"; }

FolderContents contentsOf(const fs::path& folder) {
  FolderContents contents;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    contents.emplace(nameOf(entry.path().filename()),
                     entry.is_directory() ? directoryMarker() : readFile(entry.path()));
  }
  return contents;
}

// Entries already in `into` win over those of the same name in `more`.
FolderContents merged(FolderContents into, const FolderContents& more) {
  into.insert(more.begin(), more.end());
  return into;
}

// ---------------------------------------------------------------------------
// Running the program

// Made absolute in the folder the tests were started in: the program runs
// in another.
const fs::path& dolmerBinary() {
  static const fs::path binary = fs::absolute(pathOf(DOLMER_BINARY));
  return binary;
}

std::wstring wide(std::string_view utf8Name) { return pathOf(utf8Name).wstring(); }

// One argument as the C runtime's parser gives it back: in double quotes,
// backslashes doubled only where a quote follows them.
std::wstring quotedArgument(std::wstring_view argument) {
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t unit : argument) {
    if (unit == L'\\') {
      ++backslashes;
      continue;
    }
    text.append(unit == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    text += unit;
  }
  text.append(2 * backslashes, L'\\');
  text += L'"';
  return text;
}

std::wstring commandLineOf(const std::vector<std::wstring>& arguments) {
  std::wstring commandLine = quotedArgument(dolmerBinary().wstring());
  for (const std::wstring& argument : arguments) commandLine += L' ' + quotedArgument(argument);
  return commandLine;
}

enum class StandardOutput {
  kCaptured,                  // a pipe, read to its end
  kPipeClosedAfterFirstLine,  // a pipe whose reader goes away after one line
  kNulDevice,                 // a character device that is no console
  kNone,                      // no standard output handle at all
};

struct RunResult {
  std::string out;
  std::string err;
  DWORD exitStatus = STILL_ACTIVE;
};

struct Pipe {
  OwnHandle readEnd;
  OwnHandle writeEnd;
};

SECURITY_ATTRIBUTES inheritable() { return {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE}; }

[[noreturn]] void raiseLastError(const std::string& what) {
  throw std::runtime_error(what + ": " + systemErrorText(::GetLastError()));
}

// The child inherits the write end; the read end stays here.
Pipe makePipe() {
  SECURITY_ATTRIBUTES attributes = inheritable();
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (::CreatePipe(&readEnd, &writeEnd, &attributes, 0) == 0) raiseLastError("CreatePipe");
  Pipe pipe{OwnHandle(readEnd), OwnHandle(writeEnd)};
  if (::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0) == 0) {
    raiseLastError("SetHandleInformation");
  }
  return pipe;
}

OwnHandle openNulDevice(DWORD access) {
  SECURITY_ATTRIBUTES attributes = inheritable();
  OwnHandle device(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                                 OPEN_EXISTING, 0, nullptr));
  if (!device.isOpen()) raiseLastError("NUL");
  return device;
}

// Reads until every writer has gone, or only up to the first line feed.
std::string readPipe(HANDLE pipe, bool firstLineOnly) {
  std::string text;
  std::array<char, 4096> buffer{};
  const DWORD asked = firstLineOnly ? 1 : static_cast<DWORD>(buffer.size());
  for (;;) {
    DWORD got = 0;
    if (::ReadFile(pipe, buffer.data(), asked, &got, nullptr) == 0 || got == 0) return text;
    text.append(buffer.data(), got);
    if (firstLineOnly && buffer[0] == '\n') return text;
  }
}

// Runs dolmer.exe with the given arguments in folder, standard input on the
// NUL device, and waits for it to end.
RunResult runDolmer(const fs::path& folder, const std::vector<std::wstring>& arguments,
                    StandardOutput output = StandardOutput::kCaptured) {
  std::wstring commandLine = commandLineOf(arguments);
  const OwnHandle input = openNulDevice(GENERIC_READ);
  Pipe out = makePipe();
  Pipe err = makePipe();
  OwnHandle nul;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdError = err.writeEnd.get();
  switch (output) {
    case StandardOutput::kCaptured:
    case StandardOutput::kPipeClosedAfterFirstLine:
      startup.hStdOutput = out.writeEnd.get();
      break;
    case StandardOutput::kNulDevice:
      nul = openNulDevice(GENERIC_WRITE);
      startup.hStdOutput = nul.get();
      break;
    case StandardOutput::kNone:
      startup.hStdOutput = INVALID_HANDLE_VALUE;
      break;
  }

  PROCESS_INFORMATION child{};
  if (::CreateProcessW(dolmerBinary().c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                       nullptr, folder.c_str(), &startup, &child) == 0) {
    raiseLastError("CreateProcessW");
  }
  const OwnHandle process(child.hProcess);
  const OwnHandle thread(child.hThread);
  out.writeEnd.reset();
  err.writeEnd.reset();
  nul.reset();

  RunResult result;
  {
    // Standard error is read beside standard output, so neither pipe can
    // fill and stall the program.
    const std::jthread errorReader([&] { result.err = readPipe(err.readEnd.get(), false); });
    if (output == StandardOutput::kCaptured ||
        output == StandardOutput::kPipeClosedAfterFirstLine) {
      result.out = readPipe(out.readEnd.get(), output == StandardOutput::kPipeClosedAfterFirstLine);
    }
    out.readEnd.reset();
  }
  ::WaitForSingleObject(process.get(), INFINITE);
  ::GetExitCodeProcess(process.get(), &result.exitStatus);
  return result;
}

// ---------------------------------------------------------------------------
// Containers and their pieces

constexpr int kPieceCount = 12;
constexpr std::size_t kOffsetTableSize = std::size_t{4} * kPieceCount;

std::string pieceName(const std::string& baseName, int pieceIndex) {
  return baseName + (pieceIndex < 10 ? "0" : "") + std::to_string(pieceIndex) + ".m";
}

// examples/sample.bin: 512 bytes of text cut by this table.
constexpr std::size_t kSampleSize = 512;
constexpr std::array<std::size_t, kPieceCount> kSampleEntries = {
    0x30, 0x40, 0x58, 0x80, 0xA0, 0xC0, 0xE0, 0x100, 0x120, 0x140, 0x180, 0x1C0};
constexpr std::array<std::string_view, kPieceCount> kSampleReport = {
    "cur : 00030 next : 00040 - length : 0010", "cur : 00040 next : 00058 - length : 0018",
    "cur : 00058 next : 00080 - length : 0028", "cur : 00080 next : 000a0 - length : 0020",
    "cur : 000a0 next : 000c0 - length : 0020", "cur : 000c0 next : 000e0 - length : 0020",
    "cur : 000e0 next : 00100 - length : 0020", "cur : 00100 next : 00120 - length : 0020",
    "cur : 00120 next : 00140 - length : 0020", "cur : 00140 next : 00180 - length : 0040",
    "cur : 00180 next : 001c0 - length : 0040", "cur : 001c0 next : 00200 - length : 0040"};

std::string sampleBytes() { return readFile(pathOf(DOLMER_SAMPLE)); }

// Pieces 1 to pieceCount of the sample, as piece files of the given base name.
FolderContents samplePieces(const std::string& baseName, int pieceCount = kPieceCount) {
  const std::string sample = sampleBytes();
  FolderContents pieces;
  for (int k = 1; k <= pieceCount; ++k) {
    const std::size_t start = kSampleEntries[static_cast<std::size_t>(k - 1)];
    const std::size_t end =
        k < kPieceCount ? kSampleEntries[static_cast<std::size_t>(k)] : sample.size();
    pieces[pieceName(baseName, k)] = sample.substr(start, end - start);
  }
  return pieces;
}

std::string crLfLines(std::span<const std::string_view> lines) {
  std::string text;
  for (const std::string_view line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

std::string sampleReport() { return crLfLines(kSampleReport); }

void expectCleanRun(const RunResult& result, const std::string& expectedOut) {
  EXPECT_EQ(result.out, expectedOut);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 0u);
}

std::string catchLine(const std::string& name, DWORD code) {
  return "catch " + name + ": " + systemErrorText(code) + "\r\n";
}

// ---------------------------------------------------------------------------
// A well-formed container

TEST(EndToEndWindowsWholeContainer, SampleReportsInCrLfLinesAndWritesEveryPieceByteForByte) {
  const std::string sample = sampleBytes();
  ASSERT_EQ(sample.size(), kSampleSize);
  const ScratchFolder folder("end-to-end");
  folder.put("sample.bin", sample);

  const RunResult result = runDolmer(folder.path(), {L"sample.bin"});

  expectCleanRun(result, sampleReport());
  EXPECT_EQ(contentsOf(folder.path()), merged({{"sample.bin", sample}}, samplePieces("sample")));
}

TEST(EndToEndWindowsWholeContainer, OnlyTheProgramsNamePrintsNothing) {
  const ScratchFolder folder("end-to-end");
  expectCleanRun(runDolmer(folder.path(), {}), "");
  EXPECT_TRUE(contentsOf(folder.path()).empty());
}

// ---------------------------------------------------------------------------
// Names beyond ASCII

struct NameCase {
  const char* name;
  std::string container;
  std::string baseName;
};

void PrintTo(const NameCase& row, std::ostream* out) { *out << row.name; }

class EndToEndWindowsName : public ::testing::TestWithParam<NameCase> {};

// The container is cut into piece files named from it; a missing file of a
// similar name gives a catch line that carries the name as UTF-8.
TEST_P(EndToEndWindowsName, NamesThePieceFilesAndCarriesTheNameIntoCatchLines) {
  const NameCase& row = GetParam();
  const ScratchFolder folder("end-to-end");
  folder.put(row.container, sampleBytes());
  const std::string missing = row.baseName + "-missing.bin";

  const RunResult result = runDolmer(folder.path(), {wide(row.container), wide(missing)});

  expectCleanRun(result, sampleReport() + catchLine(missing, ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(contentsOf(folder.path()),
            merged({{row.container, sampleBytes()}}, samplePieces(row.baseName)));
}

INSTANTIATE_TEST_SUITE_P(Rows, EndToEndWindowsName,
                         ::testing::Values(NameCase{"Umlaut", utf8(u8"m\u00fcsli.bin"),
                                                    utf8(u8"m\u00fcsli")},
                                           NameCase{"Cjk", utf8(u8"\u5b57.bin"), utf8(u8"\u5b57")},
                                           NameCase{"UmlautAndCjk", utf8(u8"gr\u00fcn\u5b57.dat"),
                                                    utf8(u8"gr\u00fcn\u5b57")},
                                           NameCase{"BeyondTheBasicPlane", utf8(u8"\U0001D11E.bin"),
                                                    utf8(u8"\U0001D11E")},
                                           NameCase{"Blank", "with blank.bin", "with blank"}),
                         [](const auto& info) { return std::string(info.param.name); });

class EndToEndWindowsSubfolder : public ::testing::TestWithParam<const char*> {};

TEST_P(EndToEndWindowsSubfolder, PieceFilesGoNextToTheContainer) {
  const std::string subfolder = utf8(u8"ordner-\u00fc");
  const std::string container = utf8(u8"\u6570\u636e.bin");
  const ScratchFolder folder("end-to-end");
  fs::create_directory(folder / subfolder);
  writeFile(folder / subfolder / pathOf(container), sampleBytes());

  const RunResult result = runDolmer(folder.path(), {wide(subfolder + GetParam() + container)});

  expectCleanRun(result, sampleReport());
  EXPECT_EQ(contentsOf(folder.path()), (FolderContents{{subfolder, directoryMarker()}}));
  EXPECT_EQ(contentsOf(folder / subfolder),
            merged({{container, sampleBytes()}}, samplePieces(utf8(u8"\u6570\u636e"))));
}

INSTANTIATE_TEST_SUITE_P(Separators, EndToEndWindowsSubfolder, ::testing::Values("\\", "/"),
                         [](const auto& info) {
                           return std::string(info.param) == "/" ? "Slash" : "Backslash";
                         });

// ---------------------------------------------------------------------------
// Arguments turned away before any piece, each followed by a good container

enum class Entry { kNone, kFile, kDirectory, kFileHeldForWriting };

struct RejectedArgumentCase {
  std::string name;
  std::wstring argument;
  Entry entry;
  std::size_t fileSize;
  std::string expectedLines;
};

void PrintTo(const RejectedArgumentCase& row, std::ostream* out) { *out << row.name; }

std::vector<RejectedArgumentCase> rejectedArguments() {
  const std::wstring loneSurrogate{L'x', wchar_t{0xD800}, L'.', L'b', L'i', L'n'};
  return {
      {"MissingFile", L"missing.bin", Entry::kNone, 0,
       catchLine("missing.bin", ERROR_FILE_NOT_FOUND)},
      {"MissingFolder", L"nowhere\\x.bin", Entry::kNone, 0,
       catchLine("nowhere\\x.bin", ERROR_PATH_NOT_FOUND)},
      {"EmptyFile", L"empty.bin", Entry::kFile, 0, "length too short!\r\n"},
      {"OffsetTableOnly", L"table.bin", Entry::kFile, kOffsetTableSize, "length too short!\r\n"},
      // A directory's entry records no size on Windows.
      {"Directory", L"DIR", Entry::kDirectory, 0, "length too short!\r\n"},
      // next.bin matches the pattern, yet the name is taken literally.
      {"WildcardTakenLiterally", L"n*.bin", Entry::kNone, 0,
       catchLine("n*.bin", ERROR_INVALID_NAME)},
      {"LoneSurrogate", loneSurrogate, Entry::kNone, 0, "catch 4invalid UTF-8 sequence\r\n"},
      {"HeldOpenForWriting", L"held.bin", Entry::kFileHeldForWriting, kSampleSize,
       catchLine("held.bin", ERROR_SHARING_VIOLATION)},
  };
}

class EndToEndWindowsRejectedArgument : public ::testing::TestWithParam<RejectedArgumentCase> {};

TEST_P(EndToEndWindowsRejectedArgument, PrintsOneLineCreatesNoPieceFileAndGoesOn) {
  const RejectedArgumentCase& row = GetParam();
  const ScratchFolder folder("end-to-end");
  folder.put("next.bin", sampleBytes());
  FolderContents before{{"next.bin", sampleBytes()}};
  OwnHandle writer;
  if (row.entry != Entry::kNone) {
    const std::string entryName = nameOf(fs::path(row.argument));
    if (row.entry == Entry::kDirectory) {
      fs::create_directory(folder / entryName);
      before[entryName] = directoryMarker();
    } else {
      before[entryName] = sampleBytes().substr(0, row.fileSize);
      folder.put(entryName, before[entryName]);
    }
    if (row.entry == Entry::kFileHeldForWriting) {
      writer = openDirectly(folder / entryName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
      ASSERT_TRUE(writer.isOpen());
    }
  }

  const RunResult result = runDolmer(folder.path(), {row.argument, L"next.bin"});
  writer.reset();

  expectCleanRun(result, row.expectedLines + sampleReport());
  EXPECT_EQ(contentsOf(folder.path()), merged(before, samplePieces("next")));
}

INSTANTIATE_TEST_SUITE_P(Rows, EndToEndWindowsRejectedArgument,
                         ::testing::ValuesIn(rejectedArguments()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// A piece file that cannot be created, followed by another container

enum class Blocker { kNothing, kDirectory, kHeldWithoutSharing, kHeldForReading };

struct BlockedPieceFileCase {
  const char* name;
  const wchar_t* argument;
  int blockedPiece;
  const char* blockedName;
  Blocker blocker;
};

void PrintTo(const BlockedPieceFileCase& row, std::ostream* out) { *out << row.name; }

class EndToEndWindowsBlockedPieceFile : public ::testing::TestWithParam<BlockedPieceFileCase> {};

// The pieces before the blocked one are complete, the blocked file keeps
// what it held, and the next container is cut in full.
TEST_P(EndToEndWindowsBlockedPieceFile, ReportsTheFailureAndGoesOnWithTheNextContainer) {
  const BlockedPieceFileCase& row = GetParam();
  const ScratchFolder folder("end-to-end");
  FolderContents before{{"x.bin", sampleBytes()}, {"y.bin", sampleBytes()}};
  OwnHandle holder;
  switch (row.blocker) {
    case Blocker::kNothing:
      break;
    case Blocker::kDirectory:
      fs::create_directory(folder / row.blockedName);
      before[row.blockedName] = directoryMarker();
      break;
    case Blocker::kHeldWithoutSharing:
    case Blocker::kHeldForReading:
      before[row.blockedName] = "older contents";
      folder.put(row.blockedName, before[row.blockedName]);
      holder = row.blocker == Blocker::kHeldForReading
                   ? openDirectly(folder / row.blockedName, GENERIC_READ, FILE_SHARE_READ)
                   : openDirectly(folder / row.blockedName, GENERIC_READ | GENERIC_WRITE, 0);
      ASSERT_TRUE(holder.isOpen());
      break;
  }
  folder.put("x.bin", sampleBytes());
  folder.put("y.bin", sampleBytes());

  const RunResult result = runDolmer(folder.path(), {row.argument, L"y.bin"});
  holder.reset();

  const auto reported = std::span(kSampleReport).first(static_cast<std::size_t>(row.blockedPiece));
  expectCleanRun(result, crLfLines(reported) + "catch Cannot open or create file '" +
                             row.blockedName + "'\r\n" + sampleReport());
  EXPECT_EQ(contentsOf(folder.path()),
            merged(merged(before, samplePieces("x", row.blockedPiece - 1)), samplePieces("y")));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EndToEndWindowsBlockedPieceFile,
    ::testing::Values(BlockedPieceFileCase{"Directory", L"x.bin", 3, "x03.m", Blocker::kDirectory},
                      BlockedPieceFileCase{"HeldOpenWithoutSharing", L"x.bin", 3, "x03.m",
                                           Blocker::kHeldWithoutSharing},
                      BlockedPieceFileCase{"HeldOpenForReading", L"x.bin", 3, "x03.m",
                                           Blocker::kHeldForReading},
                      // The path goes through a folder that does not exist and back out of
                      // it: the container is found, its piece files would lie in that folder.
                      BlockedPieceFileCase{"InMissingFolder", L"missing\\..\\x.bin", 1,
                                           "missing\\01.m", Blocker::kNothing}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Standard output that cannot take the report

struct UnwritableOutputCase {
  const char* name;
  StandardOutput output;
  std::string_view capturedOut;
};

void PrintTo(const UnwritableOutputCase& row, std::ostream* out) { *out << row.name; }

class EndToEndWindowsUnwritableOutput : public ::testing::TestWithParam<UnwritableOutputCase> {};

// Thirty containers print some 15 KiB, more than a pipe buffer holds, so
// the program goes on writing after the reader has gone.
constexpr int kManyContainers = 30;

TEST_P(EndToEndWindowsUnwritableOutput, StillWritesEveryPieceFileAndExitsWithZero) {
  const UnwritableOutputCase& row = GetParam();
  const ScratchFolder folder("end-to-end");
  std::vector<std::wstring> arguments;
  FolderContents expected;
  for (int i = 0; i < kManyContainers; ++i) {
    const std::string baseName = "c" + std::to_string(i);
    folder.put(baseName + ".bin", sampleBytes());
    arguments.push_back(wide(baseName + ".bin"));
    expected = merged(expected, samplePieces(baseName));
    expected[baseName + ".bin"] = sampleBytes();
  }

  const RunResult result = runDolmer(folder.path(), arguments, row.output);

  expectCleanRun(result, std::string(row.capturedOut));
  EXPECT_EQ(contentsOf(folder.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EndToEndWindowsUnwritableOutput,
    ::testing::Values(UnwritableOutputCase{"PipeClosedAfterFirstLine",
                                           StandardOutput::kPipeClosedAfterFirstLine,
                                           "cur : 00030 next : 00040 - length : 0010\r\n"},
                      UnwritableOutputCase{"NulDevice", StandardOutput::kNulDevice, ""},
                      UnwritableOutputCase{"NoStandardOutput", StandardOutput::kNone, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dolmer
