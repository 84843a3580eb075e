#include "dolmer/extraction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "container.h"
#include "dolmer/piece_file.h"
#include "fake_platform.h"
#include "listed_arguments.h"
#include "sample_container.h"

namespace dolmer {
namespace {

using testing::containerWith;
using testing::FakeStep;
using testing::FakeSystem;
using testing::kPieceCount;
using testing::kSampleEntries;
using testing::kSampleSize;
using testing::OffsetTable;
using testing::pieceName;
using testing::sampleReport;
using testing::sampleReportLines;

// The first entries as given, every later one `rest`.
OffsetTable tableOf(const std::vector<std::uint32_t>& first, std::uint32_t rest) {
  OffsetTable entries{};
  entries.fill(rest);
  std::copy(first.begin(), first.end(), entries.begin());
  return entries;
}

std::string sampleContainer() { return containerWith(kSampleEntries, kSampleSize); }

std::string pieceOf(const std::string& container, const OffsetTable& entries, int k) {
  return testing::piecesOf(container, entries, "", kPieceCount).at(pieceName("", k));
}

std::string samplePiece(const std::string& container, int k) {
  return pieceOf(container, kSampleEntries, k);
}

std::vector<std::string> lines(std::initializer_list<std::vector<std::string>> groups) {
  std::vector<std::string> all;
  for (const auto& group : groups) all.insert(all.end(), group.begin(), group.end());
  return all;
}

class ExtractionTest : public ::testing::Test {
 protected:
  int run(std::vector<std::string> containerNames) {
    containerNames.insert(containerNames.begin(), "dolmer");
    return runProgram(testing::ListedArguments(containerNames), fake->platform, fake->console);
  }

  [[nodiscard]] bool exists(const std::string& name) const {
    return fake->platform.files.contains(name);
  }
  [[nodiscard]] const std::string& file(const std::string& name) const {
    return fake->platform.files.at(name);
  }

  void expectPiecesWritten(const std::string& baseName, const std::string& container,
                           const OffsetTable& entries, int firstPiece, int lastPiece) {
    for (int k = firstPiece; k <= lastPiece; ++k) {
      const std::string name = pieceName(baseName, k);
      ASSERT_TRUE(exists(name)) << name;
      EXPECT_EQ(file(name), pieceOf(container, entries, k)) << name;
    }
  }

  void expectSamplePiecesWritten(const std::string& baseName, const std::string& container,
                                 int firstPiece, int lastPiece) {
    expectPiecesWritten(baseName, container, kSampleEntries, firstPiece, lastPiece);
  }

  // Whatever happened, nothing may stay open or allocated after a run.
  void TearDown() override {
    EXPECT_EQ(fake->platform.openHandles(), 0);
    EXPECT_EQ(fake->platform.liveBuffers(), 0);
  }

  void startAfresh() {
    TearDown();
    fake = std::make_unique<FakeSystem>();
  }

  std::unique_ptr<FakeSystem> fake = std::make_unique<FakeSystem>();
};

TEST_F(ExtractionTest, ExtractsAWellFormedContainer) {
  const std::string container = sampleContainer();
  fake->platform.files["sample.bin"] = container;

  EXPECT_EQ(run({"sample.bin"}), 0);

  EXPECT_EQ(fake->console.out, sampleReport());
  EXPECT_TRUE(fake->console.err.empty());
  expectSamplePiecesWritten("sample", container, 1, 12);
  EXPECT_EQ(file("sample.bin"), container);
  EXPECT_EQ(fake->platform.largestBuffer(), kSampleSize);
  EXPECT_EQ(fake->platform.writeCalls(), 12u);
  EXPECT_EQ(fake->console.flushes, 1);
}

TEST_F(ExtractionTest, KeepsTheBindingOrderOfSteps) {
  fake->platform.files["s.bin"] = sampleContainer();
  run({"s.bin"});
  const std::vector<std::string> firstSteps = {
      "stat s.bin",
      "open s.bin",
      "size s.bin",
      "allocate 512",
      "read s.bin",
      "close s.bin",
      "print " + sampleReport()[0],
      "create s01.m",
      "write s01.m 16",
      "close s01.m",
      "print " + sampleReport()[1],
      "create s02.m",
      "write s02.m 24",
      "close s02.m",
  };
  ASSERT_GE(fake->events.size(), firstSteps.size());
  EXPECT_EQ(std::vector<std::string>(
                fake->events.begin(),
                fake->events.begin() + static_cast<std::ptrdiff_t>(firstSteps.size())),
            firstSteps);
  EXPECT_EQ(fake->events.back(), "release");
}

TEST_F(ExtractionTest, NoContainerNamesPrintsNothing) {
  EXPECT_EQ(run({}), 0);
  EXPECT_TRUE(fake->console.out.empty());
  EXPECT_TRUE(fake->console.err.empty());
}

TEST_F(ExtractionTest, EmptyArgumentListGoesToTheLastResortHandler) {
  const std::vector<std::string> noArguments;
  EXPECT_EQ(runProgram(testing::ListedArguments(noArguments), fake->platform, fake->console), 1);
  EXPECT_TRUE(fake->console.out.empty());
  EXPECT_EQ(fake->console.err, std::vector<std::string>{"Error: ArrayBoundsError dolmer(7)"});
  // Standard output is flushed before the line, and once more at the end.
  EXPECT_EQ(fake->console.flushesBeforeError, 1);
  EXPECT_EQ(fake->console.flushes, 2);
}

TEST_F(ExtractionTest, SizeGateTurnsAwayFilesOfTheTableSizeOrLess) {
  for (std::size_t size : {0, 1, 47, 48}) {
    fake->platform.files["s" + std::to_string(size)] = std::string(size, '\0');
  }
  EXPECT_EQ(run({"s0", "s1", "s47", "s48"}), 0);
  EXPECT_EQ(fake->console.out, std::vector<std::string>(4, "length too short!"));
  for (const auto& event : fake->events)
    EXPECT_EQ(event.rfind("open ", 0), std::string::npos) << event;
}

TEST_F(ExtractionTest, SmallestContainerPassesTheGate) {
  fake->platform.files["c.bin"] = containerWith(tableOf({}, 48), 49);
  EXPECT_EQ(run({"c.bin"}), 0);
  const std::vector<std::string> expected =
      lines({std::vector<std::string>(11, "cur : 00030 next : 00030 - length : 0000"),
             {"cur : 00030 next : 00031 - length : 0001"}});
  EXPECT_EQ(fake->console.out, expected);
  for (int k = 1; k <= 11; ++k) EXPECT_EQ(file(pieceName("c", k)), "");
  EXPECT_EQ(file("c12.m"), file("c.bin").substr(48));
  EXPECT_EQ(fake->platform.writeCalls(), 1u);
}

TEST_F(ExtractionTest, MissingFileCostsOneLineAndTheNextIsProcessed) {
  fake->platform.files["b.bin"] = sampleContainer();
  EXPECT_EQ(run({"missing.bin", "", "b.bin"}), 0);
  EXPECT_EQ(
      fake->console.out,
      lines({{"catch missing.bin: No such file or directory", "catch : No such file or directory"},
             sampleReport()}));
}

TEST_F(ExtractionTest, FailureInTheMiddleThenAGoodContainer) {
  // Entries 0 to 4 rise inside a.bin, entries 5 to 11 equal its size.
  const OffsetTable entries = tableOf({kSampleEntries.begin(), kSampleEntries.begin() + 5},
                                      static_cast<std::uint32_t>(kSampleSize));
  const std::string a = containerWith(entries, kSampleSize);
  const std::string b = sampleContainer();
  fake->platform.files["a.bin"] = a;
  fake->platform.files["b.bin"] = b;
  fake->platform.files["a07.m"] = "from an earlier run";

  EXPECT_EQ(run({"a.bin", "b.bin"}), 0);

  EXPECT_EQ(fake->console.out, lines({sampleReportLines(4),
                                      {"cur : 000a0 next : 00200 - length : 0160",
                                       "cur : 00200 next : 00200 - length : 0000",
                                       "catch ArrayBoundsError dolmer(36)"},
                                      sampleReport()}));
  expectPiecesWritten("a", a, entries, 1, 5);
  EXPECT_EQ(file("a06.m"), "");
  EXPECT_EQ(file("a07.m"), "from an earlier run");
  EXPECT_FALSE(exists("a08.m"));
  expectSamplePiecesWritten("b", b, 1, 12);
}

TEST_F(ExtractionTest, RefusedPieceFileEndsTheContainer) {
  for (int k : {1, 5, 12}) {
    SCOPED_TRACE("piece " + std::to_string(k));
    startAfresh();
    const std::string container = sampleContainer();
    fake->platform.files["x.bin"] = container;
    fake->platform.files["y.bin"] = container;
    const std::string refused = pieceName("x", k);
    fake->platform.failAt(FakeStep::kCreate, refused, FailureKind::kRefused);

    EXPECT_EQ(run({"x.bin", "y.bin"}), 0);

    EXPECT_EQ(fake->console.out, lines({sampleReportLines(static_cast<std::size_t>(k)),
                                        {"catch Cannot open or create file '" + refused + "'"},
                                        sampleReport()}));
    expectSamplePiecesWritten("x", container, 1, k - 1);
    EXPECT_FALSE(exists(refused));
    if (k < 12) {
      EXPECT_FALSE(exists(pieceName("x", k + 1)));
    }
    expectSamplePiecesWritten("y", container, 1, 12);
  }
}

// A piece name that leads to the container itself, by a symbolic link, a
// hard link or a path that names the same file, fails as a piece file that
// cannot be created, and the container keeps every byte. A piece name that
// leads to another file is written as any piece is.
TEST_F(ExtractionTest, PieceNameThatIsTheContainerEndsTheContainerAndKeepsIt) {
  struct Case {
    const char* what;
    std::string container;
    std::string baseName;
    int piece;
    std::map<std::string, std::string> links;
    std::map<std::string, std::string> hardLinks;
  };
  const std::vector<Case> cases = {
      {"hard link", "x.bin", "x", 2, {}, {{"x02.m", "x.bin"}}},
      {"symbolic link", "x.bin", "x", 5, {{"x05.m", "x.bin"}}, {}},
      {"two symbolic links in a row", "x.bin", "x", 12, {{"x12.m", "l"}, {"l", "x.bin"}}, {}},
      {"symbolic link to a hard link", "x.bin", "x", 1, {{"x01.m", "h"}}, {{"h", "x.bin"}}},
      {"empty base name", "./05.m", "", 5, {}, {{"05.m", "./05.m"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startAfresh();
    const std::string container = sampleContainer();
    fake->platform.files[c.container] = container;
    fake->platform.files["y.bin"] = container;
    fake->platform.links = c.links;
    fake->platform.hardLinks = c.hardLinks;
    const std::string& baseName = c.baseName;
    const std::string refused = pieceName(baseName, c.piece);

    EXPECT_EQ(run({c.container, "y.bin"}), 0);

    EXPECT_EQ(fake->console.out, lines({sampleReportLines(static_cast<std::size_t>(c.piece)),
                                        {"catch Cannot open or create file '" + refused + "'"},
                                        sampleReport()}));
    EXPECT_EQ(file(c.container), container);
    expectSamplePiecesWritten(baseName, container, 1, c.piece - 1);
    expectSamplePiecesWritten("y", container, 1, 12);
    const auto created = std::find(fake->events.begin(), fake->events.end(), "create " + refused);
    ASSERT_NE(created, fake->events.end());
    EXPECT_EQ(*std::prev(created),
              "print " + sampleReport().at(static_cast<std::size_t>(c.piece) - 1));
    // Nothing is written or closed: the turn ends at once.
    EXPECT_EQ(*std::next(created), "release");
  }
}

TEST_F(ExtractionTest, PieceNameThatLeadsToAnotherFileIsWrittenThere) {
  const std::string container = sampleContainer();
  fake->platform.files["x.bin"] = container;
  fake->platform.files["other"] = "older bytes";
  fake->platform.links["x03.m"] = "other";

  EXPECT_EQ(run({"x.bin"}), 0);

  EXPECT_EQ(fake->console.out, sampleReport());
  EXPECT_EQ(file("other"), samplePiece(container, 3));
  EXPECT_EQ(file("x.bin"), container);
}

TEST_F(ExtractionTest, FullDiskKeepsWhatWasWrittenAndGoesOn) {
  const std::string container = sampleContainer();
  fake->platform.files["x.bin"] = container;
  fake->platform.files["empty.bin"] = "";
  // Room for pieces 1 and 2 (0x10 + 0x18 bytes) and 5 bytes of piece 3.
  fake->platform.diskSpace = 0x10 + 0x18 + 5;
  fake->platform.writeLimitPerCall = 4;

  EXPECT_EQ(run({"x.bin", "empty.bin"}), 0);

  EXPECT_EQ(fake->console.out, lines({sampleReportLines(3),
                                      {"catch unable to write to stream", "length too short!"}}));
  expectSamplePiecesWritten("x", container, 1, 2);
  EXPECT_EQ(file("x03.m"), samplePiece(container, 3).substr(0, 5));
  EXPECT_FALSE(exists("x04.m"));
}

TEST_F(ExtractionTest, RefusedBufferPrintsAnEmptyCatchLine) {
  fake->platform.files["x.bin"] = sampleContainer();
  fake->platform.refuseAllocation = true;
  EXPECT_EQ(run({"x.bin", "missing"}), 0);
  EXPECT_EQ(fake->console.out,
            (std::vector<std::string>{"catch ", "catch missing: No such file or directory"}));
  EXPECT_EQ(fake->platform.files.size(), 1u);
}

struct ReadFaultCase {
  const char* name;
  std::uint64_t openSize;  // the size the open file reports
  bool failingClose;
  const char* catchLine;
};

TEST_F(ExtractionTest, ReadFaultsAreFileFailuresAndTheFileIsClosed) {
  const std::vector<ReadFaultCase> cases = {
      {"file shrank after its size was taken", kSampleSize + 1, false,
       "catch x.bin: file shrank while being read"},
      {"4 GiB", std::uint64_t{1} << 32, false, "catch x.bin: File too large"},
      {"far beyond 4 GiB", std::uint64_t{1} << 40, false, "catch x.bin: File too large"},
      {"close reports an error", kSampleSize, true, "catch x.bin: Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startAfresh();
    fake->platform.files["x.bin"] = sampleContainer();
    fake->platform.openSize["x.bin"] = c.openSize;
    if (c.failingClose) fake->platform.failAt(FakeStep::kClose, "x.bin", FailureKind::kOther);

    EXPECT_EQ(run({"x.bin"}), 0);

    EXPECT_EQ(fake->console.out, std::vector<std::string>{c.catchLine});
    EXPECT_EQ(fake->platform.files.size(), 1u) << "no piece file may be created";
    EXPECT_LE(fake->platform.largestBuffer(), kSampleSize + 1);
  }
}

struct SystemFaultCase {
  const char* name;
  FakeStep step;
  testing::FakeFault fault;
  const char* catchLine;
};

// Whatever step of reading the container the system fails, the line names
// the container as dolmer was given it, with the system's own words.
TEST_F(ExtractionTest, SystemFaultsOfTheContainerAreWordedWithItsName) {
  const std::vector<SystemFaultCase> cases = {
      {"size query",
       FakeStep::kSizeQuery,
       {FailureKind::kRefused},
       "catch x.bin: Permission denied"},
      {"open, in the system's own words",
       FakeStep::kOpen,
       {FailureKind::kInUse, "The process cannot access the file"},
       "catch x.bin: The process cannot access the file"},
      {"read", FakeStep::kRead, {FailureKind::kOther}, "catch x.bin: Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startAfresh();
    fake->platform.files["x.bin"] = sampleContainer();
    fake->platform.failAt(c.step, "x.bin", c.fault);

    EXPECT_EQ(run({"x.bin", "missing"}), 0);

    EXPECT_EQ(fake->console.out,
              (std::vector<std::string>{c.catchLine, "catch missing: No such file or directory"}));
    EXPECT_EQ(fake->platform.files.size(), 1u) << "no piece file may be created";
    EXPECT_EQ(fake->platform.openHandles(), 0);
  }
}

// A block write the system refuses, whatever its reason, is the failed
// block write; what the piece files got before it stays.
TEST_F(ExtractionTest, ARefusedBlockWriteIsTheFailedWrite) {
  for (const FailureKind kind :
       {FailureKind::kRefused, FailureKind::kOther, FailureKind::kNoSpace}) {
    SCOPED_TRACE(static_cast<int>(kind));
    startAfresh();
    const std::string container = sampleContainer();
    fake->platform.files["x.bin"] = container;
    fake->platform.failAt(FakeStep::kWrite, "x03.m", kind);

    EXPECT_EQ(run({"x.bin"}), 0);

    EXPECT_EQ(fake->console.out,
              lines({sampleReportLines(3), {"catch unable to write to stream"}}));
    expectSamplePiecesWritten("x", container, 1, 2);
    EXPECT_EQ(file("x03.m"), "");
    EXPECT_FALSE(exists("x04.m"));
    EXPECT_EQ(fake->platform.openHandles(), 0);
  }
}

TEST_F(ExtractionTest, LargestContainerSizeStillTakesABuffer) {
  fake->platform.files["x.bin"] = sampleContainer();
  fake->platform.openSize["x.bin"] = 0xffffffff;
  fake->platform.refuseAllocation = true;  // the fake cannot hold 4 GiB
  run({"x.bin"});
  EXPECT_EQ(fake->console.out, std::vector<std::string>{"catch "});
  EXPECT_NE(std::find(fake->events.begin(), fake->events.end(), "allocate 4294967295"),
            fake->events.end());
}

TEST_F(ExtractionTest, ContainerDeliveredInManyReadsIsWhole) {
  const std::string container = sampleContainer();
  fake->platform.files["x.bin"] = container;
  fake->platform.readLimitPerCall = 7;
  EXPECT_EQ(run({"x.bin"}), 0);
  EXPECT_EQ(fake->console.out, sampleReport());
  expectSamplePiecesWritten("x", container, 1, 12);
}

struct ShrunkCase {
  std::size_t length;
  unsigned check;
  int piecesWritten;
};

// The file shrank below the table size between the size query and the read:
// the bytes of the table are checked one by one as they are decoded.
TEST_F(ExtractionTest, ContainerCutInsideTheTable) {
  const std::vector<ShrunkCase> cases = {
      {0, 23, 0}, {1, 23, 0},  {2, 23, 0},  {3, 22, 0},  {4, 30, 0},   {6, 30, 0},   {7, 29, 0},
      {8, 30, 1}, {11, 29, 1}, {20, 30, 4}, {43, 29, 9}, {44, 30, 10}, {47, 29, 10},
  };
  // Entry k is k, so piece k is the one byte before offset k.
  OffsetTable entries{};
  for (std::uint32_t k = 0; k < 12; ++k) entries[k] = k;
  const std::string table = containerWith(entries, 48);
  for (const auto& c : cases) {
    SCOPED_TRACE("cut at " + std::to_string(c.length));
    startAfresh();
    const std::string container = table.substr(0, c.length);
    fake->platform.files["t.bin"] = container;
    fake->platform.recordedSize["t.bin"] = 4096;

    EXPECT_EQ(run({"t.bin"}), 0);

    ASSERT_EQ(fake->console.out.size(), static_cast<std::size_t>(c.piecesWritten) + 1);
    EXPECT_EQ(fake->console.out.back(),
              "catch ArrayBoundsError dolmer(" + std::to_string(c.check) + ")");
    for (int k = 1; k <= c.piecesWritten; ++k) {
      const std::string name = pieceName("t", k);
      EXPECT_EQ(file(name), container.substr(static_cast<std::size_t>(k) - 1, 1)) << name;
    }
    EXPECT_FALSE(exists(pieceName("t", c.piecesWritten + 1)));
  }
}

TEST_F(ExtractionTest, ContainerThatShrankKeepingItsTableUsesItsNewSize) {
  const std::string container = sampleContainer().substr(0, 0x1d0);
  fake->platform.files["x.bin"] = container;
  fake->platform.recordedSize["x.bin"] = kSampleSize;
  run({"x.bin"});
  EXPECT_EQ(fake->console.out.back(), "cur : 001c0 next : 001d0 - length : 0010");
  EXPECT_EQ(file("x12.m"), container.substr(0x1c0));
}

TEST_F(ExtractionTest, DirectoryArgument) {
  fake->platform.directories["big"] = 4096;
  fake->platform.directories["small"] = 40;
  EXPECT_EQ(run({"big", "small"}), 0);
  EXPECT_EQ(fake->console.out,
            (std::vector<std::string>{"catch big: Is a directory", "length too short!"}));
}

struct BadPieceCase {
  const char* name;
  std::vector<std::uint32_t> entries;
  std::vector<std::string> report;
  int failingPiece;
};

// Pieces whose start check fails or whose span leaves the container: the
// report line comes first, the piece file is created and stays empty, and
// nothing after it happens.
TEST_F(ExtractionTest, PiecesOutsideTheContainerAreRefused) {
  const std::vector<BadPieceCase> cases = {
      {"start with the top bit set",
       {0x80000000, 0x40},
       {"cur : ffffffff80000000 next : 00040 - length : 80000040"},
       1},
      {"start of all ones",
       {0xffffffff, 0x10},
       {"cur : ffffffffffffffff next : 00010 - length : 0011"},
       1},
      {"end beyond the container",
       {0x30, 0x40, 0x300},
       {sampleReport()[0], "cur : 00040 next : 00300 - length : 02c0"},
       2},
      {"end below the start",
       {0x30, 0x100, 0x80},
       {"cur : 00030 next : 00100 - length : 00d0",
        "cur : 00100 next : 00080 - length : ffffffffffffff80"},
       2},
      {"empty last piece",
       {0x30, 0x40, 0x58, 0x80, 0xa0, 0xc0, 0xe0, 0x100, 0x120, 0x140, 0x180, 0x200},
       lines({sampleReportLines(10),
              {"cur : 00180 next : 00200 - length : 0080",
               "cur : 00200 next : 00200 - length : 0000"}}),
       12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startAfresh();
    const std::string container = containerWith(tableOf(c.entries, 0x1f0), kSampleSize);
    fake->platform.files["p.bin"] = container;
    fake->platform.files["p12.m"] = "kept unless piece 12 is reached";

    EXPECT_EQ(run({"p.bin"}), 0);

    std::vector<std::string> expected = c.report;
    expected.emplace_back("catch ArrayBoundsError dolmer(36)");
    EXPECT_EQ(fake->console.out, expected);
    EXPECT_EQ(file(pieceName("p", c.failingPiece)), "");
    if (c.failingPiece < 12) {
      EXPECT_EQ(file("p12.m"), "kept unless piece 12 is reached");
    }
  }
}

TEST_F(ExtractionTest, EmptyPieceInsideTheContainerIsWrittenEmpty) {
  OffsetTable entries = kSampleEntries;
  entries[5] = entries[4];
  fake->platform.files["e.bin"] = containerWith(entries, kSampleSize);
  run({"e.bin"});
  ASSERT_EQ(fake->console.out.size(), 12u);
  EXPECT_EQ(fake->console.out[4], "cur : 000a0 next : 000a0 - length : 0000");
  EXPECT_EQ(file("e05.m"), "");
  EXPECT_EQ(fake->platform.writeCalls(), 11u);
}

TEST_F(ExtractionTest, SameBaseNameAndSameContainerTwice) {
  const std::string first = sampleContainer();
  std::string second = first;
  second.back() = 'Z';
  fake->platform.files["x.one"] = first;
  fake->platform.files["x.two"] = second;
  EXPECT_EQ(run({"x.one", "x.two", "x.two"}), 0);
  EXPECT_EQ(fake->console.out, lines({sampleReport(), sampleReport(), sampleReport()}));
  EXPECT_EQ(file("x12.m"), samplePiece(second, 12));
}

TEST_F(ExtractionTest, PercentInANameIsPrintedAsItStands) {
  EXPECT_EQ(run({"50%s%n.bin"}), 0);
  EXPECT_EQ(fake->console.out,
            std::vector<std::string>{"catch 50%s%n.bin: No such file or directory"});
}

}  // namespace
}  // namespace dolmer
