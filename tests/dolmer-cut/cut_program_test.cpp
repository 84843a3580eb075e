// dolmer-cut as a program over the fake platform: its exit statuses, the
// lines it prints for each way of saying, a --files-from list from a file
// and from standard input, and the progress line on a driven clock.
#include "dolmer-cut/cut_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "container.h"
#include "dolmer-cut/cut_options.h"
#include "fake_platform.h"
#include "listed_arguments.h"
#include "sample_container.h"

namespace dolmer {
namespace {

using namespace std::chrono_literals;
using testing::FakeFault;
using testing::FakeSystem;
using testing::kSampleEntries;
using testing::kSampleSize;
using testing::sampleReport;

// The bytes of the sample's pieces: 512 less the table.
constexpr std::uint64_t kSamplePieceBytes = kSampleSize - 48;

std::string sample() { return testing::containerWith(kSampleEntries, kSampleSize); }

std::map<std::string, std::string> samplePieces(const std::string& base) {
  return testing::piecesOf(sample(), kSampleEntries, base, kPieceCount);
}

int cutInProcess(FakeSystem& system, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "dolmer-cut");
  return runCutProgram(testing::ListedArguments(arguments), system.platform, system.console);
}

// The files of the fake that are not containers or lists given here.
std::map<std::string, std::string> filesBut(const FakeSystem& system,
                                            const std::vector<std::string>& left) {
  std::map<std::string, std::string> files;
  for (const auto& [name, bytes] : system.platform.files) {
    if (std::find(left.begin(), left.end(), name) == left.end()) files[name] = bytes;
  }
  return files;
}

std::map<std::string, std::string> piecesOf(std::initializer_list<std::string> bases) {
  std::map<std::string, std::string> pieces;
  for (const std::string& base : bases) pieces.merge(samplePieces(base));
  return pieces;
}

TEST(CutProgramTest, CutsEveryContainerSilentlyAndExitsZero) {
  FakeSystem system;
  system.platform.files["a.bin"] = sample();
  system.platform.files["b.bin"] = sample();

  EXPECT_EQ(cutInProcess(system, {"a.bin", "b.bin"}), 0);

  EXPECT_EQ(filesBut(system, {"a.bin", "b.bin"}), piecesOf({"a", "b"}));
  EXPECT_TRUE(system.console.out.empty());
  EXPECT_TRUE(system.console.err.empty());
  EXPECT_EQ(system.console.errText, "");
  EXPECT_TRUE(system.console.outputClosed);
}

TEST(CutProgramTest, AContainerNotCutIsSaidOnStandardErrorAndTheNextIsCut) {
  FakeSystem system;
  system.platform.files["b.bin"] = sample();
  system.platform.files["s.bin"] = "too short";

  EXPECT_EQ(cutInProcess(system, {"missing.bin", "b.bin", "s.bin"}), 1);

  EXPECT_EQ(filesBut(system, {"b.bin", "s.bin"}), piecesOf({"b"}));
  ASSERT_EQ(system.console.err.size(), 2U);
  EXPECT_TRUE(system.console.err.at(0).starts_with("dolmer-cut: missing.bin: "))
      << system.console.err.at(0);
  EXPECT_TRUE(system.console.err.at(1).starts_with("dolmer-cut: s.bin: "))
      << system.console.err.at(1);
  EXPECT_TRUE(system.console.out.empty());
}

TEST(CutProgramTest, ANameWithControlCharactersIsQuotedInItsLine) {
  FakeSystem system;
  EXPECT_EQ(cutInProcess(system, {"a\nb.bin"}), 1);
  ASSERT_EQ(system.console.err.size(), 1U);
  EXPECT_TRUE(system.console.err.at(0).starts_with("dolmer-cut: 'a'$'\\n''b.bin': "))
      << system.console.err.at(0);
}

TEST(CutProgramTest, AWrongCommandLineExitsTwoWithTheUsageAndCutsNothing) {
  FakeSystem system;
  system.platform.files["x.bin"] = sample();

  EXPECT_EQ(cutInProcess(system, {"-O", "--report", "x.bin"}), 2);

  EXPECT_EQ(system.console.err,
            std::vector<std::string>(
                {"dolmer-cut: option '--to-stdout' does not go with '--report': it writes no "
                 "piece file",
                 cutUsageLine(), "Try 'dolmer-cut --help' for more information."}));
  EXPECT_EQ(system.platform.files.size(), 1U);
}

TEST(CutProgramTest, HelpAndVersionArePrintedAndCutNothing) {
  FakeSystem system;
  system.platform.files["x.bin"] = sample();
  EXPECT_EQ(cutInProcess(system, {"x.bin", "--help"}), 0);
  EXPECT_EQ(system.console.out, cutHelpLines());
  FakeSystem again;
  EXPECT_EQ(cutInProcess(again, {"--version"}), 0);
  EXPECT_EQ(again.console.out, std::vector<std::string>({cutVersionLine()}));
  EXPECT_EQ(system.platform.files.size(), 1U);
}

TEST(CutProgramTest, VerboseSaysEachContainerCut) {
  FakeSystem system;
  system.platform.files["a.bin"] = sample();
  system.platform.files["b.bin"] = sample();

  EXPECT_EQ(cutInProcess(system, {"-v", "a.bin", "missing.bin", "-p", "1,2,5-12", "b.bin"}), 1);

  const std::uint64_t withoutThreeAndFour = kSamplePieceBytes - 0x28 - 0x20;
  EXPECT_EQ(system.console.out,
            std::vector<std::string>({"a.bin: a01.m, a02.m, a05.m … a12.m, 10 pieces, " +
                                          std::to_string(withoutThreeAndFour) + " bytes",
                                      "b.bin: b01.m, b02.m, b05.m … b12.m, 10 pieces, " +
                                          std::to_string(withoutThreeAndFour) + " bytes"}));
  EXPECT_EQ(system.console.err.size(), 1U);
}

TEST(CutProgramTest, DryRunSaysWhatWouldBeWrittenAndWritesNothing) {
  FakeSystem system;
  system.platform.files["a.bin"] = sample();

  EXPECT_EQ(cutInProcess(system, {"-n", "a.bin"}), 0);

  EXPECT_EQ(system.console.out,
            std::vector<std::string>({"a.bin: would write a01.m … a12.m, 12 pieces, " +
                                      std::to_string(kSamplePieceBytes) + " bytes"}));
  EXPECT_EQ(system.platform.files.size(), 1U);
}

TEST(CutProgramTest, ReportPrintsDolmersLinesForEachContainerCutOnly) {
  FakeSystem system;
  system.platform.files["a.bin"] = sample();
  system.platform.files["b.bin"] = sample();

  EXPECT_EQ(cutInProcess(system, {"--report", "a.bin", "missing.bin", "b.bin"}), 1);

  std::vector<std::string> expected = sampleReport();
  expected.insert(expected.end(), sampleReport().begin(), sampleReport().end());
  EXPECT_EQ(system.console.out, expected);
  EXPECT_EQ(system.console.err.size(), 1U);
}

TEST(CutProgramTest, JsonPrintsOneLineForEveryContainer) {
  FakeSystem system;
  system.platform.files["a.bin"] = sample();

  EXPECT_EQ(cutInProcess(system, {"--json", "a.bin", "missing.bin"}), 1);

  ASSERT_EQ(system.console.out.size(), 2U);
  EXPECT_TRUE(system.console.out.at(0).starts_with(
      R"({"container":"a.bin","size":512,"status":"cut","reason":null,"dolmer":null,)"))
      << system.console.out.at(0);
  EXPECT_TRUE(system.console.out.at(0).ends_with(
      R"({"piece":12,"file":"a12.m","start":448,"end":512,"length":64,"written":"written"}]})"))
      << system.console.out.at(0);
  EXPECT_TRUE(system.console.out.at(1).starts_with(
      R"({"container":"missing.bin","size":null,"status":"failed","reason":")"))
      << system.console.out.at(1);
  EXPECT_EQ(system.console.err.size(), 1U) << "the failure is said on standard error too";
}

TEST(CutProgramTest, ADryRunSaysOnlyWhatItsWayOfSayingSays) {
  struct DryCase {
    const char* name;
    const char* option;
    std::size_t lines;
    const char* start;
  };
  const std::vector<DryCase> cases = {
      {"plain", "-n", 1, "a.bin: would write a01.m … a12.m, 12 pieces, "},
      {"verbose", "-v", 1, "a.bin: would write a01.m … a12.m, 12 pieces, "},
      {"report", "--report", 12, "cur : 00030 next : 00040 - length : 0010"},
      {"json", "--json", 1, R"({"container":"a.bin","size":512,"status":"cut",)"},
  };
  for (const DryCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.platform.files["a.bin"] = sample();
    EXPECT_EQ(cutInProcess(system, {"-n", c.option, "a.bin"}), 0);
    ASSERT_EQ(system.console.out.size(), c.lines);
    EXPECT_TRUE(system.console.out.front().starts_with(c.start)) << system.console.out.front();
    EXPECT_EQ(system.platform.files.size(), 1U) << "the dry run wrote";
  }
}

TEST(CutProgramTest, ToStandardOutputSendsTheChosenPiecesInOrder) {
  FakeSystem system;
  system.platform.files["a.bin"] = sample();
  system.platform.files["b.bin"] = sample();

  EXPECT_EQ(cutInProcess(system, {"-O", "-p", "12,3", "a.bin", "b.bin"}), 0);

  const std::map<std::string, std::string> pieces = samplePieces("x");
  const std::string one = pieces.at("x03.m") + pieces.at("x12.m");
  EXPECT_EQ(system.console.outBytes, one + one);
  EXPECT_EQ(system.platform.files.size(), 2U) << "a piece file was written";
}

TEST(CutProgramTest, VerboseGoesToStandardErrorWhereStandardOutputTakesThePieces) {
  FakeSystem system;
  system.platform.files["a.bin"] = sample();

  EXPECT_EQ(cutInProcess(system, {"-Ov", "-p", "1", "a.bin"}), 0);

  EXPECT_TRUE(system.console.out.empty());
  EXPECT_EQ(system.console.err,
            std::vector<std::string>({"a.bin: piece 1, 1 piece, 16 bytes to standard output"}));
  EXPECT_EQ(system.console.outBytes, samplePieces("x").at("x01.m"));
}

TEST(CutProgramTest, ListedContainersComeAfterTheOperands) {
  using namespace std::string_literals;
  struct ListCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string list;  // "-" is standard input
    std::string bytes;
  };
  const std::vector<ListCase> cases = {
      {"a file of lines", {"--files-from=list", "a.bin"}, "list", "b.bin\nc.bin\n"},
      {"CR LF and a byte-order mark",
       {"--files-from", "list", "a.bin"},
       "list",
       "\xEF\xBB\xBF"
       "b.bin\r\n\r\nc.bin"},
      {"NULs", {"-0", "--files-from=list", "a.bin"}, "list", "b.bin\0c.bin\0"s},
      {"standard input", {"a.bin", "--files-from=-"}, "-", "b.bin\nc.bin"},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    for (const char* container : {"a.bin", "b.bin", "c.bin"}) {
      system.platform.files[container] = sample();
    }
    if (c.list == "-") {
      system.platform.standardInput = c.bytes;
    } else {
      system.platform.files[c.list] = c.bytes;
    }
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "-v");

    EXPECT_EQ(cutInProcess(system, arguments), 0);

    std::vector<std::string> containers;
    for (const std::string& line : system.console.out) {
      containers.push_back(line.substr(0, line.find(':')));
    }
    EXPECT_EQ(containers, std::vector<std::string>({"a.bin", "b.bin", "c.bin"}));
    EXPECT_EQ(filesBut(system, {"a.bin", "b.bin", "c.bin", c.list}), piecesOf({"a", "b", "c"}));
  }
}

// A FIFO, a pipe's name ("/dev/fd/63", "/dev/stdin") or a terminal is
// read as a stream to its end, and so is a regular file: a FIFO opened
// without waiting for its writer, or refused as no regular file, would give
// no names at all.
TEST(CutProgramTest, AListIsReadAsAStreamFromAFifoOrATerminal) {
  struct StreamCase {
    const char* name;
    bool isStream;
    std::size_t readLimit;
  };
  const std::vector<StreamCase> cases = {
      {"FIFO", true, std::numeric_limits<std::size_t>::max()},
      {"FIFO whose writer sends a byte at a time", true, 1},
      {"regular file", false, std::numeric_limits<std::size_t>::max()},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.platform.files["a.bin"] = sample();
    system.platform.files["b.bin"] = sample();
    if (c.isStream) {
      system.platform.others.insert("names");
      system.platform.streams["names"] = "a.bin\nb.bin\n";
    } else {
      system.platform.files["names"] = "a.bin\nb.bin\n";
    }
    system.platform.readLimitPerCall = c.readLimit;

    EXPECT_EQ(cutInProcess(system, {"--files-from=names"}), 0);

    EXPECT_EQ(system.console.err, std::vector<std::string>());
    EXPECT_EQ(filesBut(system, {"a.bin", "b.bin", "names"}), piecesOf({"a", "b"}));
    EXPECT_EQ(std::count(system.events.begin(), system.events.end(), "open stream names"),
              c.isStream ? 1 : 0);
    EXPECT_EQ(std::count(system.events.begin(), system.events.end(), "close names"), 1);
    EXPECT_EQ(system.platform.openHandles(), 0);
  }
}

TEST(CutProgramTest, AFifoWhoseReadFailsCutsNothing) {
  FakeSystem system;
  system.platform.files["a.bin"] = sample();
  system.platform.others.insert("fifo");
  system.platform.streams["fifo"] = "a.bin\n";
  system.platform.failAt(testing::FakeStep::kRead, "fifo",
                         FakeFault{FailureKind::kOther, "Input/output error"});

  EXPECT_EQ(cutInProcess(system, {"--files-from=fifo", "a.bin"}), 1);

  EXPECT_EQ(system.console.err, std::vector<std::string>({"dolmer-cut: fifo: Input/output error"}));
  EXPECT_EQ(system.platform.files.size(), 1U) << "a container was cut";
  EXPECT_EQ(system.platform.openHandles(), 0);
}

TEST(CutProgramTest, AListThatCannotBeReadCutsNothing) {
  FakeSystem system;
  system.platform.files["a.bin"] = sample();
  EXPECT_EQ(cutInProcess(system, {"--files-from=nolist", "a.bin"}), 1);
  EXPECT_EQ(system.console.err, std::vector<std::string>(
                                    {std::string("dolmer-cut: nolist: ") + testing::kMissingText}));

  // A folder and a socket hold no list; each is said as such, and nothing
  // of them is read.
  for (const bool isFolder : {true, false}) {
    SCOPED_TRACE(isFolder ? "folder" : "socket");
    FakeSystem refused;
    refused.platform.files["a.bin"] = sample();
    if (isFolder) {
      refused.platform.directories["at"] = 4096;
    } else {
      refused.platform.others.insert("at");
    }
    EXPECT_EQ(cutInProcess(refused, {"--files-from=at", "a.bin"}), 1);
    EXPECT_EQ(refused.console.err,
              std::vector<std::string>(
                  {"dolmer-cut: at: not a regular file, a pipe or a character device"}));
    EXPECT_EQ(std::count(refused.events.begin(), refused.events.end(), "read at"), 0);
    EXPECT_EQ(refused.platform.files.size(), 1U) << "a container was cut";
  }

  FakeSystem foreign;
  foreign.platform.files["a.bin"] = sample();
  foreign.platform.files["list"] = "a.bin\n";
  foreign.platform.foreignLinks["list"] = 65534;
  EXPECT_EQ(cutInProcess(foreign, {"--files-from=list"}), 1);
  EXPECT_EQ(foreign.console.err,
            std::vector<std::string>(
                {"dolmer-cut: list: a link owned by another user (65534) is not followed"}));

  FakeSystem reading;
  reading.platform.files["a.bin"] = sample();
  reading.platform.files["list"] = "a.bin\n";
  reading.platform.failAt(testing::FakeStep::kRead, "list", FailureKind::kOther);
  EXPECT_EQ(cutInProcess(reading, {"--files-from=list", "a.bin"}), 1);
  ASSERT_EQ(reading.console.err.size(), 1U);
  EXPECT_TRUE(reading.console.err.at(0).starts_with("dolmer-cut: list: "))
      << reading.console.err.at(0);
  EXPECT_EQ(reading.platform.files.size(), 2U) << "a container was cut";
}

TEST(CutProgramTest, StandardOutputThatFailsMakesTheStatusOne) {
  FakeSystem system;
  system.platform.files["a.bin"] = sample();
  system.console.outputError = "No space left on device";
  EXPECT_EQ(cutInProcess(system, {"-v", "a.bin"}), 1);
  EXPECT_EQ(system.console.err,
            std::vector<std::string>({"dolmer-cut: write error: No space left on device"}));
}

// --- The progress line, on a clock that moves on each time it is read.

class SteppingClock final : public ProgressClock {
 public:
  explicit SteppingClock(std::chrono::nanoseconds step) : step_(step) {}
  std::chrono::nanoseconds sinceStart() override { return now_ += step_; }

 private:
  std::chrono::nanoseconds step_;
  std::chrono::nanoseconds now_{};
};

int cutWithClock(FakeSystem& system, std::vector<std::string> arguments, ProgressClock& clock) {
  arguments.insert(arguments.begin(), "dolmer-cut");
  return cutAll(parseCutCommandLine(arguments), system.platform, system.console, clock);
}

void putContainers(FakeSystem& system, int count) {
  for (int n = 0; n < count; ++n) {
    system.platform.files["c" + std::to_string(n) + ".bin"] = sample();
  }
}

std::vector<std::string> containerNames(int count) {
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(count));
  for (int n = 0; n < count; ++n) names.push_back("c" + std::to_string(n) + ".bin");
  return names;
}

TEST(CutProgramProgressTest, IsShownOnATerminalAndClearedAtTheEnd) {
  FakeSystem system;
  putContainers(system, 6);
  system.console.errorTerminal = true;
  SteppingClock clock(400ms);

  EXPECT_EQ(cutWithClock(system, containerNames(6), clock), 0);

  EXPECT_NE(system.console.errText.find("\rdolmer-cut: "), std::string::npos)
      << system.console.errText;
  EXPECT_NE(system.console.errText.find(" containers, "), std::string::npos);
  EXPECT_TRUE(system.console.errText.ends_with("\r")) << "not cleared at the end";
  const std::size_t lastLine = system.console.errText.rfind("\rdolmer-cut: ");
  const std::string cleared =
      system.console.errText.substr(system.console.errText.find('\r', lastLine + 1));
  EXPECT_EQ(cleared.find_first_not_of(" \r"), std::string::npos) << cleared;
}

TEST(CutProgramProgressTest, IsNeverShownWithNoProgressNorOffATerminalUnlessAsked) {
  struct ProgressCase {
    const char* name;
    bool terminal;
    std::vector<std::string> options;
    bool shown;
  };
  const std::vector<ProgressCase> cases = {
      {"a terminal, --no-progress", true, {"--no-progress"}, false},
      {"no terminal", false, {}, false},
      {"no terminal, --progress", false, {"--progress"}, true},
      {"a terminal, --progress then --no-progress", true, {"--progress", "--no-progress"}, false},
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    putContainers(system, 4);
    system.console.errorTerminal = c.terminal;
    SteppingClock clock(400ms);
    std::vector<std::string> arguments = c.options;
    for (std::string& name : containerNames(4)) arguments.push_back(name);
    EXPECT_EQ(cutWithClock(system, arguments, clock), 0);
    EXPECT_EQ(system.console.errText.find("dolmer-cut: ") != std::string::npos, c.shown)
        << system.console.errText;
  }
}

TEST(CutProgramProgressTest, IsNotShownInARunOfLessThanASecond) {
  FakeSystem system;
  putContainers(system, 3);
  system.console.errorTerminal = true;
  SteppingClock clock(1ns);
  EXPECT_EQ(cutWithClock(system, containerNames(3), clock), 0);
  EXPECT_EQ(system.console.errText, "");
}

TEST(CutProgramProgressTest, IsClearedBeforeEveryLineOnStandardError) {
  FakeSystem system;
  putContainers(system, 3);
  SteppingClock clock(700ms);
  std::vector<std::string> arguments = {"--progress", "c0.bin",   "missing1",
                                        "c1.bin",     "missing2", "c2.bin"};

  EXPECT_EQ(cutWithClock(system, arguments, clock), 1);

  // Every error line follows a clearing of the progress line: "\r",
  // spaces, "\r", each written apart.
  const std::vector<std::string>& events = system.events;
  int lines = 0;
  for (std::size_t at = 0; at < events.size(); ++at) {
    if (!events[at].starts_with("error dolmer-cut: ")) continue;
    ++lines;
    ASSERT_GE(at, 1U);
    EXPECT_EQ(events[at - 1], "error text \r") << events[at];
  }
  EXPECT_EQ(lines, 2);
}

TEST(CutProgramProgressTest, IsTakenOffBeforeEveryLineOnStandardOutput) {
  FakeSystem system;
  putContainers(system, 4);
  SteppingClock clock(700ms);
  std::vector<std::string> arguments = {"--progress", "-v"};
  for (std::string& name : containerNames(4)) arguments.push_back(name);

  EXPECT_EQ(cutWithClock(system, arguments, clock), 0);

  // The latest text on standard error before each line on standard output
  // ends a clearing, "\r", or there is none: no progress line is left
  // shown in front of a line.
  const std::vector<std::string>& events = system.events;
  int lines = 0;
  bool drawn = false;
  std::string latest;
  for (const std::string& event : events) {
    if (event.starts_with("error text ")) {
      latest = event;
      drawn = drawn || event.starts_with("error text \rdolmer-cut: ");
    }
    if (!event.starts_with("print ")) continue;
    ++lines;
    EXPECT_TRUE(latest.empty() || latest == "error text \r") << event << " after " << latest;
  }
  EXPECT_EQ(lines, 4);
  EXPECT_TRUE(drawn) << "the progress line was never shown";
  EXPECT_GE(system.console.flushes, 3) << "the lines were not handed on before the line came back";
}

}  // namespace
}  // namespace dolmer
