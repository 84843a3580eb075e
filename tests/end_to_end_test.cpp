// End-to-end tests: the built dolmer binary, run as a child process in a
// scratch folder of its own, against the real file system and real file
// descriptors. Each test reads what the program printed and which files it
// left behind.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "process_runner.h"

namespace dolmer::testing {
namespace {

// ---------------------------------------------------------------------------
// A well-formed container

TEST(EndToEndWholeContainer, SampleReportsAndWritesAllTwelvePiecesAndLeavesTheContainerAlone) {
  const std::string sample = sampleBytes();
  ASSERT_EQ(sample.size(), kSampleSize);
  const ScratchFolder folder;
  folder.put("sample.bin", sample);

  const RunResult result = runDolmer(folder.path(), {"sample.bin"});

  expectCleanRun(result, joinLines(kSampleReport));
  EXPECT_EQ(folder.contents(), merged({{"sample.bin", sample}}, samplePieces("sample")));
}

TEST(EndToEndWholeContainer, TableAndOneByteGiveElevenEmptyPiecesAndALastByte) {
  OffsetTable allAtTableEnd{};
  allAtTableEnd.fill(kOffsetTableSize);
  const std::string container = containerWith(allAtTableEnd, kOffsetTableSize + 1);
  const ScratchFolder folder;
  folder.put("c.bin", container);

  const RunResult result = runDolmer(folder.path(), {"c.bin"});

  std::vector<std::string_view> report(11, "cur : 00030 next : 00030 - length : 0000");
  report.emplace_back("cur : 00030 next : 00031 - length : 0001");
  expectCleanRun(result, joinLines(report));
  FolderContents expected{{"c.bin", container}};
  for (int k = 1; k < kPieceCount; ++k) expected[pieceName("c", k)] = "";
  expected[pieceName("c", kPieceCount)] = container.substr(kOffsetTableSize);
  EXPECT_EQ(folder.contents(), expected);
}

// ---------------------------------------------------------------------------
// Arguments turned away before any piece, each followed by a good container

struct RejectedArgumentCase {
  const char* name;
  const char* argument;
  std::optional<std::size_t> fileSize;  // none: no such file
  const char* expectedLine;
};

void PrintTo(const RejectedArgumentCase& row, std::ostream* out) { *out << row.name; }

class EndToEndRejectedArgument : public ::testing::TestWithParam<RejectedArgumentCase> {};

TEST_P(EndToEndRejectedArgument, PrintsOneLineCreatesNoPieceFileAndGoesOn) {
  const RejectedArgumentCase& row = GetParam();
  const ScratchFolder folder;
  FolderContents before{{"next.bin", sampleBytes()}};
  if (row.fileSize) {
    OffsetTable entries{};
    entries.fill(kOffsetTableSize);
    before[row.argument] = containerWith(entries, *row.fileSize);
  }
  for (const auto& [name, bytes] : before) folder.put(name, bytes);

  const RunResult result = runDolmer(folder.path(), {row.argument, "next.bin"});

  expectCleanRun(result, std::string(row.expectedLine) + "\n" + joinLines(kSampleReport));
  EXPECT_EQ(folder.contents(), merged(before, samplePieces("next")));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EndToEndRejectedArgument,
    ::testing::Values(RejectedArgumentCase{"MissingFile", "missing.bin", std::nullopt,
                                           "catch missing.bin: No such file or directory"},
                      RejectedArgumentCase{"EmptyFile", "empty.bin", 0, "length too short!"},
                      RejectedArgumentCase{"OffsetTableOnly", "table.bin", kOffsetTableSize,
                                           "length too short!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EndToEndRejectedArgument, DirectoryIsJudgedByItsRecordedSize) {
  const ScratchFolder folder;
  fs::create_directory(folder.path() / "DIR");
  folder.put("next.bin", sampleBytes());
  struct stat entry {};
  ASSERT_EQ(::stat((folder.path() / "DIR").c_str(), &entry), 0);
  const std::string expectedLine = static_cast<std::uintmax_t>(entry.st_size) > kOffsetTableSize
                                       ? "catch DIR: Is a directory"
                                       : "length too short!";

  const RunResult result = runDolmer(folder.path(), {"DIR", "next.bin"});

  expectCleanRun(result, expectedLine + "\n" + joinLines(kSampleReport));
  EXPECT_EQ(folder.contents(), merged({{"DIR", directoryMarker()}, {"next.bin", sampleBytes()}},
                                      samplePieces("next")));
  EXPECT_TRUE(fs::is_empty(folder.path() / "DIR"));
}

// ---------------------------------------------------------------------------
// A container that fails part-way, followed by a good one

struct FailingContainerCase {
  const char* name;
  OffsetTable entries;
  // Report lines up to and including the failing piece, the last one.
  std::vector<std::string_view> report;
};

void PrintTo(const FailingContainerCase& row, std::ostream* out) { *out << row.name; }

constexpr std::size_t kFailingContainerSize = 0x80;
// Longer than any piece.
std::string oldContent() {
  std::string content(200, '#');
  return content;
}

class EndToEndFailingContainer : public ::testing::TestWithParam<FailingContainerCase> {};

// Before the run, a01.m and the piece files of the failing piece and the one
// after it hold old content: the first must be emptied before it is
// written, the failing one left empty, the later one untouched.
TEST_P(EndToEndFailingContainer, KeepsEarlierPiecesEmptiesTheFailingOneAndGoesOn) {
  const FailingContainerCase& row = GetParam();
  const int failingPiece = static_cast<int>(row.report.size());
  const std::string container = containerWith(row.entries, kFailingContainerSize);
  const ScratchFolder folder;
  FolderContents before{{"a.bin", container}, {"b.bin", sampleBytes()}};
  for (const int k : {1, failingPiece, failingPiece + 1}) {
    if (k <= kPieceCount) before[pieceName("a", k)] = oldContent();
  }
  for (const auto& [name, bytes] : before) folder.put(name, bytes);

  const RunResult result = runDolmer(folder.path(), {"a.bin", "b.bin"});

  expectCleanRun(result, joinLines(row.report) + "catch ArrayBoundsError dolmer(36)\n" +
                             joinLines(kSampleReport));
  FolderContents expected = merged(piecesOf(container, row.entries, "a", failingPiece - 1), before);
  expected[pieceName("a", failingPiece)] = "";
  EXPECT_EQ(folder.contents(), merged(expected, samplePieces("b")));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EndToEndFailingContainer,
    ::testing::Values(
        FailingContainerCase{
            "StartAtContainerEnd",
            {0x30, 0x38, 0x40, 0x50, 0x60, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},
            {"cur : 00030 next : 00038 - length : 0008", "cur : 00038 next : 00040 - length : 0008",
             "cur : 00040 next : 00050 - length : 0010", "cur : 00050 next : 00060 - length : 0010",
             "cur : 00060 next : 00080 - length : 0020",
             "cur : 00080 next : 00080 - length : 0000"}},
        FailingContainerCase{
            "LastPieceEmptyAtContainerEnd",
            {0x30, 0x38, 0x40, 0x48, 0x50, 0x58, 0x60, 0x68, 0x70, 0x74, 0x78, 0x80},
            {"cur : 00030 next : 00038 - length : 0008", "cur : 00038 next : 00040 - length : 0008",
             "cur : 00040 next : 00048 - length : 0008", "cur : 00048 next : 00050 - length : 0008",
             "cur : 00050 next : 00058 - length : 0008", "cur : 00058 next : 00060 - length : 0008",
             "cur : 00060 next : 00068 - length : 0008", "cur : 00068 next : 00070 - length : 0008",
             "cur : 00070 next : 00074 - length : 0004", "cur : 00074 next : 00078 - length : 0004",
             "cur : 00078 next : 00080 - length : 0008",
             "cur : 00080 next : 00080 - length : 0000"}},
        FailingContainerCase{
            "PieceReachesPastContainerEnd",
            {0x30, 0x38, 0x40, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90},
            {"cur : 00030 next : 00038 - length : 0008", "cur : 00038 next : 00040 - length : 0008",
             "cur : 00040 next : 00090 - length : 0050"}},
        FailingContainerCase{
            "PieceEndsBeforeItStarts",
            {0x30, 0x60, 0x40, 0x50, 0x50, 0x50, 0x50, 0x50, 0x50, 0x50, 0x50, 0x50},
            {"cur : 00030 next : 00060 - length : 0030",
             "cur : 00060 next : 00040 - length : ffffffffffffffe0"}},
        FailingContainerCase{
            "FirstStartWithTopBitSet",
            {0x80000000, 0x40, 0x50, 0x60, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70},
            {"cur : ffffffff80000000 next : 00040 - length : 80000040"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A piece file that cannot be written, followed by another container

struct BlockedPieceFileCase {
  const char* name;
  const char* symlinkTarget;  // empty: x03.m is a directory instead
  const char* catchLine;
};

void PrintTo(const BlockedPieceFileCase& row, std::ostream* out) { *out << row.name; }

constexpr int kBlockedPiece = 3;  // x03.m

class EndToEndBlockedPieceFile : public ::testing::TestWithParam<BlockedPieceFileCase> {};

TEST_P(EndToEndBlockedPieceFile, ReportsTheFailureAndGoesOnWithTheNextContainer) {
  const BlockedPieceFileCase& row = GetParam();
  const std::string target = row.symlinkTarget;
  if (target.starts_with("/dev/") && !fs::exists(target)) GTEST_SKIP() << "no " << target;
  const ScratchFolder folder;
  folder.put("x.bin", sampleBytes());
  folder.put("y.bin", sampleBytes());
  const fs::path blocked = folder.path() / pieceName("x", kBlockedPiece);
  std::string blockedMarker;
  if (target.empty()) {
    fs::create_directory(blocked);
    blockedMarker = directoryMarker();
  } else {
    fs::create_symlink(target, blocked);
    blockedMarker = symlinkMarker(target);
  }

  const RunResult result = runDolmer(folder.path(), {"x.bin", "y.bin"});

  expectCleanRun(result, joinLines(std::span(kSampleReport).first(kBlockedPiece)) + row.catchLine +
                             "\n" + joinLines(kSampleReport));
  FolderContents expected = merged(piecesOf(sampleBytes(), kSampleEntries, "x", kBlockedPiece - 1),
                                   {{"x.bin", sampleBytes()},
                                    {"y.bin", sampleBytes()},
                                    {pieceName("x", kBlockedPiece), blockedMarker}});
  EXPECT_EQ(folder.contents(), merged(expected, samplePieces("y")));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EndToEndBlockedPieceFile,
    ::testing::Values(
        BlockedPieceFileCase{"SymlinkToFullDevice", "/dev/full", "catch unable to write to stream"},
        BlockedPieceFileCase{"Directory", "", "catch Cannot open or create file 'x03.m'"},
        BlockedPieceFileCase{"SymlinkIntoMissingFolder", "no-such-folder/x03.m",
                             "catch Cannot open or create file 'x03.m'"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Standard output that cannot take the report

struct UnwritableOutputCase {
  const char* name;
  StandardOutput output;
  const char* capturedOut;
};

void PrintTo(const UnwritableOutputCase& row, std::ostream* out) { *out << row.name; }

class EndToEndUnwritableOutput : public ::testing::TestWithParam<UnwritableOutputCase> {};

// Thirty containers print some 14 KiB, far more than the pipe holds, so the
// program goes on writing after the reader has gone. With descriptor 1
// closed, the first file the program opens would get that number, and the
// report would land in it.
constexpr int kManyContainers = 30;

TEST_P(EndToEndUnwritableOutput, StillWritesEveryPieceFileAndExitsWithZero) {
  const UnwritableOutputCase& row = GetParam();
  if (row.output == StandardOutput::kDevFull && !fs::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full";
  }
  const ScratchFolder folder;
  std::vector<std::string> arguments;
  FolderContents expected;
  for (int i = 0; i < kManyContainers; ++i) {
    const std::string baseName = "c" + std::to_string(i);
    arguments.push_back(baseName + ".bin");
    folder.put(arguments.back(), sampleBytes());
    expected = merged(expected, samplePieces(baseName));
    expected[arguments.back()] = sampleBytes();
  }

  const RunResult result = runDolmer(folder.path(), arguments, row.output);

  expectCleanRun(result, row.capturedOut);
  EXPECT_EQ(folder.contents(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EndToEndUnwritableOutput,
    ::testing::Values(UnwritableOutputCase{"FullDevice", StandardOutput::kDevFull, ""},
                      UnwritableOutputCase{"PipeClosedAfterFirstLine",
                                           StandardOutput::kPipeClosedAfterFirstLine,
                                           "cur : 00030 next : 00040 - length : 0010\n"},
                      UnwritableOutputCase{"ClosedDescriptor", StandardOutput::kClosed, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The argument list as a whole

TEST(EndToEndArguments, NoContainerNamesPrintNothingAndExitWithZero) {
  const ScratchFolder folder;

  const RunResult result = runDolmer(folder.path(), {});

  expectCleanRun(result, "");
  EXPECT_TRUE(folder.contents().empty());
}

TEST(EndToEndArguments, ExitStatusIsZeroWhenEveryArgumentFails) {
  const ScratchFolder folder;
  OffsetTable startsPastTheEnd{};
  startsPastTheEnd.fill(0x1000);
  const std::string late = containerWith(startsPastTheEnd, 64);
  folder.put("late.bin", late);
  folder.put("short.bin", "tiny");

  const RunResult result = runDolmer(folder.path(), {"missing.bin", "short.bin", "late.bin"});

  expectCleanRun(result,
                 "catch missing.bin: No such file or directory\n"
                 "length too short!\n"
                 "cur : 01000 next : 01000 - length : 0000\n"
                 "catch ArrayBoundsError dolmer(36)\n");
  EXPECT_EQ(folder.contents(),
            (FolderContents{{"late.bin", late}, {"short.bin", "tiny"}, {"late01.m", ""}}));
}

// ---------------------------------------------------------------------------
// The user's language

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80       ? 1
                               : lead >> 5 == 6  ? 2
                               : lead >> 4 == 14 ? 3
                               : lead >> 3 == 30 ? 4
                                                 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// System texts follow LC_MESSAGES and come out as UTF-8 even though the
// character type stays that of the C locale. Russian shows it: without the
// conversion the C library would spell its texts in transliterated ASCII.
TEST(EndToEndLanguage, SystemTextsComeInTheUsersLanguageAsUtf8) {
  if (!fs::exists("/usr/share/locale/ru/LC_MESSAGES/libc.mo") ||
      std::system("command -v localedef >/dev/null 2>&1") != 0) {  // NOLINT(cert-env33-c)
    GTEST_SKIP() << "no Russian texts of the C library or no localedef on this machine";
  }
  const ScratchFolder folder;
  const fs::path locales = folder.path() / "locales";
  fs::create_directory(locales);
  const std::string build =
      "localedef -i ru_RU -f UTF-8 '" + (locales / "ru_RU.UTF-8").string() + "' >/dev/null 2>&1";
  // NOLINTNEXTLINE(cert-env33-c): the command is built from the test's own folder name
  if (std::system(build.c_str()) != 0) GTEST_SKIP() << "localedef cannot build ru_RU.UTF-8";

  const RunResult result = runDolmer(folder.path(), {"missing.bin"}, StandardOutput::kCaptured,
                                     {"LANG=ru_RU.UTF-8", "LOCPATH=" + locales.string()});

  const std::string prefix = "catch missing.bin: ";
  ASSERT_TRUE(result.out.starts_with(prefix)) << result.out;
  const std::string text = result.out.substr(prefix.size());
  EXPECT_NE(text, "No such file or directory\n");
  EXPECT_TRUE(isValidUtf8(text)) << text;
  EXPECT_NE(text.find('\xd0'), std::string::npos) << "expected Cyrillic letters: " << text;
  EXPECT_EQ(text.find('?'), std::string::npos) << text;
  EXPECT_EQ(result.exitStatus, 0);
}

}  // namespace
}  // namespace dolmer::testing
