// The built dolmer-cut in scratch folders, on every system: silent on
// success, a line on standard error and status 1 for a container not cut
// (the others cut), status 2 for a wrong command line, --help, --version,
// the lines of -v, --report and --json, the bytes of -O and a --files-from
// list. Lines are written here with "\n"; on Windows the program ends each
// with CR LF.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "binary_runner.h"
#include "core/version.h"
#include "sample_container.h"
#include "sample_file.h"
#include "scratch_folder.h"
#include "this_system.h"

namespace dolmer::testing {
namespace {

// The sample's bytes as a container of the given name, alone in a folder.
void putSample(const ScratchFolder& folder, const std::string& name) {
  folder.put(name, sampleBytes());
}

// The pieces' bytes one after the other, as -O sends them.
std::string piecesInOrder(const FolderContents& pieces) {
  std::string bytes;
  for (const auto& [name, contents] : pieces) bytes += contents;
  return bytes;
}

TEST(CutEndToEnd, CutsTheSampleIntoDolmersPiecesSilently) {
  const ScratchFolder folder;
  putSample(folder, "sample.bin");

  expectCleanRun(runCutBinary(folder.path(), {"sample.bin"}), "");

  EXPECT_EQ(folder.contents(), merged({{"sample.bin", sampleBytes()}}, samplePieces("sample")));
}

TEST(CutEndToEnd, AContainerNotCutIsSaidAndMakesTheStatusOneTheOthersAreCut) {
  const ScratchFolder folder;
  putSample(folder, "x.bin");
  folder.put("short.bin", "too short for a table");

  const RunResult result = runCutBinary(folder.path(), {"missing.bin", "x.bin", "short.bin"});

  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "");
  const std::string end(programLineEnd());
  const std::size_t first = result.err.find(end);
  ASSERT_NE(first, std::string::npos) << result.err;
  EXPECT_TRUE(result.err.starts_with("dolmer-cut: missing.bin: ")) << result.err;
  EXPECT_TRUE(result.err.substr(first + end.size()).starts_with("dolmer-cut: short.bin: "))
      << result.err;
  EXPECT_EQ(folder.contents(),
            merged({{"x.bin", sampleBytes()}, {"short.bin", "too short for a table"}},
                   samplePieces("x")));
}

TEST(CutEndToEnd, AWrongCommandLineIsStatusTwoAndCutsNothing) {
  const ScratchFolder folder;
  putSample(folder, "x.bin");
  const std::vector<std::vector<std::string>> wrong = {
      {"-O", "--json", "x.bin"}, {"-p", "0", "x.bin"}, {"-C", "d", "-B", "x.bin"}, {}};
  for (const std::vector<std::string>& arguments : wrong) {
    SCOPED_TRACE(arguments.empty() ? "no arguments" : arguments.front());
    const RunResult result = runCutBinary(folder.path(), arguments);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("dolmer-cut: ")) << result.err;
    EXPECT_TRUE(result.err.ends_with(
        inProgramLineEnds("\nTry 'dolmer-cut --help' for more information.\n")))
        << result.err;
    EXPECT_NE(result.err.find(inProgramLineEnds("\nUsage: dolmer-cut ")), std::string::npos)
        << result.err;
  }
  EXPECT_EQ(folder.contents(), FolderContents({{"x.bin", sampleBytes()}}));
}

TEST(CutEndToEnd, HelpAndVersionCutNothing) {
  const ScratchFolder folder;
  putSample(folder, "x.bin");

  const RunResult help = runCutBinary(folder.path(), {"x.bin", "--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with("Usage: dolmer-cut ")) << help.out;
  EXPECT_NE(help.out.find("Exit status: 0 when every CONTAINER was cut"), std::string::npos);

  expectCleanRun(runCutBinary(folder.path(), {"--version"}),
                 "dolmer-cut (dolmer) " + std::string(kVersion) + "\n");
  EXPECT_EQ(folder.contents(), FolderContents({{"x.bin", sampleBytes()}}));
}

TEST(CutEndToEnd, SaysWhatItCutWhenAsked) {
  const ScratchFolder folder;
  putSample(folder, "x.bin");
  const std::string bytes = std::to_string(piecesInOrder(samplePieces("x")).size());

  expectCleanRun(runCutBinary(folder.path(), {"-v", "x.bin"}),
                 "x.bin: x01.m … x12.m, 12 pieces, " + bytes + " bytes\n");
  expectCleanRun(runCutBinary(folder.path(), {"--report", "x.bin"}), sampleReportText());
  expectCleanRun(runCutBinary(folder.path(), {"-n", "-p", "2-4", "x.bin"}),
                 "x.bin: would write x02.m … x04.m, 3 pieces, " +
                     std::to_string(piecesInOrder(samplePieces("x", 4)).size() -
                                    samplePieces("x", 1).begin()->second.size()) +
                     " bytes\n");

  const RunResult json = runCutBinary(folder.path(), {"--json", "x.bin"});
  EXPECT_EQ(json.exitStatus, 0);
  EXPECT_EQ(json.err, "");
  EXPECT_TRUE(json.out.starts_with(R"({"container":"x.bin","size":)")) << json.out;
  EXPECT_NE(json.out.find(R"("status":"cut","reason":null,"dolmer":null,"pieces":[)"),
            std::string::npos)
      << json.out;
  EXPECT_EQ(folder.contents(), merged({{"x.bin", sampleBytes()}}, samplePieces("x")));
}

TEST(CutEndToEnd, ToStandardOutputSendsThePiecesBytesAsTheyAreAndWritesNoFile) {
  const ScratchFolder folder;
  putSample(folder, "x.bin");

  const RunResult result = runCutBinary(folder.path(), {"-O", "x.bin", "x.bin"});

  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  const std::string pieces = piecesInOrder(samplePieces("x"));
  EXPECT_EQ(result.out, pieces + pieces) << "the bytes changed on their way";
  EXPECT_EQ(folder.contents(), FolderContents({{"x.bin", sampleBytes()}}));
}

TEST(CutEndToEnd, CutsTheContainersOfAListAfterThoseOfTheCommandLine) {
  const ScratchFolder folder;
  putSample(folder, "a.bin");
  putSample(folder, "b.bin");
  putSample(folder, "c.bin");
  folder.put("list",
             "\xEF\xBB\xBF"
             "b.bin\r\n\r\nc.bin");

  const RunResult result = runCutBinary(folder.path(), {"-v", "--files-from=list", "a.bin"});

  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  const std::string end(programLineEnd());
  std::vector<std::string> containers;
  for (std::size_t at = 0; at < result.out.size();) {
    const std::size_t line = result.out.find(end, at);
    containers.push_back(result.out.substr(at, result.out.find(':', at) - at));
    at = line == std::string::npos ? result.out.size() : line + end.size();
  }
  EXPECT_EQ(containers, std::vector<std::string>({"a.bin", "b.bin", "c.bin"}));
  FolderContents expected = {{"a.bin", sampleBytes()},
                             {"b.bin", sampleBytes()},
                             {"c.bin", sampleBytes()},
                             {"list",
                              "\xEF\xBB\xBF"
                              "b.bin\r\n\r\nc.bin"}};
  for (const char* base : {"a", "b", "c"}) expected = merged(expected, samplePieces(base));
  EXPECT_EQ(folder.contents(), expected);

  // Standard input is the null device here: a list of no names.
  expectCleanRun(runCutBinary(folder.path(), {"--files-from=-", "-v", "a.bin"}),
                 "a.bin: a01.m … a12.m, 12 pieces, " +
                     std::to_string(piecesInOrder(samplePieces("a")).size()) + " bytes\n");

  const RunResult missing = runCutBinary(folder.path(), {"--files-from", "nolist", "a.bin"});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, inProgramLineEnds(
                             "dolmer-cut: nolist: " + systemText(SystemError::kNoSuchFile) + "\n"));
}

// On Windows, whose shells leave wildcards to the program, the operands'
// wildcards are expanded as dolmer-pack's are; the names of a list are
// taken as they are, on every system.
TEST(CutEndToEnd, WildcardsOfTheOperandsAloneAreExpandedWhereShellsLeaveThem) {
  const ScratchFolder folder;
  putSample(folder, "a.bin");
  putSample(folder, "b.bin");
  folder.put("list", "*.bin\n");

  const RunResult listed = runCutBinary(folder.path(), {"--files-from=list"});
  EXPECT_EQ(listed.exitStatus, 1);
  EXPECT_TRUE(listed.err.starts_with("dolmer-cut: *.bin: ")) << listed.err;
  EXPECT_EQ(listed.err.find(programLineEnd()) + programLineEnd().size(), listed.err.size())
      << listed.err;

  const RunResult operand = runCutBinary(folder.path(), {"*.bin"});
  FolderContents expected = {
      {"a.bin", sampleBytes()}, {"b.bin", sampleBytes()}, {"list", "*.bin\n"}};
  if (appliesHere(Systems::kWindowsOnly)) {
    expectCleanRun(operand, "");
    expected = merged(merged(expected, samplePieces("a")), samplePieces("b"));
  } else {
    EXPECT_EQ(operand.exitStatus, 1);
    EXPECT_TRUE(operand.err.starts_with("dolmer-cut: *.bin: ")) << operand.err;
  }
  EXPECT_EQ(folder.contents(), expected);
}

// Output that does not arrive fails the run at its end, once, the pieces
// cut all the same; a silent run has no output to lose.
TEST(CutEndToEnd, OutputThatDoesNotArriveFailsTheRunAtItsEnd) {
  const ScratchFolder folder;
  putSample(folder, "x.bin");
  if (canProvide(StandardOutput::kFullDevice)) {
    const RunResult full =
        runCutBinary(folder.path(), {"-O", "x.bin"}, StandardOutput::kFullDevice);
    EXPECT_EQ(full.exitStatus, 1);
    EXPECT_EQ(full.err, inProgramLineEnds("dolmer-cut: write error: No space left on device\n"));
  }
  const RunResult closed = runCutBinary(folder.path(), {"-v", "x.bin"}, StandardOutput::kNone);
  EXPECT_EQ(closed.exitStatus, 1);
  EXPECT_EQ(closed.err, inProgramLineEnds("dolmer-cut: write error: Bad file descriptor\n"));
  EXPECT_EQ(folder.contents(), merged({{"x.bin", sampleBytes()}}, samplePieces("x")));

  const RunResult silent = runCutBinary(folder.path(), {"x.bin"}, StandardOutput::kNone);
  EXPECT_EQ(silent.exitStatus, 0);
  EXPECT_EQ(silent.err, "");
}

}  // namespace
}  // namespace dolmer::testing
