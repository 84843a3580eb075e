// The built dolmer-pack in scratch folders, on every system: the sample's
// pieces packed back into the sample, containers in other folders, the dry
// run, a failed container left as it was, messages, output errors and exit
// statuses.
// Lines are written here with "\n"; on Windows the program ends each with
// CR LF. What only POSIX systems have is in pack_end_to_end_posix_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "binary_runner.h"
#include "core/version.h"
#include "file_snapshot.h"
#include "row_name.h"
#include "sample_container.h"
#include "sample_file.h"
#include "scratch_folder.h"
#include "this_system.h"

namespace dolmer::testing {
namespace {

// The first line of a program's output, without its line end.
std::string firstLineOf(const std::string& text) {
  return text.substr(0, text.find(programLineEnd()));
}

TEST(PackEndToEnd, PacksTheSamplesPiecesIntoTheSampleAndLeavesNothingElse) {
  const ScratchFolder folder;
  putSamplePieces(folder, "sample");
  folder.put("sample.bin", "an older container");

  expectCleanRun(runPackBinary(folder.path(), {"sample.bin"}), sampleReportText());

  EXPECT_EQ(folder.contents(), merged({{"sample.bin", sampleBytes()}}, samplePieces("sample")));
}

// Hard links, which every system here has: two piece names of one file,
// and a piece that is the container, refused before anything is written, in
// a dry run too; the next container is packed.
TEST(PackEndToEnd, PieceNamesThatAreOneFileAreRefused) {
  for (const bool dryRun : {false, true}) {
    SCOPED_TRACE(dryRun ? "dry run" : "pack");
    const ScratchFolder folder;
    putSamplePieces(folder, "x");
    fs::remove(folder / "x07.m");
    fs::create_hard_link(folder / "x04.m", folder / "x07.m");
    putSamplePieces(folder, "y");
    folder.put("y.bin", "y as it was");
    fs::remove(folder / "y05.m");
    fs::create_hard_link(folder / "y.bin", folder / "y05.m");
    putSamplePieces(folder, "z");
    const FolderContents before = folder.contents();
    std::vector<std::string> arguments = {"-q", "x.bin", "y.bin", "z.bin"};
    if (dryRun) arguments.insert(arguments.begin(), "-n");

    const RunResult result = runPackBinary(folder.path(), arguments);

    std::string err = "dolmer-pack: x.bin: x07.m is the same file as x04.m";
    err += programLineEnd();
    err += "dolmer-pack: y.bin: y05.m is the container itself";
    err += programLineEnd();
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(folder.contents(), dryRun ? before : merged({{"z.bin", sampleBytes()}}, before));
  }
}

TEST(PackEndToEnd, ContainersInOtherFoldersAndNamesLikeOptionsAfterTheEnd) {
  const ScratchFolder folder;
  fs::create_directory(folder.path() / "sub");
  putSamplePieces(folder, "sub/x");
  putSamplePieces(folder, "-q");

  expectCleanRun(runPackBinary(folder.path(), {"-n", "sub/x.bin", "--", "-q.bin"}),
                 sampleReportText() + sampleReportText());
  EXPECT_FALSE(fs::exists(folder.path() / "sub/x.bin")) << "the dry run wrote";

  expectCleanRun(runPackBinary(folder.path(), {"sub/x.bin", "--", "-q.bin"}),
                 sampleReportText() + sampleReportText());
  EXPECT_EQ(readFile(folder.path() / "sub/x.bin"), sampleBytes());
  EXPECT_EQ(readFile(folder.path() / "-q.bin"), sampleBytes());
}

// -C DIR and --beside: the pieces are taken from DIR or from the
// container's own folder, named from its file name, where dolmer's naming
// finds none; the containers are replaced where they are and the pieces
// are left as they were.
TEST(PackEndToEnd, TakesThePiecesFromAFolderGivenOrBesideTheContainer) {
  const ScratchFolder folder;
  fs::create_directory(folder / "a");
  fs::create_directory(folder / "out");
  fs::create_directory(folder / "data.v2");
  putSamplePieces(folder, "out/x");
  putSamplePieces(folder, "data.v2/inner");
  folder.put("a/x.bin", "an older container");
  const FolderContents out = contentsOf(folder / "out");
  const FolderContents beside = contentsOf(folder / "data.v2");

  expectCleanRun(runPackBinary(folder.path(), {"-C", "out", "a/x.bin"}), sampleReportText());
  expectCleanRun(runPackBinary(folder.path(), {"--beside", "data.v2/inner.bin"}),
                 sampleReportText());

  EXPECT_EQ(contentsOf(folder / "a"), (FolderContents{{"x.bin", sampleBytes()}}));
  EXPECT_EQ(contentsOf(folder / "out"), out);
  EXPECT_EQ(contentsOf(folder / "data.v2"), merged({{"inner.bin", sampleBytes()}}, beside));

  // Without the option, dolmer's naming finds no pieces there.
  const RunResult asDolmer = runPackBinary(folder.path(), {"data.v2/inner.bin"});
  EXPECT_EQ(asDolmer.exitStatus, 1);
  EXPECT_EQ(asDolmer.err.find("dolmer-pack: data.v2/inner.bin: warning: its pieces are data01.m"),
            0U)
      << asDolmer.err;

  const RunResult both = runPackBinary(folder.path(), {"-C", "out", "-B", "a/x.bin"});
  EXPECT_EQ(both.exitStatus, 2);
  EXPECT_EQ(firstLineOf(both.err), "dolmer-pack: -C and --beside cannot be used together");
  EXPECT_EQ(both.out, "");
}

TEST(PackEndToEnd, DryRunReadsAndReportsButWritesNothing) {
  const ScratchFolder folder;
  putSamplePieces(folder, "x");
  folder.put("x.bin", "old");
  const FolderContents before = folder.contents();
  const FileSnapshot container(folder.path(), {"x.bin"});

  expectCleanRun(runPackBinary(folder.path(), {"--dry-run", "x.bin"}), sampleReportText());

  EXPECT_EQ(folder.contents(), before);
  EXPECT_TRUE(container.changes().empty());
}

// Permission bits are POSIX's; on Windows the container's read-only
// attribute is left as it is.
TEST(PackEndToEnd, AFailedContainerStaysAsItWasAndTheNextIsPacked) {
  const bool withPermissionBits = appliesHere(Systems::kPosixOnly);
  const ScratchFolder folder;
  putSamplePieces(folder, "x");
  folder.put("x12.m", "");
  putSamplePieces(folder, "y");
  putSamplePieces(folder, "w");
  fs::remove(folder / "w03.m");
  fs::remove(folder / "w07.m");
  folder.put("x.bin", "x as it was");
  folder.put("z.bin", "z as it was");
  folder.put("w.bin", "w as it was");
  if (withPermissionBits) fs::permissions(folder.path() / "x.bin", fs::perms(0604));
  const FolderContents before = folder.contents();
  const FileSnapshot containers(folder.path(), {"x.bin", "z.bin", "w.bin"});

  const RunResult result = runPackBinary(folder.path(), {"x.bin", "z.bin", "w.bin", "y.bin", ""});

  const std::string noSuchFile = systemText(SystemError::kNoSuchFile);
  EXPECT_EQ(result.out, inProgramLineEnds(sampleReportText()));
  EXPECT_EQ(result.err,
            inProgramLineEnds(
                "dolmer-pack: x.bin: x12.m: is empty; dolmer refuses a piece that starts at the "
                "end of the container\n"
                "dolmer-pack: z.bin: no piece files (z01.m ... z12.m): " +
                noSuchFile +
                "\n"
                "dolmer-pack: w.bin: w03.m: " +
                noSuchFile +
                "\n"
                "dolmer-pack: w.bin: w07.m: " +
                noSuchFile +
                "\n"
                "dolmer-pack: : an empty name names no file\n"));
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(containers.changes().empty());
  if (withPermissionBits) {
    EXPECT_EQ(fs::status(folder.path() / "x.bin").permissions(), fs::perms(0604));
  }
  EXPECT_EQ(folder.contents(), merged({{"y.bin", sampleBytes()}}, before));
}

TEST(PackEndToEnd, CommandLineStatusesAndStreams) {
  const ScratchFolder folder;
  putSamplePieces(folder, "x");

  const RunResult wrong = runPackBinary(folder.path(), {"-nqx", "x.bin"});
  EXPECT_EQ(wrong.exitStatus, 2);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err, inProgramLineEnds("dolmer-pack: invalid option -- 'x'\n"
                                         "Usage: dolmer-pack [-n|--dry-run] [-q|--quiet] "
                                         "[-C DIR|--directory=DIR] [-B|--beside] [--] "
                                         "CONTAINER...\n"
                                         "Try 'dolmer-pack --help' for more information.\n"));

  const RunResult none = runPackBinary(folder.path(), {});
  EXPECT_EQ(none.exitStatus, 2);
  EXPECT_EQ(firstLineOf(none.err), "dolmer-pack: missing container operand");

  const RunResult help = runPackBinary(folder.path(), {"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_EQ(firstLineOf(help.out),
            "Usage: dolmer-pack [-n|--dry-run] [-q|--quiet] [-C DIR|--directory=DIR] "
            "[-B|--beside] [--] CONTAINER...");
  EXPECT_EQ(help.err, "");

  expectCleanRun(runPackBinary(folder.path(), {"--version"}),
                 "dolmer-pack (dolmer) " + std::string(kVersion) + "\n");
  EXPECT_FALSE(fs::exists(folder.path() / "x.bin"));
}

// --- Standard output that cannot be written.

struct OutputCase {
  const char* name;
  Systems systems;
  StandardOutput output;
  std::vector<std::string> arguments;
  int containers;  // packed after the arguments
  const char* reason;
};

void PrintTo(const OutputCase& row, std::ostream* out) { *out << row.name; }

class PackOutputError : public ::testing::TestWithParam<OutputCase> {};

// The report may be all that a run gives, so output that does not arrive
// fails the run, at its end, once; the containers are packed all the same.
// A pipe whose reader goes after the first line needs more output than it
// holds: 24 containers' reports.
TEST_P(PackOutputError, FailsTheRunOnceAtItsEnd) {
  const OutputCase& row = GetParam();
  if (!canProvide(row.output)) GTEST_SKIP() << "no such standard output here";
  const ScratchFolder folder;
  std::vector<std::string> arguments = row.arguments;
  for (int k = 0; k < row.containers; ++k) {
    const std::string base = "c" + std::to_string(k) + "x";
    putSamplePieces(folder, base);
    arguments.push_back(base + ".bin");
  }
  const RunResult result = runPackBinary(folder.path(), arguments, row.output);

  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err,
            inProgramLineEnds(std::string("dolmer-pack: write error: ") + row.reason + "\n"));
  for (int k = 0; k < row.containers; ++k) {
    EXPECT_EQ(readFile(folder / ("c" + std::to_string(k) + "x.bin")), sampleBytes()) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, PackOutputError,
    ::testing::ValuesIn(rowsHere<OutputCase>({
        {"FullDevice",
         Systems::kPosixOnly,
         StandardOutput::kFullDevice,
         {},
         1,
         "No space left on device"},
        {"Closed", Systems::kEvery, StandardOutput::kNone, {}, 1, "Bad file descriptor"},
        // Not on Windows: Wine fails the write with ERROR_NO_DATA, "Invalid argument" here.
        {"PipeClosedAfterTheFirstLine",
         Systems::kPosixOnly,
         StandardOutput::kPipeClosedAfterFirstLine,
         {},
         24,
         "Broken pipe"},
        {"HelpOnAFullDevice",
         Systems::kPosixOnly,
         StandardOutput::kFullDevice,
         {"--help"},
         0,
         "No space left on device"},
    })),
    rowName);

// Nothing to say, nothing lost: a closed standard output that no line was
// meant for is no error, and the run's status stands.
TEST(PackQuietWithoutOutput, PacksWithStatusZeroAndNoWriteError) {
  const ScratchFolder folder;
  putSamplePieces(folder, "x");
  const RunResult result = runPackBinary(folder.path(), {"-q", "x.bin"}, StandardOutput::kNone);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(readFile(folder / "x.bin"), sampleBytes());
}

}  // namespace
}  // namespace dolmer::testing
