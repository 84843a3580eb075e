// End-to-end tests: the built dolmer binary, run as a child process in a
// scratch folder of its own, against the real file system. Each test reads
// what the program printed and which files it left behind. The tables hold
// the cases of every system; a row names the systems it applies to. Lines
// are written here with "\n"; on Windows the program must end each with
// CR LF. System texts differ from one Windows to the next, so an expected
// catch line takes its text from the system for the failure it reports.
#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "binary_runner.h"
#include "container.h"
#include "row_name.h"
#include "sample_file.h"
#include "scratch_folder.h"
#include "this_system.h"

namespace dolmer::testing {
namespace {

std::string catchLine(const std::string& name, SystemError error) {
  return "catch " + name + ": " + systemText(error) + "\n";
}

// ---------------------------------------------------------------------------
// A well-formed container

// The sample is reported and cut into all twelve pieces; the container
// stays as it was.
TEST(EndToEndWholeContainer, SampleReportsAndWritesAllTwelvePieces) {
  const std::string sample = sampleBytes();
  ASSERT_EQ(sample.size(), kSampleSize);
  const ScratchFolder folder("end-to-end");
  folder.put("sample.bin", sample);

  const RunResult result = runDolmer(folder.path(), {"sample.bin"});

  expectCleanRun(result, sampleReportText());
  EXPECT_EQ(folder.contents(), merged({{"sample.bin", sample}}, samplePieces("sample")));
}

TEST(EndToEndWholeContainer, TableAndOneByteGiveElevenEmptyPiecesAndALastByte) {
  OffsetTable allAtTableEnd{};
  allAtTableEnd.fill(kOffsetTableSize);
  const std::string container = containerWith(allAtTableEnd, kOffsetTableSize + 1);
  const ScratchFolder folder("end-to-end");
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
// Names beyond ASCII

struct NameCase {
  const char* name;
  std::string container;
  std::string baseName;
};

void PrintTo(const NameCase& row, std::ostream* out) { *out << row.name; }

class EndToEndName : public ::testing::TestWithParam<NameCase> {};

// The container is cut into piece files named from it; a missing file of a
// similar name gives a catch line that carries the name as UTF-8.
TEST_P(EndToEndName, NamesPieceFilesAndCatchLines) {
  const NameCase& row = GetParam();
  const ScratchFolder folder("end-to-end");
  folder.put(row.container, sampleBytes());
  const std::string missing = row.baseName + "-missing.bin";

  const RunResult result = runDolmer(folder.path(), {row.container, missing});

  expectCleanRun(result, sampleReportText() + catchLine(missing, SystemError::kNoSuchFile));
  EXPECT_EQ(folder.contents(),
            merged({{row.container, sampleBytes()}}, samplePieces(row.baseName)));
}

INSTANTIATE_TEST_SUITE_P(Rows, EndToEndName,
                         ::testing::Values(NameCase{"Umlaut", utf8(u8"m\u00fcsli.bin"),
                                                    utf8(u8"m\u00fcsli")},
                                           NameCase{"Cjk", utf8(u8"\u5b57.bin"), utf8(u8"\u5b57")},
                                           NameCase{"UmlautAndCjk", utf8(u8"gr\u00fcn\u5b57.dat"),
                                                    utf8(u8"gr\u00fcn\u5b57")},
                                           NameCase{"BeyondTheBasicPlane", utf8(u8"\U0001D11E.bin"),
                                                    utf8(u8"\U0001D11E")},
                                           NameCase{"Blank", "with blank.bin", "with blank"}),
                         rowName);

struct SeparatorCase {
  const char* name;
  Systems systems;
  const char* separator;
};

void PrintTo(const SeparatorCase& row, std::ostream* out) { *out << row.name; }

class EndToEndSubfolder : public ::testing::TestWithParam<SeparatorCase> {};

TEST_P(EndToEndSubfolder, PieceFilesGoNextToTheContainer) {
  const std::string subfolder = utf8(u8"ordner-\u00fc");
  const std::string container = utf8(u8"\u6570\u636e.bin");
  const ScratchFolder folder("end-to-end");
  fs::create_directory(folder / subfolder);
  writeFile(folder / subfolder / pathOf(container), sampleBytes());

  const RunResult result = runDolmer(folder.path(), {subfolder + GetParam().separator + container});

  expectCleanRun(result, sampleReportText());
  EXPECT_EQ(folder.contents(), (FolderContents{{subfolder, directoryMarker()}}));
  EXPECT_EQ(contentsOf(folder / subfolder),
            merged({{container, sampleBytes()}}, samplePieces(utf8(u8"\u6570\u636e"))));
}

INSTANTIATE_TEST_SUITE_P(Separators, EndToEndSubfolder,
                         ::testing::ValuesIn(rowsHere<SeparatorCase>({
                             {"Backslash", Systems::kWindowsOnly, "\\"},
                             {"Slash", Systems::kEvery, "/"},
                         })),
                         rowName);

// ---------------------------------------------------------------------------
// Arguments turned away before any piece, each followed by a good container

enum class Entry { kNone, kFile, kDirectory, kFileHeldForWriting };

struct RejectedArgumentCase {
  const char* name;
  Systems systems;
  std::string argument;
  Entry entry;
  std::size_t fileSize;
  // The catch line of this failure of the system, naming the argument, or
  // else this line.
  std::optional<SystemError> failure;
  const char* line;
};

void PrintTo(const RejectedArgumentCase& row, std::ostream* out) { *out << row.name; }

class EndToEndRejectedArgument : public ::testing::TestWithParam<RejectedArgumentCase> {};

// One line is printed, no piece file is created, and the next container is
// cut.
TEST_P(EndToEndRejectedArgument, PrintsOneLineAndGoesOn) {
  const RejectedArgumentCase& row = GetParam();
  const ScratchFolder folder("end-to-end");
  FolderContents before{{"next.bin", sampleBytes()}};
  folder.put("next.bin", sampleBytes());
  if (row.entry == Entry::kDirectory) {
    fs::create_directory(folder / row.argument);
    before[row.argument] = directoryMarker();
  } else if (row.entry != Entry::kNone) {
    before[row.argument] = sampleBytes().substr(0, row.fileSize);
    folder.put(row.argument, before[row.argument]);
  }
  std::unique_ptr<HeldFile> writer;
  if (row.entry == Entry::kFileHeldForWriting) {
    writer = holdOpen(folder / row.argument, Hold::kWritingSharingReadAndWrite);
    ASSERT_NE(writer, nullptr);
  }

  const RunResult result = runDolmer(folder.path(), {row.argument, "next.bin"});
  writer.reset();

  const std::string expectedLine =
      row.failure ? catchLine(row.argument, *row.failure) : std::string(row.line) + "\n";
  expectCleanRun(result, expectedLine + sampleReportText());
  EXPECT_EQ(folder.contents(), merged(before, samplePieces("next")));
}

INSTANTIATE_TEST_SUITE_P(Rows, EndToEndRejectedArgument,
                         ::testing::ValuesIn(rowsHere<RejectedArgumentCase>({
                             {"MissingFile", Systems::kEvery, "missing.bin", Entry::kNone, 0,
                              SystemError::kNoSuchFile, ""},
                             {"MissingFolder", Systems::kWindowsOnly, "nowhere\\x.bin",
                              Entry::kNone, 0, SystemError::kNoSuchFolder, ""},
                             {"EmptyFile", Systems::kEvery, "empty.bin", Entry::kFile, 0,
                              std::nullopt, "length too short!"},
                             {"OffsetTableOnly", Systems::kEvery, "table.bin", Entry::kFile,
                              kOffsetTableSize, std::nullopt, "length too short!"},
                             // A directory's entry records no size on Windows. On POSIX its
                             // recorded size decides (end_to_end_posix_test.cpp).
                             {"Directory", Systems::kWindowsOnly, "DIR", Entry::kDirectory, 0,
                              std::nullopt, "length too short!"},
                             // next.bin matches the pattern, yet the name is taken literally.
                             {"WildcardTakenLiterally", Systems::kWindowsOnly, "n*.bin",
                              Entry::kNone, 0, SystemError::kInvalidName, ""},
                             // The three-byte form of a lone surrogate: the runner hands the
                             // program the surrogate itself.
                             {"LoneSurrogate", Systems::kWindowsOnly, "x\xed\xa0\x80.bin",
                              Entry::kNone, 0, std::nullopt, "catch 4invalid UTF-8 sequence"},
                             {"HeldOpenForWriting", Systems::kWindowsOnly, "held.bin",
                              Entry::kFileHeldForWriting, kSampleSize,
                              SystemError::kSharingViolation, ""},
                         })),
                         rowName);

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
// written, the failing one left empty, the later one untouched. The earlier
// pieces are kept, and the next container is cut.
TEST_P(EndToEndFailingContainer, KeepsEarlierPieces) {
  const FailingContainerCase& row = GetParam();
  const int failingPiece = static_cast<int>(row.report.size());
  const std::string container = containerWith(row.entries, kFailingContainerSize);
  const ScratchFolder folder("end-to-end");
  FolderContents before{{"a.bin", container}, {"b.bin", sampleBytes()}};
  for (const int k : {1, failingPiece, failingPiece + 1}) {
    if (k <= kPieceCount) before[pieceName("a", k)] = oldContent();
  }
  folder.put(before);

  const RunResult result = runDolmer(folder.path(), {"a.bin", "b.bin"});

  expectCleanRun(
      result, joinLines(row.report) + "catch ArrayBoundsError dolmer(36)\n" + sampleReportText());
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
    rowName);

// ---------------------------------------------------------------------------
// A piece file that cannot be written, followed by another container

enum class Blocker { kNothing, kDirectory, kSymlink, kHeldWithoutSharing, kHeldForReading };

struct BlockedPieceFileCase {
  const char* name;
  Systems systems;
  const char* argument;  // x.bin, or a path to it
  int blockedPiece;
  const char* blockedName;
  Blocker blocker;
  const char* symlinkTarget;  // for kSymlink
  const char* catchLine;
};

void PrintTo(const BlockedPieceFileCase& row, std::ostream* out) { *out << row.name; }

class EndToEndBlockedPieceFile : public ::testing::TestWithParam<BlockedPieceFileCase> {};

// The failure is reported; the pieces before the blocked one are complete,
// the blocked file keeps what it was, and the next container is cut in full.
TEST_P(EndToEndBlockedPieceFile, ReportsItAndGoesOn) {
  const BlockedPieceFileCase& row = GetParam();
  const std::string target = row.symlinkTarget;
  if (target.starts_with("/dev/") && !fs::exists(target)) GTEST_SKIP() << "no " << target;
  const ScratchFolder folder("end-to-end");
  FolderContents before{{"x.bin", sampleBytes()}, {"y.bin", sampleBytes()}};
  folder.put("x.bin", sampleBytes());
  folder.put("y.bin", sampleBytes());
  std::unique_ptr<HeldFile> holder;
  switch (row.blocker) {
    case Blocker::kNothing:
      break;
    case Blocker::kDirectory:
      fs::create_directory(folder / row.blockedName);
      before[row.blockedName] = directoryMarker();
      break;
    case Blocker::kSymlink:
      fs::create_symlink(target, folder / row.blockedName);
      before[row.blockedName] = symlinkMarker(target);
      break;
    case Blocker::kHeldWithoutSharing:
    case Blocker::kHeldForReading:
      before[row.blockedName] = "older contents";
      folder.put(row.blockedName, before[row.blockedName]);
      holder = holdOpen(folder / row.blockedName, row.blocker == Blocker::kHeldForReading
                                                      ? Hold::kReadingSharingRead
                                                      : Hold::kExclusively);
      ASSERT_NE(holder, nullptr);
      break;
  }

  const RunResult result = runDolmer(folder.path(), {row.argument, "y.bin"});
  holder.reset();

  const auto reported = std::span(kSampleReport).first(static_cast<std::size_t>(row.blockedPiece));
  expectCleanRun(result, joinLines(reported) + row.catchLine + "\n" + sampleReportText());
  EXPECT_EQ(folder.contents(),
            merged(merged(before, samplePieces("x", row.blockedPiece - 1)), samplePieces("y")));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EndToEndBlockedPieceFile,
    ::testing::ValuesIn(rowsHere<BlockedPieceFileCase>({
        {"SymlinkToFullDevice", Systems::kPosixOnly, "x.bin", 3, "x03.m", Blocker::kSymlink,
         "/dev/full", "catch unable to write to stream"},
        {"Directory", Systems::kEvery, "x.bin", 3, "x03.m", Blocker::kDirectory, "",
         "catch Cannot open or create file 'x03.m'"},
        {"SymlinkIntoMissingFolder", Systems::kPosixOnly, "x.bin", 3, "x03.m", Blocker::kSymlink,
         "no-such-folder/x03.m", "catch Cannot open or create file 'x03.m'"},
        {"HeldOpenWithoutSharing", Systems::kWindowsOnly, "x.bin", 3, "x03.m",
         Blocker::kHeldWithoutSharing, "", "catch Cannot open or create file 'x03.m'"},
        {"HeldOpenForReading", Systems::kWindowsOnly, "x.bin", 3, "x03.m", Blocker::kHeldForReading,
         "", "catch Cannot open or create file 'x03.m'"},
        // The path goes through a folder that does not exist and back out of
        // it: the container is found, its piece files would lie in that folder.
        {"InMissingFolder", Systems::kWindowsOnly, "missing\\..\\x.bin", 1, "missing\\01.m",
         Blocker::kNothing, "", "catch Cannot open or create file 'missing\\01.m'"},
    })),
    rowName);

// A piece name that is another name of the container, a hard link or the
// argument itself where the base name is empty: that piece fails, the
// container keeps every byte, and the next container is cut.
TEST(EndToEndPieceIsContainer, FailsThatPieceAndKeepsTheContainer) {
  struct Row {
    const char* argument;
    const char* file;
    const char* link;
    int piece;
    const char* pieceName;
  };
  for (const Row& row :
       {Row{"x.bin", "x.bin", "x02.m", 2, "x02.m"}, Row{"./05.m", "05.m", nullptr, 5, "05.m"}}) {
    SCOPED_TRACE(row.argument);
    const ScratchFolder folder("end-to-end");
    folder.put(row.file, sampleBytes());
    folder.put("y.bin", sampleBytes());
    FolderContents before{{row.file, sampleBytes()}, {"y.bin", sampleBytes()}};
    if (row.link != nullptr) {
      fs::create_hard_link(folder / row.file, folder / row.link);
      before[row.link] = sampleBytes();
    }
    const std::string baseName =
        std::string(row.argument).substr(0, std::string(row.argument).find('.'));

    const RunResult result = runDolmer(folder.path(), {row.argument, "y.bin"});

    const auto reported = std::span(kSampleReport).first(static_cast<std::size_t>(row.piece));
    expectCleanRun(result, joinLines(reported) + "catch Cannot open or create file '" +
                               row.pieceName + "'\n" + sampleReportText());
    EXPECT_EQ(folder.contents(),
              merged(merged(before, samplePieces(baseName, row.piece - 1)), samplePieces("y")));
  }
}

// ---------------------------------------------------------------------------
// Standard output that cannot take the report

struct UnwritableOutputCase {
  const char* name;
  Systems systems;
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

// Every piece file is written all the same, and the exit status is 0.
TEST_P(EndToEndUnwritableOutput, StillWritesEveryPiece) {
  const UnwritableOutputCase& row = GetParam();
  if (!canProvide(row.output)) GTEST_SKIP() << "this system cannot give that standard output";
  const ScratchFolder folder("end-to-end");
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

INSTANTIATE_TEST_SUITE_P(Rows, EndToEndUnwritableOutput,
                         ::testing::ValuesIn(rowsHere<UnwritableOutputCase>({
                             {"FullDevice", Systems::kPosixOnly, StandardOutput::kFullDevice, ""},
                             {"PipeClosedAfterFirstLine", Systems::kEvery,
                              StandardOutput::kPipeClosedAfterFirstLine,
                              "cur : 00030 next : 00040 - length : 0010\n"},
                             {"NoStandardOutput", Systems::kEvery, StandardOutput::kNone, ""},
                             {"NulDevice", Systems::kWindowsOnly, StandardOutput::kNulDevice, ""},
                         })),
                         rowName);

// ---------------------------------------------------------------------------
// The argument list as a whole

TEST(EndToEndArguments, NoContainerNamesPrintNothingAndExitWithZero) {
  const ScratchFolder folder("end-to-end");

  const RunResult result = runDolmer(folder.path(), {});

  expectCleanRun(result, "");
  EXPECT_TRUE(folder.contents().empty());
}

TEST(EndToEndArguments, ExitStatusIsZeroWhenEveryArgumentFails) {
  const ScratchFolder folder("end-to-end");
  OffsetTable startsPastTheEnd{};
  startsPastTheEnd.fill(0x1000);
  const std::string late = containerWith(startsPastTheEnd, 64);
  folder.put("late.bin", late);
  folder.put("short.bin", "tiny");

  const RunResult result = runDolmer(folder.path(), {"missing.bin", "short.bin", "late.bin"});

  expectCleanRun(result, catchLine("missing.bin", SystemError::kNoSuchFile) +
                             "length too short!\n"
                             "cur : 01000 next : 01000 - length : 0000\n"
                             "catch ArrayBoundsError dolmer(36)\n");
  EXPECT_EQ(folder.contents(),
            (FolderContents{{"late.bin", late}, {"short.bin", "tiny"}, {"late01.m", ""}}));
}

}  // namespace
}  // namespace dolmer::testing
