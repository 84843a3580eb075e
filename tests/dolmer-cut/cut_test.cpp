/*
 * Runs the cutter against an in-memory file system and console, and checks what it reports, which
 * files it leaves and in what order it touched them. The expected result comes from fixed rows,
 * from pieces worked out of the container's bytes, or from dolmer itself, run on a copy of the
 * same fake files. Most tests follow one path: fill the fake, set the command line, snapshot the
 * files, cut, then compare the outcome and the files with the snapshot. Tests that cut once or
 * want one run to remember its earlier cuts go through the fixture's shared run; tests that loop
 * over cases replace the fake and build a run of their own each round.
 */
#include "dolmer-cut/cut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "container.h"
#include "core/piece_places.h"
#include "dolmer/extraction.h"
#include "fake_platform.h"
#include "listed_arguments.h"
#include "row_name.h"
#include "sample_container.h"

namespace dolmer {
namespace {

using testing::containerWith;
using testing::FakeStep;
using testing::FakeSystem;
using testing::kSampleEntries;
using testing::kSampleSize;
using testing::OffsetTable;
using testing::pieceName;
using Status = CutOutcome::Status;
using Fate = PieceOutcome::Fate;

std::string sampleContainer() { return containerWith(kSampleEntries, kSampleSize); }

// The sample's table with entry k (0 to 11) set to value.
OffsetTable sampleWith(std::size_t k, std::uint32_t value) {
  OffsetTable entries = kSampleEntries;
  // Entry k is the start of piece k + 1 and also the end of piece k, so one changed entry can
  // spoil two pieces. With k = 4 and value 0x6c, piece 4, which starts at 0x80, ends before its
  // start.
  entries.at(k) = value;
  return entries;
}

// Adds up the bytes reported to it over all the cuts it is handed to. Nothing sets total back to
// zero, so it equals one outcome's bytesWritten only in a test that cuts once.
class CountedProgress final : public CutProgress {
 public:
  void advanced(std::uint64_t bytes) override { total += bytes; }
  std::uint64_t total = 0;
};

// What dolmer itself makes of the files: its lines and the files it
// leaves, on a copy of the fake's file system.
struct DolmerRun {
  std::vector<std::string> lines;
  std::map<std::string, std::string> files;
};

// Builds a second fake system, gives it the same files, folders, sizes and faults, and runs dolmer
// there with the container as its one argument. The caller's fake is only read. Call it while that
// fake still holds the files the cut starts from: before the cut, or after one that has left them
// unchanged.
DolmerRun runDolmer(const testing::FakePlatform& like, const std::string& container) {
  FakeSystem dolmer;
  // Links, hard links and permissions are not among the members assigned here, so tests that
  // depend on those compare with fixed expectations instead of with a dolmer run.
  dolmer.platform.files = like.files;
  dolmer.platform.directories = like.directories;
  dolmer.platform.recordedSize = like.recordedSize;
  dolmer.platform.openSize = like.openSize;
  dolmer.platform.others = like.others;
  dolmer.platform.copyFaultsFrom(like);
  const std::vector<std::string> arguments = {"dolmer", container};
  runProgram(testing::ListedArguments(arguments), dolmer.platform, dolmer.console);
  return {dolmer.console.out, dolmer.platform.files};
}

// dolmer's line in place of its twelve report lines, as CutOutcome holds
// it: its last line unless that is the twelfth report line.
std::string dolmerLineOf(const DolmerRun& run) {
  if (run.lines.empty()) return "";
  const std::string& last = run.lines.back();
  // A run whose twelfth and last line starts with "cur : " went through, and gives an empty
  // string. A run that stops after five report lines ends in a sixth line with the error, and that
  // line is returned.
  return last.starts_with("cur : ") && run.lines.size() == kPieceCount ? "" : last;
}

// Holds one fake system, one command line and one lazily made run for a test. Tests set up the
// first two and then call cut(); TearDown checks that no file handle is left open.
class CutTest : public ::testing::Test {
 protected:
  // Makes the run at the first call and uses it again for later ones, so pieces cut earlier in the
  // test are remembered. The run stays bound to the fake in place at that first call: a test that
  // replaces fake must build its own CutRun. Tests that change commandLine between two calls rely
  // on the run seeing the change.
  CutOutcome cut(const std::string& container) {
    if (!run_) run_ = std::make_unique<CutRun>(fake->platform, fake->console, commandLine);
    return run_->cut(container, progress);
  }

  // Only pieces in the list are chosen.
  void choose(std::initializer_list<int> pieces) {
    // Clearing first makes each call replace the choice before it instead of adding to it.
    commandLine.chosen.fill(false);
    // Piece numbers start at 1 and entries at 0, so choose({5, 6}) sets entries 4 and 5. A number
    // outside 1 to 12 makes at() throw.
    for (const int k : pieces) commandLine.chosen.at(static_cast<std::size_t>(k - 1)) = true;
  }

  // Goes through fake on each call, so it gives the new system's files once a test has replaced
  // fake. A reference kept from before the replacement would dangle.
  std::map<std::string, std::string>& files() { return fake->platform.files; }

  // Every file named k01.m … k12.m as it is now, for the pieces that exist.
  void expectPiecesOf(const std::string& container, const OffsetTable& entries,
                      const std::string& baseName) {
    // Only the expected names are looked up. Files beyond them go unnoticed here, so tests that
    // care compare the whole map or its size as well.
    for (const auto& [name, bytes] : testing::piecesOf(container, entries, baseName, kPieceCount)) {
      // The fatal form keeps at() below from throwing on a missing name. It leaves this helper
      // only; the calling test goes on.
      ASSERT_TRUE(files().contains(name)) << name;
      EXPECT_EQ(files().at(name), bytes) << name;
    }
  }

  // Looks for the ending that new piece files carry until they are put in place, as in x03.m.tmp.
  [[nodiscard]] bool anyTemporaryLeft() const {
    return std::any_of(fake->platform.files.begin(), fake->platform.files.end(),
                       [](const auto& file) { return file.first.ends_with(".tmp"); });
  }

  // Compares whole event texts: "sync x03.m.tmp" is found, while a bare "sync" would not be.
  [[nodiscard]] bool eventSeen(const std::string& event) const {
    return std::find(fake->events.begin(), fake->events.end(), event) != fake->events.end();
  }

  void TearDown() override {
    // The run is destroyed before the count, so that whatever it gives up on destruction is not
    // taken for a handle left open. Only the fake now in place is counted, not those a loop has
    // replaced.
    run_.reset();
    EXPECT_EQ(fake->platform.openHandles(), 0);
  }

  // Held by pointer so that a looping test can swap in a fresh system for each case, with no
  // files, faults or events carried over.
  std::unique_ptr<FakeSystem> fake = std::make_unique<FakeSystem>();
  CutCommandLine commandLine;
  CountedProgress progress;

 private:
  // Declared after the members it is built from. Members are destroyed in reverse order, so the
  // run goes before the fake even if TearDown has not reset it.
  std::unique_ptr<CutRun> run_;
};

TEST_F(CutTest, CutsTheSameFilesAsDolmer) {
  files()["x.bin"] = sampleContainer();
  // dolmer runs first, since the cut is about to add the piece files to the map that is copied for
  // it.
  const DolmerRun dolmer = runDolmer(fake->platform, "x.bin");

  const CutOutcome outcome = cut("x.bin");

  EXPECT_EQ(outcome.status, Status::kCut);
  EXPECT_EQ(outcome.reason, "");
  EXPECT_EQ(outcome.dolmerLine, "");
  EXPECT_EQ(files(), dolmer.files);
  EXPECT_EQ(outcome.size, kSampleSize);
  // The sample's pieces follow one another from the end of the table to the end of the container,
  // so they hold 512 - 48 = 464 bytes.
  EXPECT_EQ(outcome.bytesWritten, kSampleSize - testing::kOffsetTableSize);
  EXPECT_EQ(progress.total, outcome.bytesWritten);
  ASSERT_EQ(outcome.pieces.size(), 12U);
  for (std::size_t k = 0; k < outcome.pieces.size(); ++k) {
    const PieceOutcome& piece = outcome.pieces[k];
    EXPECT_EQ(piece.file, pieceName("x", static_cast<int>(k) + 1));
    // The bounds are put through dolmer's own line format, so start, end and length are compared
    // with the line dolmer printed for the same piece.
    EXPECT_EQ(formatReportLine(piece.bounds.start, piece.bounds.end, piece.bounds.length),
              dolmer.lines.at(k));
    EXPECT_EQ(piece.fate, Fate::kWritten);
  }
}

// Containers of sizes on both sides of 64 KiB, up to which a container is
// read whole before its pieces are written, with pieces of every length
// from none to most of the container.
std::vector<std::size_t> containerSizes() {
  constexpr std::size_t kWholeReadLimit = std::size_t{64} << 10;
  // The sizes are 49, 65535, 65536, 65537 and 327687. The first is the smallest container that is
  // not refused as too short, with a single byte after its table.
  return {testing::kOffsetTableSize + 1, kWholeReadLimit - 1, kWholeReadLimit, kWholeReadLimit + 1,
          5 * kWholeReadLimit + 7};
}

// Gives a sound table for a container of the given size: the first entry is 48, entries do not
// decrease, and the last lies before the end. The size must be greater than 48, or the unsigned
// subtraction wraps around.
OffsetTable entriesSpreadOver(std::size_t size) {
  OffsetTable entries{};
  const std::size_t body = size - testing::kOffsetTableSize;
  for (std::size_t k = 0; k < kPieceCount; ++k) {
    // Quadratic steps: the first pieces empty or short, the last one long.
    entries.at(k) = static_cast<std::uint32_t>(testing::kOffsetTableSize + body * k * k / 200);
  }
  return entries;
}

TEST_F(CutTest, CutsContainersSmallAndLargeAsDolmerDoes) {
  for (const std::size_t size : containerSizes()) {
    fake = std::make_unique<FakeSystem>();
    files()["x.bin"] = containerWith(entriesSpreadOver(size), size);
    // One name is taken beforehand, so each size covers both a replaced file and newly made ones.
    files()["x05.m"] = "old";
    const DolmerRun dolmer = runDolmer(fake->platform, "x.bin");
    // A run of this round's own, because the fixture's cut() would stay bound to the first round's
    // fake. It is destroyed at the end of the round, before fake is replaced again.
    CutRun run(fake->platform, fake->console, commandLine);

    const CutOutcome outcome = run.cut("x.bin", progress);

    EXPECT_EQ(outcome.status, Status::kCut) << size << ": " << outcome.reason;
    EXPECT_EQ(files(), dolmer.files) << size;
    EXPECT_EQ(outcome.bytesWritten, size - testing::kOffsetTableSize) << size;
  }
}

TEST_F(CutTest, AContainerSmallOrLargeThatShrinksLeavesEveryPieceFileAsItWas) {
  for (const std::size_t size : containerSizes()) {
    fake = std::make_unique<FakeSystem>();
    files()["x.bin"] = containerWith(entriesSpreadOver(size), size);
    files()["x12.m"] = "old";
    // The recorded size at opening stays at the full length while the bytes lose one, which is how
    // the fake stands for a file that shrinks after it was opened. The missing byte belongs to the
    // last piece, so the shortfall shows only at the very end of the reading.
    fake->platform.openSize["x.bin"] = size;
    files()["x.bin"].resize(size - 1);
    // Taken after the resize, so that the comparison below is about what the cut did and not about
    // the shrinking itself.
    const auto shrunk = files();
    CutRun run(fake->platform, fake->console, commandLine);

    const CutOutcome outcome = run.cut("x.bin", progress);

    EXPECT_EQ(outcome.status, Status::kFailed) << size;
    EXPECT_EQ(outcome.reason, "file shrank while being read") << size;
    EXPECT_EQ(files(), shrunk) << size;
  }
}

TEST_F(CutTest, ReplacesEveryPieceFileAndPutsNoneInPlaceBeforeAllAreWritten) {
  files()["x.bin"] = sampleContainer();
  files()["x03.m"] = "old three";
  // Turns on the flushes, so that the log also holds the "sync" events looked for below.
  commandLine.sync = true;

  ASSERT_EQ(cut("x.bin").status, Status::kCut);

  expectPiecesOf(files().at("x.bin"), kSampleEntries, "x");
  EXPECT_FALSE(anyTemporaryLeft());
  const auto& events = fake->events;
  // The first event that puts a piece in place, whichever of the two ways is used.
  const auto firstCommit = std::find_if(events.begin(), events.end(), [](const std::string& e) {
    return e.starts_with("keep ") || e.starts_with("rename ");
  });
  // Searching backwards and taking base() gives the position just after the last write or piece
  // flush. If that is not beyond the first commit, all writes came before it. The prefix "sync x"
  // matches the pieces' temporary files but not "sync folder", which rightly comes after the
  // commits.
  const auto lastWrite = std::find_if(events.rbegin(), events.rend(), [](const std::string& e) {
                           return e.starts_with("append ") || e.starts_with("sync x");
                         }).base();
  EXPECT_LE(lastWrite - events.begin(), firstCommit - events.begin());
  // A taken name and a free one are started in different ways: x03.m is there already and x04.m is
  // not.
  EXPECT_TRUE(eventSeen("replacement x03.m"));
  EXPECT_TRUE(eventSeen("create new x04.m"));
  EXPECT_TRUE(eventSeen("sync x03.m.tmp"));
  // Twelve pieces in one folder need a single folder flush, not one for each piece.
  EXPECT_EQ(std::count(events.begin(), events.end(), "sync folder"), 1);
  // Fixes the flush as the last event but one; what the final event is does not matter here.
  EXPECT_EQ(*(events.end() - 2), "sync folder");
}

// A container that dolmer refuses part way, or that is refused by its
// size: the reason, and dolmer's own line as dolmer prints it.
struct RefusedContainer {
  const char* name;
  std::string bytes;
  Status status;
  std::string reason;
};

class CutRefusedContainer : public CutTest,
                            public ::testing::WithParamInterface<RefusedContainer> {};

TEST_P(CutRefusedContainer, TouchesNothingAndSaysWhy) {
  const RefusedContainer& row = GetParam();
  files()["y.bin"] = row.bytes;
  // A piece file that is there already would show a cut that had begun to replace files before
  // refusing.
  files()["y05.m"] = "old five";
  const auto before = files();
  const DolmerRun dolmer = runDolmer(fake->platform, "y.bin");

  const CutOutcome outcome = cut("y.bin");

  EXPECT_EQ(outcome.status, row.status);
  EXPECT_EQ(outcome.reason, row.reason);
  // The expected line comes from running dolmer on the same bytes, so the rows need to spell out
  // only the cutter's own reason. The check after it makes sure that dolmer, too, stops on each of
  // these containers.
  EXPECT_EQ(outcome.dolmerLine, dolmerLineOf(dolmer));
  EXPECT_NE(outcome.dolmerLine, "");
  EXPECT_EQ(files(), before);
  EXPECT_EQ(outcome.bytesWritten, 0U);
  for (const PieceOutcome& piece : outcome.pieces) EXPECT_EQ(piece.fate, Fate::kNotWritten);
}

// Lengths 20, 48 and 1 are refused before any entry matters; 48 is the table alone. In the other
// rows the changed entry is the end of the piece named, except entry 0, the start of piece 1, and
// entry 11, the start of piece 12. A last piece starting exactly at the end is refused too. In
// TopBitEntry the entry 0x80000000 is shown as a signed 32-bit number widened to 64 bits, and it
// counts as past the end, not as before the start.
INSTANTIATE_TEST_SUITE_P(
    Rows, CutRefusedContainer,
    ::testing::Values(
        RefusedContainer{"TooShort", containerWith(kSampleEntries, 20), Status::kRefused,
                         "too short for the offset table (20 bytes; more than 48 needed)"},
        RefusedContainer{"TableOnly", containerWith(kSampleEntries, 48), Status::kRefused,
                         "too short for the offset table (48 bytes; more than 48 needed)"},
        RefusedContainer{"OneByte", containerWith(kSampleEntries, 1), Status::kRefused,
                         "too short for the offset table (1 byte; more than 48 needed)"},
        RefusedContainer{"EndsBeforeItStarts", containerWith(sampleWith(4, 0x6c), 512),
                         Status::kRefused, "piece 4 ends before it starts (start 0x80, end 0x6c)"},
        RefusedContainer{"EndsFarPastTheEnd", containerWith(sampleWith(6, 0x1388), 0x428),
                         Status::kRefused,
                         "piece 6 ends past the end of the container (end 0x1388, size 0x428)"},
        RefusedContainer{"FirstStartsPastTheEnd", containerWith(sampleWith(0, 0x1388), 0x428),
                         Status::kRefused,
                         "piece 1 starts past the end of the container (start 0x1388, size 0x428)"},
        RefusedContainer{"LastStartsAtTheEnd", containerWith(sampleWith(11, 0x200), 0x200),
                         Status::kRefused,
                         "piece 12 starts at the end of the container (start 0x200, size 0x200)"},
        RefusedContainer{"EndsPastTheEnd", containerWith(sampleWith(5, 0x300), 0x200),
                         Status::kRefused,
                         "piece 5 ends past the end of the container (end 0x300, size 0x200)"},
        RefusedContainer{"TopBitEntry", containerWith(sampleWith(3, 0x80000000), 0x200),
                         Status::kRefused,
                         "piece 3 ends past the end of the container (end 0xffffffff80000000, "
                         "size 0x200)"}),
    testing::rowName);

TEST_F(CutTest, AContainerTooLargeIsRefusedInTheSystemsWordsAsDolmerSaysIt) {
  files()["big.bin"] = sampleContainer();
  // Only the size given at opening is raised, to 4294967296, the first that does not fit in 32
  // bits; the file itself keeps its 512 bytes.
  fake->platform.openSize["big.bin"] = std::uint64_t{1} << 32;
  const DolmerRun dolmer = runDolmer(fake->platform, "big.bin");

  const CutOutcome outcome = cut("big.bin");

  EXPECT_EQ(outcome.status, Status::kRefused);
  EXPECT_EQ(outcome.reason, testing::kTooLargeText);
  // The text is fixed here and also compared with a dolmer run, so a change of wording on both
  // sides at once would still show.
  EXPECT_EQ(outcome.dolmerLine, "catch big.bin: File too large");
  EXPECT_EQ(outcome.dolmerLine, dolmerLineOf(dolmer));
  EXPECT_EQ(files().size(), 1U);
}

// A container that does not open as a regular file, and dolmer's line for
// it: dolmer sizes it by its entry first and reads whatever it is.
struct UnopenedContainer {
  const char* name;
  // Prepares what stands at c.bin, including any fault, before the test takes its snapshot.
  std::function<void(testing::FakePlatform&)> setUp;
  std::string reason;
  std::string dolmerLine;
};

class CutUnopenedContainer : public CutTest,
                             public ::testing::WithParamInterface<UnopenedContainer> {};

TEST_P(CutUnopenedContainer, FailsAndSaysWhatDolmerWouldPrint) {
  const UnopenedContainer& row = GetParam();
  row.setUp(fake->platform);
  const auto before = files();

  const CutOutcome outcome = cut("c.bin");

  EXPECT_EQ(outcome.status, Status::kFailed);
  EXPECT_EQ(outcome.reason, row.reason);
  EXPECT_EQ(outcome.dolmerLine, row.dolmerLine);
  EXPECT_EQ(files(), before);
  // dolmer may run after the cut here, because the check above has shown that the files are
  // unchanged.
  EXPECT_EQ(outcome.dolmerLine, dolmerLineOf(runDolmer(fake->platform, "c.bin")));
}

// The cutter gives one reason for folders and fifos alike, but dolmer's line depends on the
// recorded size. A folder of 40 bytes fails dolmer's length check, as 40 is not more than 48. One
// of 4096 bytes passes that check and fails only when it is read.
INSTANTIATE_TEST_SUITE_P(
    Rows, CutUnopenedContainer,
    ::testing::Values(
        UnopenedContainer{"Missing", [](testing::FakePlatform&) {}, testing::kMissingText,
                          "catch c.bin: No such file or directory"},
        UnopenedContainer{"LargeFolder",
                          [](testing::FakePlatform& p) { p.directories["c.bin"] = 4096; },
                          testing::kNotRegularText, "catch c.bin: Is a directory"},
        UnopenedContainer{"SmallFolder",
                          [](testing::FakePlatform& p) { p.directories["c.bin"] = 40; },
                          testing::kNotRegularText, "length too short!"},
        UnopenedContainer{"Fifo",
                          [](testing::FakePlatform& p) {
                            p.others.insert("c.bin");
                            // With 0 bytes recorded, dolmer ends at its length check, just as for
                            // the small folder.
                            p.recordedSize["c.bin"] = 0;
                          },
                          testing::kNotRegularText, "length too short!"},
        UnopenedContainer{"Unreadable",
                          [](testing::FakePlatform& p) {
                            p.files["c.bin"] = sampleContainer();
                            // The bytes are there and only the opening fails, which sets this row
                            // apart from Missing.
                            p.failAt(FakeStep::kOpen, "c.bin", FailureKind::kRefused);
                          },
                          testing::kDeniedText, "catch c.bin: Permission denied"},
        UnopenedContainer{"TableUnread",
                          [](testing::FakePlatform& p) {
                            p.files["c.bin"] = sampleContainer();
                            // Here the opening succeeds and the first thing to go wrong is reading
                            // the table.
                            p.failAt(FakeStep::kRead, "c.bin", FailureKind::kOther);
                          },
                          testing::kCloseText, "catch c.bin: Input/output error"}),
    testing::rowName);

TEST_F(CutTest, AnEmptyNameIsRefusedAsDolmerPackWordsIt) {
  const CutOutcome outcome = cut("");
  EXPECT_EQ(outcome.status, Status::kRefused);
  EXPECT_EQ(outcome.reason, "an empty name names no file");
  EXPECT_EQ(outcome.dolmerLine, dolmerLineOf(runDolmer(fake->platform, "")));
  // This refusal comes before any piece is planned. A container refused for where its pieces would
  // go still lists all twelve.
  EXPECT_TRUE(outcome.pieces.empty());
}

// Where dolmer's naming puts the pieces, and where the options do.
struct PlacedContainer {
  const char* name;
  std::string container;
  // An empty value stands for dolmer's own naming.
  PiecePlace place;
  std::string reason;  // empty: cut
  // Expected even when the container is refused, since the outcome lists the names the pieces
  // would have had.
  std::string firstPiece;
};

class CutPlacedContainer : public CutTest, public ::testing::WithParamInterface<PlacedContainer> {};

TEST_P(CutPlacedContainer, RefusesStrayOrWritesWhereTold) {
  const PlacedContainer& row = GetParam();
  files()[row.container] = sampleContainer();
  commandLine.place = row.place;
  const auto before = files();

  const CutOutcome outcome = cut(row.container);

  EXPECT_EQ(outcome.reason, row.reason);
  ASSERT_EQ(outcome.pieces.size(), 12U);
  EXPECT_EQ(outcome.pieces.front().file, row.firstPiece);
  // Empty for the refused rows too: dolmer itself would cut these containers, only into files
  // elsewhere or without a name of their own.
  EXPECT_EQ(outcome.dolmerLine, "");
  if (row.reason.empty()) {
    EXPECT_EQ(outcome.status, Status::kCut);
    // Piece 1 of the sample runs from 0x30 to 0x40, which is 16 bytes.
    EXPECT_EQ(files().at(row.firstPiece), sampleContainer().substr(0x30, 0x10));
  } else {
    EXPECT_EQ(outcome.status, Status::kRefused);
    EXPECT_EQ(files(), before);
  }
}

// dolmer's naming keeps what comes before the first dot of the whole path: data.v2/inner.bin gives
// data01.m, and ./a/one.bin gives 01.m. Beside and InFolder look for the dot in the last part of
// the path only, giving ./a/one01.m and out/inner01.m. A name that begins with its dot leaves
// nothing before the number, so a/.hidden is refused even with kBeside.
INSTANTIATE_TEST_SUITE_P(
    Rows, CutPlacedContainer,
    ::testing::Values(
        PlacedContainer{"InAFolder",
                        "./a/one.bin",
                        {},
                        "dolmer would write its pieces as 01.m … 12.m, outside its folder; use "
                        "--beside or -C DIR",
                        "01.m"},
        PlacedContainer{"DotInFolder",
                        "data.v2/inner.bin",
                        {},
                        "dolmer would write its pieces as data01.m … data12.m, outside its "
                        "folder; use --beside or -C DIR",
                        "data01.m"},
        PlacedContainer{"Hidden",
                        ".hidden",
                        {},
                        "dolmer would write its pieces as 01.m … 12.m, with no name of their "
                        "own; use --beside or -C DIR",
                        "01.m"},
        PlacedContainer{"HiddenBeside",
                        "a/.hidden",
                        {PiecePlace::Kind::kBeside, ""},
                        "its pieces would be a/01.m … a/12.m, with no name of their own",
                        "a/01.m"},
        PlacedContainer{
            "Beside", "./a/one.bin", {PiecePlace::Kind::kBeside, ""}, "", "./a/one01.m"},
        PlacedContainer{"InFolder",
                        "data.v2/inner.bin",
                        {PiecePlace::Kind::kInFolder, "out"},
                        "",
                        "out/inner01.m"},
        PlacedContainer{"Plain", "one.bin", {}, "", "one01.m"}),
    testing::rowName);

// What sits at a piece name that refuses the container before anything is
// written.
struct RefusedName {
  const char* name;
  // May change the command line as well as the platform, since some names are refused only under
  // an option.
  std::function<void(testing::FakePlatform&, CutCommandLine&)> setUp;
  std::string reason;
};

class CutRefusedName : public CutTest, public ::testing::WithParamInterface<RefusedName> {};

TEST_P(CutRefusedName, RefusesTheContainerAndWritesNothing) {
  const RefusedName& row = GetParam();
  files()["x.bin"] = sampleContainer();
  // Present in all rows unless setUp erases it: KeptOld needs a file in the way, and the read-only
  // rows need one to mark.
  files()["x01.m"] = "old one";
  row.setUp(fake->platform, commandLine);
  const auto before = files();
  // The fake keeps links apart from files, so comparing files alone would miss a link that was
  // replaced.
  const auto links = fake->platform.links;

  const CutOutcome outcome = cut("x.bin");

  EXPECT_EQ(outcome.status, Status::kRefused);
  EXPECT_EQ(outcome.reason, row.reason);
  EXPECT_EQ(outcome.dolmerLine, "");
  EXPECT_EQ(files(), before);
  EXPECT_EQ(fake->platform.links, links);
  for (const PieceOutcome& piece : outcome.pieces) EXPECT_EQ(piece.fate, Fate::kNotWritten);
  // Comparing the files would not notice a new file that was made and then removed again, so the
  // log is searched for the start of any.
  EXPECT_FALSE(std::any_of(fake->events.begin(), fake->events.end(), [](const std::string& e) {
    return e.starts_with("replacement") || e.starts_with("create new");
  }));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CutRefusedName,
    ::testing::Values(
        RefusedName{"Fifo", [](auto& p, auto&) { p.others.insert("x03.m"); },
                    "x03.m: not a regular file"},
        RefusedName{"Folder", [](auto& p, auto&) { p.directories["x07.m"] = 4096; },
                    "x07.m: not a regular file"},
        RefusedName{"HardLinkToTheContainer",
                    [](auto& p, auto&) { p.hardLinks["x03.m"] = "x.bin"; },
                    "x03.m: the container itself"},
        RefusedName{"LinkToTheContainer", [](auto& p, auto&) { p.links["x04.m"] = "x.bin"; },
                    "x04.m: the container itself"},
        RefusedName{"KeptOld",
                    [](auto&, auto& c) { c.existing = CutCommandLine::Existing::kRefuse; },
                    "x01.m: exists, and -k keeps it"},
        RefusedName{"KeptDanglingLink",
                    [](auto& p, auto& c) {
                      // Without this, x01.m would be found first and be the reason given, as in
                      // KeptOld.
                      p.files.erase("x01.m");
                      // The link leads to nothing, yet its name is taken, and that is enough for
                      // -k to refuse.
                      p.links["x09.m"] = "nowhere.m";
                      c.existing = CutCommandLine::Existing::kRefuse;
                    },
                    "x09.m: exists, and -k keeps it"},
        RefusedName{"ReadOnly", [](auto& p, auto&) { p.readOnly.insert("x01.m"); },
                    "x01.m: Permission denied"},
        RefusedName{"ReadOnlyInADryRun",
                    [](auto& p, auto& c) {
                      p.readOnly.insert("x01.m");
                      // A dry run makes the same checks and so gives the same refusal as a real
                      // cut.
                      c.dryRun = true;
                    },
                    "x01.m: Permission denied"},
        RefusedName{"SecondOfTwoFaults",
                    [](auto& p, auto&) {
                      // Set up first but on a later piece. The reason names x01.m, so the lowest
                      // piece number decides.
                      p.others.insert("x08.m");
                      p.readOnly.insert("x01.m");
                    },
                    "x01.m: Permission denied"}),
    testing::rowName);

TEST_F(CutTest, APieceNameWithAControlCharacterIsQuoted) {
  files()["a\nb.bin"] = sampleContainer();
  fake->platform.others.insert("a\nb02.m");
  // Only the newline goes into a $'...' part; the text around it stays in plain single quotes. The
  // reason therefore stays on one line and can still be pasted into a shell.
  EXPECT_EQ(cut("a\nb.bin").reason, "'a'$'\\n''b02.m': not a regular file");
}

TEST_F(CutTest, ALookThatFailsFailsTheContainerNamingThePiece) {
  files()["x.bin"] = sampleContainer();
  // A look that fails leaves open what stands at the name, so the outcome is kFailed and not
  // kRefused. Nothing has been written by then.
  fake->platform.failAt(FakeStep::kEntry, "x06.m", FailureKind::kRefused);
  const CutOutcome outcome = cut("x.bin");
  EXPECT_EQ(outcome.status, Status::kFailed);
  EXPECT_EQ(outcome.reason, "x06.m: Permission denied");
  EXPECT_EQ(files().size(), 1U);
}

TEST_F(CutTest, ForceReplacesAPieceFileTheUserMayNotWrite) {
  files()["x.bin"] = sampleContainer();
  files()["x01.m"] = "old one";
  fake->platform.readOnly.insert("x01.m");
  // Without force the same read-only file gets the container refused, as the ReadOnly row shows.
  commandLine.force = true;

  EXPECT_EQ(cut("x.bin").status, Status::kCut);

  expectPiecesOf(files().at("x.bin"), kSampleEntries, "x");
}

TEST_F(CutTest, ALinkAtAPieceNameIsReplacedAndItsTargetKept) {
  files()["x.bin"] = sampleContainer();
  files()["target.m"] = "the target";
  // One link leads to a file and the other to nothing. Writing through them would change target.m
  // or create missing.m; the checks below show that the links themselves were replaced.
  fake->platform.links["x02.m"] = "target.m";
  fake->platform.links["x03.m"] = "missing.m";

  ASSERT_EQ(cut("x.bin").status, Status::kCut);

  EXPECT_EQ(files().at("target.m"), "the target");
  EXPECT_FALSE(files().contains("missing.m"));
  EXPECT_TRUE(fake->platform.links.empty());
  expectPiecesOf(files().at("x.bin"), kSampleEntries, "x");
}

TEST_F(CutTest, APieceFileWithSeveralNamesGetsANewFileAndItsOtherNamesKeepTheOldBytes) {
  files()["x.bin"] = sampleContainer();
  files()["x03.m"] = "old three";
  // Makes elsewhere.m a second name of the file at x03.m, so both have one identity before the
  // cut.
  fake->platform.hardLinks["elsewhere.m"] = "x03.m";
  const auto oldIdentity = fake->platform.identityOf("elsewhere.m");

  ASSERT_EQ(cut("x.bin").status, Status::kCut);

  expectPiecesOf(files().at("x.bin"), kSampleEntries, "x");
  // Replacing x03.m parts the two names, so the old bytes have to be looked up under whichever key
  // the fake now keeps them.
  EXPECT_EQ(files().at(fake->platform.fileOf("elsewhere.m")), "old three");
  EXPECT_EQ(fake->platform.identityOf("elsewhere.m"), oldIdentity);
  EXPECT_NE(fake->platform.identityOf("x03.m"), oldIdentity);
}

TEST_F(CutTest, NewPiecesAreAsPrivateAsTheContainer) {
  struct Row {
    std::optional<std::uint32_t> container;
    std::uint32_t creationMask;
    std::uint32_t piece;
  };
  // Each expected mode is the container's mode, without execute bits and without the bits of the
  // creation mask. For 0777 with mask 077 that is 0666 less 077, or 0600. For 0640 with mask 022
  // nothing is taken away. Where no mode is set for the container the result is 0666 less 022, or
  // 0644.
  for (const Row& row : {Row{0640, 022, 0640}, Row{0600, 022, 0600}, Row{0604, 0, 0604},
                         Row{std::nullopt, 022, 0644}, Row{0777, 077, 0600}}) {
    fake = std::make_unique<FakeSystem>();
    files()["x.bin"] = sampleContainer();
    // A piece name taken beforehand must end with the same mode as the newly made ones, so the
    // loop below holds for all twelve.
    files()["x05.m"] = "old";
    if (row.container) fake->platform.permissions["x.bin"] = *row.container;
    fake->platform.creationMask = row.creationMask;
    CutRun run(fake->platform, fake->console, commandLine);
    ASSERT_EQ(run.cut("x.bin", progress).status, Status::kCut);
    for (int k = 1; k <= kPieceCount; ++k) {
      EXPECT_EQ(fake->platform.permissions.at(pieceName("x", k)), row.piece) << k;
    }
  }
}

// A fault at one step of writing one piece: every piece file stays as it
// was, the new names are removed, no temporary file is left.
struct WriteFault {
  const char* name;
  FakeStep step;
  FailureKind kind;
  // Without the piece's name, which the test puts in front.
  std::string reason;
  // The pieces struck in turn: 1 to this one.
  int lastStruck = kPieceCount;
};

class CutWriteFault : public CutTest, public ::testing::WithParamInterface<WriteFault> {};

TEST_P(CutWriteFault, LeavesEveryPieceFileAsItWas) {
  const WriteFault& row = GetParam();
  // Needed for the Sync row, which could not strike a step that is not taken.
  commandLine.sync = true;
  // The sample, and a container too large to be read whole.
  const std::vector<std::string> containers = {
      sampleContainer(),
      containerWith(entriesSpreadOver(containerSizes().back()), containerSizes().back())};
  // The first half of the rounds uses the sample and the second half the large container. With
  // lastStruck 12, round 13 is the large container struck at piece 1 and round 24 the same at
  // piece 12. With lastStruck 1 there are two rounds, both striking piece 1.
  for (int faulty = 1; faulty <= row.lastStruck * 2; ++faulty) {
    fake = std::make_unique<FakeSystem>();
    files()["x.bin"] = containers.at(faulty > row.lastStruck ? 1 : 0);
    // Half the pieces are there already.
    for (int k = 1; k <= kPieceCount; k += 2) files()[pieceName("x", k)] = "old";
    const int struck = (faulty - 1) % row.lastStruck + 1;
    // The fault is set by the piece's final name. Odd pieces replace a file and even ones are new,
    // so each step is struck on both kinds.
    fake->platform.failAt(row.step, pieceName("x", struck), row.kind);
    const auto before = files();
    CutRun run(fake->platform, fake->console, commandLine);

    const CutOutcome outcome = run.cut("x.bin", progress);

    EXPECT_EQ(outcome.status, Status::kFailed) << faulty;
    EXPECT_EQ(outcome.reason, pieceName("x", struck) + ": " + row.reason) << faulty;
    EXPECT_EQ(files(), before) << faulty;
    // Counted in each round because TearDown sees only the last fake. The run is still alive here,
    // so the cut itself must have closed its handles.
    EXPECT_EQ(fake->platform.openHandles(), 0) << faulty;
    for (const PieceOutcome& piece : outcome.pieces) EXPECT_EQ(piece.fate, Fate::kNotWritten);
  }
}

// FirstCommit strikes piece 1 alone: nothing is in place at that moment, so the outcome is still
// kFailed and all the files can be left as they were.
INSTANTIATE_TEST_SUITE_P(
    Rows, CutWriteFault,
    ::testing::Values(
        WriteFault{"Create", FakeStep::kReplacement, FailureKind::kRefused, testing::kDeniedText},
        WriteFault{"Write", FakeStep::kWrite, FailureKind::kNoSpace, testing::kNoSpaceText},
        WriteFault{"Sync", FakeStep::kSync, FailureKind::kOther, testing::kCloseText},
        // A commit that fails later is a partial replace, tested apart.
        WriteFault{"FirstCommit", FakeStep::kCommit, FailureKind::kRefused, testing::kDeniedText,
                   1}),
    testing::rowName);

TEST_F(CutTest, AFullDiskAtAnyByteLeavesEveryPieceFileAsItWas) {
  const std::size_t piecesSize = kSampleSize - testing::kOffsetTableSize;
  // From 0 to 463 bytes free, where the pieces need 464 in all, so the writing runs short at each
  // possible byte in turn.
  for (std::size_t space = 0; space < piecesSize; ++space) {
    fake = std::make_unique<FakeSystem>();
    files()["x.bin"] = sampleContainer();
    for (int k = 2; k <= kPieceCount; k += 3) files()[pieceName("x", k)] = "old";
    fake->platform.diskSpace = space;
    const auto before = files();
    CutRun run(fake->platform, fake->console, commandLine);

    const CutOutcome outcome = run.cut("x.bin", progress);

    ASSERT_EQ(outcome.status, Status::kFailed) << space;
    // Which piece runs out depends on the space given, so only the ending is fixed.
    EXPECT_TRUE(outcome.reason.ends_with(": No space left on device")) << outcome.reason;
    EXPECT_EQ(files(), before) << space;
    // The space is back to what it was, so the temporary files were removed and their bytes given
    // up.
    EXPECT_EQ(fake->platform.diskSpace, space);
  }
}

TEST_F(CutTest, AContainerThatShrinksWhileCutLeavesEveryPieceFileAsItWas) {
  files()["x.bin"] = sampleContainer();
  files()["x12.m"] = "old";
  fake->platform.openSize["x.bin"] = kSampleSize;
  const auto before = files();
  // 0x1d0 lies 16 bytes into the last piece, which starts at 0x1c0. Eleven pieces can be read in
  // full before the shortfall is met, and still none of them may be put in place.
  files()["x.bin"].resize(0x1d0);
  const auto shrunk = files();

  const CutOutcome outcome = cut("x.bin");

  EXPECT_EQ(outcome.status, Status::kFailed);
  EXPECT_EQ(outcome.reason, "file shrank while being read");
  EXPECT_EQ(files(), shrunk);
  EXPECT_EQ(files().at("x12.m"), before.at("x12.m"));
}

TEST_F(CutTest, ARenameThatFailsPartWaySaysWhichPiecesWereReplaced) {
  files()["x.bin"] = sampleContainer();
  for (int k = 1; k <= kPieceCount; ++k) files()[pieceName("x", k)] = "old";
  // The pieces are put in place in order, so 1 to 4 have been replaced when piece 5 fails, and the
  // later ones are not tried.
  fake->platform.failAt(FakeStep::kCommit, "x05.m", FailureKind::kRefused);

  const CutOutcome outcome = cut("x.bin");

  EXPECT_EQ(outcome.status, Status::kPartlyReplaced);
  EXPECT_EQ(outcome.reason,
            "x05.m: Permission denied; replaced: x01.m … x04.m; not replaced: x05.m … x12.m");
  const auto pieces = testing::piecesOf(files().at("x.bin"), kSampleEntries, "x", kPieceCount);
  for (int k = 1; k <= kPieceCount; ++k) {
    const std::string name = pieceName("x", k);
    EXPECT_EQ(files().at(name), k < 5 ? pieces.at(name) : "old") << name;
    EXPECT_EQ(outcome.pieces.at(static_cast<std::size_t>(k - 1)).fate,
              k < 5 ? Fate::kWritten : Fate::kNotWritten);
  }
  // Counts only pieces that were put in place: 1 to 4 cover 0x30 to 0xa0, or 112 bytes, although
  // all twelve had been written to temporary files.
  EXPECT_EQ(outcome.bytesWritten, 0xa0U - 0x30U);
  EXPECT_FALSE(anyTemporaryLeft());
}

// The platform's guard that no other file is replaced unseen, worded for
// a cut: a piece name taken by another file between the look and the
// create, or between the write and the rename.
TEST_F(CutTest, APieceNameTakenMeanwhileIsSaidInTheCutsOwnWords) {
  struct MeanwhileCase {
    FakeStep step;
    OwnReason reason;
    const char* said;
  };
  for (const MeanwhileCase& c : std::vector<MeanwhileCase>{
           {FakeStep::kReplacement, OwnReason::kCreatedMeanwhile,
            "x01.m: it was created while being cut"},
           {FakeStep::kCommit, OwnReason::kReplacedMeanwhile,
            "x01.m: it was replaced while being cut"},
       }) {
    fake = std::make_unique<FakeSystem>();
    files()["x.bin"] = sampleContainer();
    files()["x01.m"] = "old";
    // Piece 1 is struck, so nothing has been put in place in either case and the status is
    // kFailed, not kPartlyReplaced.
    fake->platform.failAt(c.step, "x01.m", {.own = c.reason});
    CutRun run(fake->platform, fake->console, commandLine);

    const CutOutcome outcome = run.cut("x.bin", progress);

    EXPECT_EQ(outcome.status, Status::kFailed) << c.said;
    EXPECT_EQ(outcome.reason, c.said);
    EXPECT_EQ(files().at("x01.m"), "old") << c.said;
    EXPECT_FALSE(files().contains("x02.m")) << c.said;
    EXPECT_FALSE(anyTemporaryLeft()) << c.said;
  }
}

TEST_F(CutTest, ARenameRefusedForMemorySaysWhichPiecesWereReplaced) {
  files()["x.bin"] = sampleContainer();
  files()["x03.m"] = "old";
  // A failure for want of memory carries its own mark instead of a kind, and is worded "memory
  // exhausted". It must still lead to the list of what was replaced.
  fake->platform.failAt(FakeStep::kCommit, "x03.m", {.memoryRefused = true});

  const CutOutcome outcome = cut("x.bin");

  EXPECT_EQ(outcome.status, Status::kPartlyReplaced);
  // Two neighbours are written one by one, and a longer row is shortened to its first and last
  // name.
  EXPECT_EQ(outcome.reason,
            "x03.m: memory exhausted; replaced: x01.m, x02.m; not replaced: x03.m … x12.m");
  EXPECT_EQ(files().at("x03.m"), "old");
  EXPECT_FALSE(files().contains("x04.m"));
  EXPECT_FALSE(anyTemporaryLeft());
}

TEST_F(CutTest, APartReplaceOfChosenPiecesNamesThemOneByOne) {
  files()["x.bin"] = sampleContainer();
  // The gaps at 3 and 5 break the rows: 1 and 2, 4 and 6 are named singly, while 7 to 9 are three
  // in a row and are shortened. Unchosen pieces appear in neither list.
  choose({1, 2, 4, 6, 7, 8, 9});
  fake->platform.failAt(FakeStep::kCommit, "x07.m", FailureKind::kInUse);

  const CutOutcome outcome = cut("x.bin");

  EXPECT_EQ(outcome.status, Status::kPartlyReplaced);
  EXPECT_EQ(outcome.reason,
            "x07.m: Device or resource busy; replaced: x01.m, x02.m, x04.m, x06.m; not replaced: "
            "x07.m … x09.m");
  EXPECT_FALSE(files().contains("x07.m"));
  EXPECT_FALSE(files().contains("x08.m"));
  EXPECT_TRUE(files().contains("x06.m"));
}

TEST_F(CutTest, ANewFileThatCannotBeRemovedIsNamed) {
  files()["x.bin"] = sampleContainer();
  files()["x02.m"] = "old";
  // Piece 3 fails after the new file for piece 2 has been written, so that file has to be removed,
  // and the second fault stops just that.
  fake->platform.failAt(FakeStep::kWrite, "x03.m", FailureKind::kNoSpace);
  fake->platform.failAt(FakeStep::kRemoval, "x02.m", FailureKind::kRefused);

  const CutOutcome outcome = cut("x.bin");

  EXPECT_EQ(outcome.status, Status::kFailed);
  EXPECT_EQ(outcome.reason,
            "x03.m: No space left on device; the new file x02.m.tmp: Permission denied, and "
            "it stays");
  // Only the temporary file is left over; the old piece file keeps its bytes.
  EXPECT_EQ(files().at("x02.m"), "old");
}

TEST_F(CutTest, UnchosenPiecesNeedNotBeSound) {
  // Entry 6 is both the end of piece 6 and the start of piece 7, so these two are unsound and the
  // chosen ones are not affected.
  const std::string container = containerWith(sampleWith(6, 0x1388), kSampleSize);
  files()["x.bin"] = container;
  choose({1, 2, 12});

  const CutOutcome outcome = cut("x.bin");

  EXPECT_EQ(outcome.status, Status::kCut);
  // Tells what dolmer would say of the whole container, even though this cut succeeds.
  EXPECT_EQ(outcome.dolmerLine, "catch ArrayBoundsError dolmer(36)");
  EXPECT_EQ(files().size(), 4U);
  EXPECT_EQ(files().at("x01.m"), container.substr(0x30, 0x10));
  EXPECT_EQ(files().at("x02.m"), container.substr(0x40, 0x18));
  EXPECT_EQ(files().at("x12.m"), container.substr(0x1c0));
  ASSERT_EQ(outcome.pieces.size(), 12U);
  EXPECT_FALSE(outcome.pieces.at(6).chosen);
  EXPECT_EQ(outcome.pieces.at(6).fate, Fate::kNotWritten);

  // Choosing piece 7 alone brings up its own fault. Piece 6 is unsound as well, but it is not
  // chosen and so is not named.
  choose({7});
  EXPECT_EQ(cut("x.bin").reason,
            "piece 7 starts past the end of the container (start 0x1388, size 0x200)");
}

TEST_F(CutTest, KeepSameLeavesAFileWithThePiecesBytesUntouched) {
  const std::string container = sampleContainer();
  files()["x.bin"] = container;
  auto pieces = testing::piecesOf(container, kSampleEntries, "x", kPieceCount);
  files()["x01.m"] = pieces.at("x01.m");  // the same: kept
  files()["x02.m"] = pieces.at("x02.m");
  // Equal length is not enough to keep a file; the bytes have to be compared.
  files()["x02.m"].back() ^= 1;           // the same size, one bit off
  files()["x03.m"] = pieces.at("x03.m");  // the same, with two names
  // Equal bytes under a second name are still replaced, so that the piece ends up as a file of its
  // own, no longer shared with other.m.
  fake->platform.hardLinks["other.m"] = "x03.m";
  files()["target.m"] = pieces.at("x04.m");  // the same, through a link
  fake->platform.links["x04.m"] = "target.m";
  files()["x05.m"] = pieces.at("x05.m") + "x";  // longer
  commandLine.keepSame = true;

  const CutOutcome outcome = cut("x.bin");

  ASSERT_EQ(outcome.status, Status::kCut);
  EXPECT_EQ(outcome.pieces.at(0).fate, Fate::kKeptSame);
  for (std::size_t k = 1; k < kPieceCount; ++k)
    EXPECT_EQ(outcome.pieces.at(k).fate, Fate::kWritten);
  // The comparison comes before any new file is made, so a kept piece leaves no "replacement"
  // event.
  EXPECT_FALSE(eventSeen("replacement x01.m"));
  EXPECT_TRUE(eventSeen("replacement x02.m"));
  EXPECT_TRUE(eventSeen("replacement x03.m"));
  EXPECT_TRUE(eventSeen("replacement x04.m"));
  expectPiecesOf(container, kSampleEntries, "x");
  EXPECT_EQ(files().at(fake->platform.fileOf("other.m")), pieces.at("x03.m"));
  EXPECT_EQ(files().at("target.m"), pieces.at("x04.m"));
  // Leaves out the table, 0x30 bytes, and the kept piece 1, 0x10 bytes: 512 - 64 = 448.
  EXPECT_EQ(outcome.bytesWritten, kSampleSize - 0x40);
}

TEST_F(CutTest, KeepSameReplacesAFileThatCannotBeRead) {
  const std::string container = sampleContainer();
  files()["x.bin"] = container;
  files()["x01.m"] = container.substr(0x30, 0x10);
  // The bytes are in fact the same, but a file that cannot be compared is replaced instead of
  // failing the cut.
  fake->platform.failAt(FakeStep::kRead, "x01.m", FailureKind::kOther);
  commandLine.keepSame = true;

  const CutOutcome outcome = cut("x.bin");

  EXPECT_EQ(outcome.status, Status::kCut);
  EXPECT_EQ(outcome.pieces.at(0).fate, Fate::kWritten);
}

TEST_F(CutTest, ADryRunWritesNothing) {
  files()["x.bin"] = sampleContainer();
  files()["x01.m"] = "old";
  commandLine.dryRun = true;
  const auto before = files();

  const CutOutcome outcome = cut("x.bin");

  // A dry run reports kCut for a container that could be cut. Only the fates and the byte count
  // show that nothing was written.
  EXPECT_EQ(outcome.status, Status::kCut);
  EXPECT_EQ(files(), before);
  for (const PieceOutcome& piece : outcome.pieces) EXPECT_EQ(piece.fate, Fate::kNotWritten);
  EXPECT_EQ(outcome.bytesWritten, 0U);
}

TEST_F(CutTest, ToStandardOutputSendsTheChosenPiecesInOrderAndLooksAtNoName) {
  const std::string container = sampleContainer();
  // Written to files, this container would be refused because of where its pieces go, and the fifo
  // at 01.m would stand in the way. Neither matters when the pieces go to standard output.
  files()["./a/one.bin"] = container;
  // 471 bytes long, so the last piece has 471 - 448 = 23 bytes where the other container's has 64.
  files()["tw.bin"] = containerWith(kSampleEntries, 0x1d0 + 7);
  fake->platform.others.insert("01.m");
  commandLine.toStandardOutput = true;
  // Given out of order on purpose: the pieces are sent as 1, 3, 12.
  choose({3, 1, 12});

  const CutOutcome first = cut("./a/one.bin");
  const CutOutcome second = cut("tw.bin");

  EXPECT_EQ(first.status, Status::kCut);
  EXPECT_EQ(second.status, Status::kCut);
  const std::string& tw = files().at("tw.bin");
  EXPECT_EQ(fake->console.outBytes, container.substr(0x30, 0x10) + container.substr(0x58, 0x28) +
                                        container.substr(0x1c0) + tw.substr(0x30, 0x10) +
                                        tw.substr(0x58, 0x28) + tw.substr(0x1c0));
  EXPECT_EQ(first.pieces.at(0).file, "");
  EXPECT_EQ(first.pieces.at(0).fate, Fate::kWritten);
  EXPECT_EQ(first.pieces.at(1).fate, Fate::kNotWritten);
  EXPECT_EQ(first.bytesWritten, 0x10U + 0x28U + 0x40U);
  EXPECT_EQ(files().size(), 2U);
  // An "entry " event records a look at a name, so none may be in the log.
  EXPECT_FALSE(std::any_of(fake->events.begin(), fake->events.end(),
                           [](const std::string& e) { return e.starts_with("entry "); }));
}

TEST_F(CutTest, ToStandardOutputFailingPartWayTellsTheBytesSent) {
  const std::string container = sampleContainer();
  // The container claims 512 bytes and holds 464, which ends it 16 bytes into piece 12.
  files()["x.bin"] = container.substr(0, 0x1d0);
  fake->platform.openSize["x.bin"] = kSampleSize;
  commandLine.toStandardOutput = true;

  const CutOutcome outcome = cut("x.bin");

  EXPECT_EQ(outcome.status, Status::kFailed);
  EXPECT_EQ(outcome.reason, "file shrank while being read");
  // Bytes already sent cannot be taken back, so they are all counted: 0x1a0, or 416, including the
  // 16 of the unfinished piece 12, whose fate stays kNotWritten.
  EXPECT_EQ(outcome.bytesWritten, 0x1d0U - 0x30U);
  EXPECT_EQ(fake->console.outBytes, container.substr(0x30, 0x1d0 - 0x30));
  EXPECT_EQ(outcome.pieces.at(10).fate, Fate::kWritten);
  EXPECT_EQ(outcome.pieces.at(11).fate, Fate::kNotWritten);
}

TEST_F(CutTest, AFolderThatCannotBeFlushedFailsTheCutWithEveryPieceInPlace) {
  files()["a/x.bin"] = sampleContainer();
  commandLine.place = {PiecePlace::Kind::kBeside, ""};
  commandLine.sync = true;
  // The folder is named with its closing slash. Its flush comes after all pieces are in place,
  // which is why the status is kFailed while each fate is kWritten.
  fake->platform.failAt(FakeStep::kFolderSync, "a/", FailureKind::kOther);

  const CutOutcome outcome = cut("a/x.bin");

  EXPECT_EQ(outcome.status, Status::kFailed);
  EXPECT_EQ(outcome.reason,
            "a/: Input/output error (every piece is in place, but the folder was not flushed)");
  expectPiecesOf(files().at("a/x.bin"), kSampleEntries, "a/x");
  for (const PieceOutcome& piece : outcome.pieces) EXPECT_EQ(piece.fate, Fate::kWritten);
}

TEST_F(CutTest, ALaterContainerWhosePiecesWereWrittenInThisRunIsRefused) {
  files()["a/one.bin"] = sampleContainer();
  // Another length than the first container's, so its last piece would differ and an overwritten
  // file would show.
  files()["b/one.bin"] = containerWith(kSampleEntries, 0x300);
  commandLine.place = {PiecePlace::Kind::kInFolder, "out"};

  ASSERT_EQ(cut("a/one.bin").status, Status::kCut);
  const auto afterFirst = files();
  const CutOutcome second = cut("b/one.bin");

  EXPECT_EQ(second.status, Status::kRefused);
  EXPECT_EQ(second.reason,
            "its pieces out/one01.m … out/one12.m were cut from a/one.bin earlier in this run");
  EXPECT_EQ(files(), afterFirst);
}

TEST_F(CutTest, ADryRunRefusesALaterContainerAsTheCutWould) {
  files()["a/one.bin"] = sampleContainer();
  files()["b/one.bin"] = sampleContainer();
  files()["a/two.bin"] = sampleContainer();
  files()["b/two.bin"] = sampleContainer();
  files()["out/two05.m"] = "old";
  // Two piece names of one container are the same file beforehand. That alone must not refuse
  // a/two.bin, but b/two.bin, which comes to the same names later, must be refused.
  fake->platform.hardLinks["out/two06.m"] = "out/two05.m";
  commandLine.place = {PiecePlace::Kind::kInFolder, "out"};
  commandLine.dryRun = true;
  choose({5, 6});
  const auto before = files();

  EXPECT_EQ(cut("a/one.bin").status, Status::kCut);
  // Nothing has been written, so the first container's pieces have to be remembered without their
  // files. The reason gives the whole row of twelve names although only 5 and 6 are chosen.
  EXPECT_EQ(cut("b/one.bin").reason,
            "its pieces out/one01.m … out/one12.m were cut from a/one.bin earlier in this run");
  EXPECT_EQ(cut("a/two.bin").status, Status::kCut);
  EXPECT_EQ(cut("b/two.bin").reason,
            "its pieces out/two01.m … out/two12.m were cut from a/two.bin earlier in this run");
  EXPECT_EQ(files(), before);
}

TEST_F(CutTest, TwoSpellingsOfOneNameAreOneFile) {
  files()["one.bin"] = sampleContainer();
  files()["ONE.bin"] = containerWith(kSampleEntries, 0x300);
  for (int k = 1; k <= kPieceCount; ++k) {
    // Makes ONE01.m lead to the file one01.m, and so on for all twelve, as on a file system that
    // ignores case. The containers themselves stay two separate files.
    fake->platform.spellings[pieceName("ONE", k)] = pieceName("one", k);
  }
  commandLine.place = {PiecePlace::Kind::kBeside, ""};

  ASSERT_EQ(cut("one.bin").status, Status::kCut);
  const auto afterFirst = files();
  const CutOutcome second = cut("ONE.bin");

  EXPECT_EQ(second.status, Status::kRefused);
  EXPECT_EQ(second.reason,
            "its pieces ONE01.m … ONE12.m were cut from one.bin earlier in this run");
  EXPECT_EQ(files(), afterFirst);
}

TEST_F(CutTest, AKeptPieceCountsAsCutInThisRunAndARefusedContainersDoNot) {
  const std::string container = sampleContainer();
  files()["x.bin"] = container;
  files()["x01.m"] = container.substr(0x30, 0x10);
  files()["y.bin"] = containerWith(kSampleEntries, 20);
  commandLine.keepSame = true;
  choose({1});

  // Nothing is written for x01.m, yet the run must still remember it as cut from x.bin.
  ASSERT_EQ(cut("x.bin").pieces.at(0).fate, Fate::kKeptSame);
  EXPECT_EQ(cut("y.bin").status, Status::kRefused);
  // A link at a piece name is usually just replaced. This one leads to a file that belongs to
  // x.bin's cut, so z.bin is refused.
  fake->platform.links["z01.m"] = "x01.m";
  files()["z.bin"] = container;
  EXPECT_EQ(cut("z.bin").reason,
            "its pieces z01.m … z12.m were cut from x.bin earlier in this run");
}

// Many containers in one run, so that the files written are remembered in
// a table that grows many times over (3600 pieces): every one of them is
// still known afterwards. Each piece file is asked after alone (-p K), so
// that one file lost as the table grew shows. A second container of the
// same name in another folder has the same piece files; every other one
// reaches them by another spelling, as on a file system that does not
// tell case apart, so that they are the same files by identity alone. A
// container with pieces of its own is still cut.
TEST_F(CutTest, EveryFileOfAManyContainerRunIsKnownAfterItsTableHasGrown) {
  constexpr int kContainers = 300;
  const std::string container = sampleContainer();
  commandLine.place = {PiecePlace::Kind::kInFolder, "out"};
  const auto baseOf = [](int number) {
    std::string digits = std::to_string(number);
    // Pads to three digits, so 7 gives c007 and 300 gives c300. A number above 999 would wrap the
    // count of zeros and make the string constructor throw.
    return "c" + std::string(3 - digits.size(), '0') + digits;
  };
  for (int number = 0; number < kContainers; ++number) {
    files()["in/" + baseOf(number) + ".bin"] = container;
    ASSERT_EQ(cut("in/" + baseOf(number) + ".bin").status, Status::kCut) << number;
  }
  const auto afterAll = files();

  for (int number = 0; number < kContainers; ++number) {
    std::string base = baseOf(number);
    // Odd numbers take the spelling detour: out/C00701.m is made to lead to out/c00701.m, while
    // even numbers repeat the very same names.
    if (number % 2 == 1) {
      base.front() = 'C';
      for (int k = 1; k <= kPieceCount; ++k) {
        fake->platform.spellings["out/" + pieceName(base, k)] =
            "out/" + pieceName(baseOf(number), k);
      }
    }
    files()["again/" + base + ".bin"] = container;
    for (int k = 1; k <= kPieceCount; ++k) {
      choose({k});
      const CutOutcome again = cut("again/" + base + ".bin");
      ASSERT_EQ(again.status, Status::kRefused) << base << " piece " << k;
      // The pieces are named as the second container spells them, but the container they came from
      // is named by its own path, in small letters.
      ASSERT_EQ(again.reason, "its pieces out/" + pieceName(base, 1) + " … out/" +
                                  pieceName(base, kPieceCount) + " were cut from in/" +
                                  baseOf(number) + ".bin earlier in this run")
          << base << " piece " << k;
    }
    // Removed again so that the files can be compared with the snapshot taken before this loop.
    files().erase("again/" + base + ".bin");
  }
  // The loop ended with piece 12 alone chosen, and the last cut needs all twelve.
  commandLine.chosen.fill(true);
  EXPECT_EQ(files(), afterAll);

  files()["in/" + baseOf(kContainers) + ".bin"] = container;
  EXPECT_EQ(cut("in/" + baseOf(kContainers) + ".bin").status, Status::kCut);
  expectPiecesOf(container, kSampleEntries, "out/" + baseOf(kContainers));
}

}  // namespace
}  // namespace dolmer
