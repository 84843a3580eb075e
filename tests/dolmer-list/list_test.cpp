// dolmer-list over the fake platform: its listing agrees with what dolmer
// does with the same bytes, it writes nothing, and every fault of the
// container or of a piece file is told as it should be.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "container.h"
#include "core/display_width.h"
#include "core/failures.h"
#include "core/program_frame.h"
#include "dolmer-list/comparison.h"
#include "dolmer-list/list_output.h"
#include "dolmer-list/list_program.h"
#include "dolmer-list/listing.h"
#include "dolmer/extraction.h"
#include "failure_message.h"
#include "fake_platform.h"
#include "listed_arguments.h"

namespace dolmer {
namespace {

using testing::containerWith;
using testing::evenlySpaced;
using testing::FakeStep;
using testing::FakeSystem;

constexpr const char* kName = "c.bin";

// dolmer's report line for a piece that it reaches, from the tests' own
// template; none for one it never reaches.
std::optional<std::string> reportLineFor(const PieceListing& piece) {
  if (piece.fate == PieceFate::kNotReached) return std::nullopt;
  return testing::reportLineOf(piece.bounds.start, piece.bounds.end);
}

struct AgreementCase {
  const char* name;
  testing::OffsetTable entries;
  std::size_t size;
};

// The lines dolmer prints and the files it leaves, against the listing.
void expectListingAgreesWithDolmer(const AgreementCase& c) {
  SCOPED_TRACE(c.name);
  FakeSystem looked;
  looked.platform.files[kName] = containerWith(c.entries, c.size);
  FakeSystem cut;
  cut.platform.files = looked.platform.files;
  const std::vector<std::string> arguments = {"dolmer", kName};
  ASSERT_EQ(runProgram(testing::ListedArguments(arguments), cut.platform, cut.console), 0);

  const ContainerListing listing = listContainer(looked.platform, kName);
  std::vector<std::string> predicted;
  if (listing.status == ListingStatus::kTooShort) predicted.emplace_back("length too short!");
  for (const PieceListing& piece : listing.pieces) {
    if (const auto report = reportLineFor(piece)) predicted.push_back(*report);
  }
  if (listing.catchText) predicted.push_back("catch " + *listing.catchText);
  EXPECT_EQ(predicted, cut.console.out);

  for (const PieceListing& piece : listing.pieces) {
    const auto file = cut.platform.files.find(piece.file);
    if (piece.fate == PieceFate::kNotReached) {
      EXPECT_EQ(file, cut.platform.files.end()) << piece.file;
      continue;
    }
    ASSERT_NE(file, cut.platform.files.end()) << piece.file;
    const std::string& bytes = looked.platform.files[kName];
    EXPECT_EQ(file->second, bytes.substr(piece.start(), piece.bytesWritten())) << piece.file;
  }
  EXPECT_EQ(looked.platform.files.size(), 1U) << "the listing created a file";
  EXPECT_EQ(looked.platform.openHandles(), 0);
}

TEST(ListingTest, AgreesWithDolmerOnTheSameBytes) {
  testing::OffsetTable falling = evenlySpaced(48, 16);
  falling[5] = 40;
  testing::OffsetTable beyond = evenlySpaced(48, 16);
  beyond[3] = 5000;
  testing::OffsetTable topBit = evenlySpaced(48, 16);
  topBit[7] = 0x80000010;
  const std::vector<AgreementCase> cases = {
      {"canonical", evenlySpaced(48, 16), 400},
      {"gap after the table", evenlySpaced(64, 16), 400},
      {"piece 1 over the table", evenlySpaced(8, 16), 400},
      {"an entry falls", falling, 400},
      {"an entry beyond the end", beyond, 400},
      {"an entry with its top bit set", topBit, 400},
      {"piece 12 empty", evenlySpaced(48, 16), 48 + 11 * 16},
      {"too short", evenlySpaced(48, 16), 48},
      {"one byte past the table", evenlySpaced(48, 0), 49},
  };
  for (const AgreementCase& c : cases) expectListingAgreesWithDolmer(c);
}

TEST(ListingTest, CanonicalOnlyWhenPackingGivesTheBytesBack) {
  struct Case {
    const char* name;
    testing::OffsetTable entries;
    std::size_t size;
    bool canonical;
    RoundTrip roundTrip;
  };
  testing::OffsetTable falling = evenlySpaced(48, 16);
  falling[5] = 40;
  const std::vector<Case> cases = {
      {"canonical", evenlySpaced(48, 16), 400, true, RoundTrip::kExact},
      {"gap after the table", evenlySpaced(64, 16), 400, false, RoundTrip::kPieces},
      {"piece 1 over the table", evenlySpaced(8, 16), 400, false, RoundTrip::kPieces},
      {"an entry falls: dolmer refuses the piece", falling, 400, false, RoundTrip::kNone},
      {"piece 12 empty: refused", evenlySpaced(48, 16), 48 + 11 * 16, false, RoundTrip::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.platform.files[kName] = containerWith(c.entries, c.size);
    const ContainerListing listing = listContainer(system.platform, kName);
    EXPECT_EQ(listing.canonical, c.canonical);
    EXPECT_EQ(listing.roundTrip, c.roundTrip);
  }
}

struct FaultCase {
  const char* name;
  void (*arrange)(testing::FakePlatform&);
  ListingStatus status;
  std::optional<std::string> catchText;
  std::optional<std::uint64_t> size;
};

TEST(ListingTest, EachContainerFaultIsDolmersCatchLine) {
  const std::string bytes = containerWith(evenlySpaced(48, 16), 400);
  const std::vector<FaultCase> cases = {
      {"missing", [](testing::FakePlatform& p) { p.files.erase(kName); }, ListingStatus::kError,
       std::string(kName) + ": " + testing::kMissingText, std::nullopt},
      {"unreadable",
       [](testing::FakePlatform& p) { p.failAt(FakeStep::kRead, kName, FailureKind::kOther); },
       ListingStatus::kError, std::string(kName) + ": " + testing::kCloseText, 400},
      {"close fails",
       [](testing::FakePlatform& p) { p.failAt(FakeStep::kClose, kName, FailureKind::kOther); },
       ListingStatus::kError, std::string(kName) + ": " + testing::kCloseText, 400},
      {"shrinks while read",
       [](testing::FakePlatform& p) {
         p.files[kName].resize(30);
         p.openSize[kName] = 400;
         p.recordedSize[kName] = 400;
       },
       ListingStatus::kError, std::string(kName) + ": file shrank while being read", 400},
      {"4 GiB", [](testing::FakePlatform& p) { p.openSize[kName] = std::uint64_t{1} << 32; },
       ListingStatus::kError, std::string(kName) + ": " + testing::kTooLargeText,
       std::uint64_t{1} << 32},
      {"a folder",
       [](testing::FakePlatform& p) {
         p.files.erase(kName);
         p.directories[kName] = 4096;
       },
       ListingStatus::kError, std::string(kName) + ": " + testing::kDirectoryText, 4096},
      {"short by its directory entry", [](testing::FakePlatform& p) { p.recordedSize[kName] = 48; },
       ListingStatus::kTooShort, std::nullopt, 48},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.platform.files[kName] = bytes;
    c.arrange(system.platform);
    FakeSystem cut;
    cut.platform.files = system.platform.files;
    cut.platform.directories = system.platform.directories;
    cut.platform.copyFaultsFrom(system.platform);
    cut.platform.openSize = system.platform.openSize;
    cut.platform.recordedSize = system.platform.recordedSize;
    const std::vector<std::string> arguments = {"dolmer", kName};
    static_cast<void>(runProgram(testing::ListedArguments(arguments), cut.platform, cut.console));

    const ContainerListing listing = listContainer(system.platform, kName);
    EXPECT_EQ(listing.status, c.status);
    EXPECT_EQ(listing.catchText, c.catchText);
    EXPECT_EQ(listing.size, c.size);
    if (c.catchText) {
      ASSERT_FALSE(cut.console.out.empty());
      EXPECT_EQ(cut.console.out.back(), "catch " + *c.catchText) << "dolmer prints otherwise";
    }
    EXPECT_TRUE(listing.pieces.empty() || c.status != ListingStatus::kError);
    EXPECT_EQ(system.platform.openHandles(), 0);
  }
}

// The listing that keeps the container open for a comparison lists it as
// the one that closes it, and hands the open container out only where
// there are pieces to compare; released, it leaves no handle.
TEST(ListingTest, KeepsTheContainerOpenOnlyWhereThereArePiecesToCompare) {
  struct KeepCase {
    const char* name;
    void (*arrange)(testing::FakePlatform&);
    bool kept;
  };
  const std::vector<KeepCase> cases = {
      {"whole", [](testing::FakePlatform&) {}, true},
      {"a refused piece",
       [](testing::FakePlatform& p) {
         testing::OffsetTable beyond = evenlySpaced(48, 16);
         beyond[3] = 5000;
         p.files[kName] = containerWith(beyond, 400);
       },
       true},
      {"a piece file that cannot be created",
       [](testing::FakePlatform& p) {
         p.failAt(FakeStep::kCreate, "c03.m", FailureKind::kRefused);
       },
       true},
      {"opened cut inside the entry of piece 5",
       [](testing::FakePlatform& p) { p.openSize[kName] = 20; }, true},
      {"opened cut inside its first entry", [](testing::FakePlatform& p) { p.openSize[kName] = 2; },
       false},
      {"too short", [](testing::FakePlatform& p) { p.files[kName].resize(48); }, false},
      {"missing", [](testing::FakePlatform& p) { p.files.erase(kName); }, false},
      {"unreadable",
       [](testing::FakePlatform& p) { p.failAt(FakeStep::kRead, kName, FailureKind::kOther); },
       false},
  };
  for (const KeepCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem closed;
    closed.platform.files[kName] = containerWith(evenlySpaced(48, 16), 400);
    c.arrange(closed.platform);
    FakeSystem open;
    open.platform.files = closed.platform.files;
    c.arrange(open.platform);

    std::string closedLine;
    formJsonLine(closedLine, listContainer(closed.platform, kName), std::nullopt);
    KeptOpenListing kept = listKeepingOpen(open.platform, kName);
    std::string keptLine;
    formJsonLine(keptLine, kept.listing, std::nullopt);
    EXPECT_EQ(keptLine, closedLine);
    EXPECT_EQ(kept.container.has_value(), c.kept);
    EXPECT_EQ(open.platform.openHandles(), c.kept ? 1 : 0);
    kept.container.reset();
    EXPECT_EQ(open.platform.openHandles(), 0);
    EXPECT_EQ(closed.platform.openHandles(), 0);
  }
}

// --- The opens of the piece files.

struct OpenCase {
  const char* name;
  testing::OffsetTable entries;
  void (*arrange)(testing::FakePlatform&);
  ListingStatus status;
  // Each piece's fate, by its index from 1, and the reason of the one that
  // has one.
  std::vector<PieceFate> fates;
  std::string reason;
};

std::vector<PieceFate> fatesUpTo(int last, PieceFate at, PieceFate before = PieceFate::kWritten) {
  std::vector<PieceFate> fates(12, PieceFate::kNotReached);
  for (int piece = 1; piece < last; ++piece) fates[piece - 1] = before;
  fates[last - 1] = at;
  return fates;
}

TEST(ListingTest, EachPieceFileOpenIsDolmersInDolmersOrder) {
  testing::OffsetTable beyond = evenlySpaced(48, 16);
  beyond[3] = 5000;  // piece 3 ends past the end: refused
  std::vector<PieceFate> unknownThenWritten(12, PieceFate::kWritten);
  unknownThenWritten[4] = PieceFate::kUnknown;
  std::vector<PieceFate> unknownThenRefused = fatesUpTo(3, PieceFate::kRefused);
  unknownThenRefused[1] = PieceFate::kUnknown;
  const std::vector<OpenCase> cases = {
      {"a folder at piece 3", evenlySpaced(48, 16),
       [](testing::FakePlatform& p) { p.directories["c03.m"] = 4096; }, ListingStatus::kError,
       fatesUpTo(3, PieceFate::kOpenFails), testing::kDirectoryText},
      {"a creation refused at piece 1", evenlySpaced(48, 16),
       [](testing::FakePlatform& p) {
         p.failAt(FakeStep::kCreate, "c01.m", FailureKind::kRefused);
       },
       ListingStatus::kError, fatesUpTo(1, PieceFate::kOpenFails), testing::kDeniedText},
      {"the open comes before the start check", beyond,
       [](testing::FakePlatform& p) {
         p.failAt(FakeStep::kCreate, "c03.m", FailureKind::kRefused);
       },
       ListingStatus::kError, fatesUpTo(3, PieceFate::kOpenFails), testing::kDeniedText},
      {"a refused piece before a folder", beyond,
       [](testing::FakePlatform& p) { p.directories["c04.m"] = 4096; }, ListingStatus::kRefused,
       fatesUpTo(3, PieceFate::kRefused), ""},
      {"the container itself at piece 6", evenlySpaced(48, 16),
       [](testing::FakePlatform& p) { p.links["c06.m"] = kName; }, ListingStatus::kError,
       fatesUpTo(6, PieceFate::kOpenFails), "the container itself"},
      {"a FIFO at piece 5", evenlySpaced(48, 16),
       [](testing::FakePlatform& p) { p.others.insert("c05.m"); }, ListingStatus::kUnknown,
       unknownThenWritten, testing::kNotRegularText},
      {"a FIFO, then a refused piece", beyond,
       [](testing::FakePlatform& p) { p.others.insert("c02.m"); }, ListingStatus::kUnknown,
       unknownThenRefused, testing::kNotRegularText},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem looked;
    looked.platform.files[kName] = containerWith(c.entries, 400);
    c.arrange(looked.platform);

    const ContainerListing listing = listContainer(looked.platform, kName);

    EXPECT_EQ(listing.status, c.status);
    ASSERT_EQ(listing.pieces.size(), 12U);
    std::string reason;
    for (const PieceListing& piece : listing.pieces) {
      EXPECT_EQ(piece.fate, c.fates.at(static_cast<std::size_t>(piece.bounds.index - 1)))
          << piece.file;
      if (!piece.reason.empty()) reason = piece.reason;
    }
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(looked.platform.openHandles(), 0);
    if (c.status != ListingStatus::kError) continue;
    EXPECT_FALSE(listing.canonical);
    EXPECT_EQ(listing.roundTrip, RoundTrip::kNone);
    // The fake dolmer refuses the same creations; the container itself
    // is refused only by dolmer's own identity check.
    if (c.reason == "the container itself") continue;
    FakeSystem cut;
    cut.platform.files = looked.platform.files;
    cut.platform.directories = looked.platform.directories;
    cut.platform.copyFaultsFrom(looked.platform);
    const std::vector<std::string> arguments = {"dolmer", kName};
    static_cast<void>(runProgram(testing::ListedArguments(arguments), cut.platform, cut.console));
    std::vector<std::string> predicted;
    for (const PieceListing& piece : listing.pieces) {
      if (const auto report = reportLineFor(piece)) predicted.push_back(*report);
    }
    predicted.push_back("catch " + *listing.catchText);
    EXPECT_EQ(predicted, cut.console.out);
  }
}

TEST(ListingTest, NamesThatLeadToAnEarlierPiecesFileAreNoted) {
  FakeSystem system;
  system.platform.files[kName] = containerWith(evenlySpaced(48, 16), 400);
  system.platform.files["c04.m"] = "";
  system.platform.links["c07.m"] = "c04.m";
  system.platform.links["c09.m"] = "c04.m";
  const ContainerListing listing = listContainer(system.platform, kName);
  EXPECT_EQ(listing.status, ListingStatus::kOk);
  for (const PieceListing& piece : listing.pieces) {
    const bool later = piece.bounds.index == 7 || piece.bounds.index == 9;
    EXPECT_EQ(piece.sameFileAs, later ? std::optional<int>(4) : std::nullopt) << piece.file;
  }
}

// --- The comparison.

struct CompareCase {
  const char* name;
  void (*change)(testing::FakePlatform&);
  int piece;
  CompareResult result;
  std::optional<std::uint64_t> at;
};

std::vector<PieceComparison> compareAfterCut(FakeSystem& system,
                                             void (*change)(testing::FakePlatform&)) {
  const std::vector<std::string> arguments = {"dolmer", kName};
  EXPECT_EQ(runProgram(testing::ListedArguments(arguments), system.platform, system.console), 0);
  change(system.platform);
  KeptOpenListing kept = listKeepingOpen(system.platform, kName);
  return comparePieces(system.platform, kept.listing, kept.container.value());
}

TEST(ComparisonTest, TellsExactlyThePieceThatChangedAndWhere) {
  // Pieces of 16 bytes from 48; piece 3 is c03.m.
  const std::vector<CompareCase> cases = {
      {"unchanged", [](testing::FakePlatform&) {}, 0, CompareResult::kSame, std::nullopt},
      {"a changed byte", [](testing::FakePlatform& p) { p.files["c03.m"][5] ^= 1; }, 3,
       CompareResult::kDiffers, 5},
      {"grown", [](testing::FakePlatform& p) { p.files["c03.m"] += "x"; }, 3,
       CompareResult::kDiffers, 16},
      {"shrunk", [](testing::FakePlatform& p) { p.files["c03.m"].resize(9); }, 3,
       CompareResult::kDiffers, 9},
      {"emptied", [](testing::FakePlatform& p) { p.files["c03.m"].clear(); }, 3,
       CompareResult::kDiffers, 0},
      {"deleted", [](testing::FakePlatform& p) { p.files.erase("c03.m"); }, 3,
       CompareResult::kMissing, std::nullopt},
      {"a FIFO", [](testing::FakePlatform& p) { p.others.insert("c07.m"); }, 7,
       CompareResult::kNotRegularFile, std::nullopt},
      {"unreadable",
       [](testing::FakePlatform& p) { p.failAt(FakeStep::kRead, "c12.m", FailureKind::kOther); },
       12, CompareResult::kUnreadable, std::nullopt},
      {"read a byte at a time", [](testing::FakePlatform& p) { p.readLimitPerCall = 1; }, 0,
       CompareResult::kSame, std::nullopt},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.platform.files[kName] = containerWith(evenlySpaced(48, 16), 400);
    const std::vector<PieceComparison> comparisons = compareAfterCut(system, c.change);
    ASSERT_EQ(comparisons.size(), 12U);
    for (const PieceComparison& comparison : comparisons) {
      const bool changed = comparison.piece == c.piece;
      EXPECT_EQ(comparison.result, changed ? c.result : CompareResult::kSame) << comparison.piece;
      EXPECT_EQ(comparison.at, changed ? c.at : std::nullopt) << comparison.piece;
    }
    EXPECT_EQ(system.platform.openHandles(), 0);
  }
}

TEST(ComparisonTest, ARefusedPieceIsExpectedEmptyAndLaterOnesAbsent) {
  FakeSystem system;
  // Entry 3, the end of piece 3, lies past the end: dolmer empties c03.m
  // and stops there.
  testing::OffsetTable entries = evenlySpaced(48, 16);
  entries[3] = 5000;
  system.platform.files[kName] = containerWith(entries, 400);
  std::vector<PieceComparison> comparisons = compareAfterCut(
      system, [](testing::FakePlatform& p) { p.files["c09.m"] = "left from an earlier cut"; });
  ASSERT_EQ(comparisons.size(), 12U);
  EXPECT_EQ(comparisons[1].result, CompareResult::kSame);
  EXPECT_EQ(comparisons[2].result, CompareResult::kSame);
  EXPECT_EQ(comparisons[3].result, CompareResult::kNotReachedAbsent);
  EXPECT_EQ(comparisons[8].result, CompareResult::kNotReachedPresent);
  system.platform.files["c03.m"] = "x";
  KeptOpenListing kept = listKeepingOpen(system.platform, kName);
  comparisons = comparePieces(system.platform, kept.listing, kept.container.value());
  EXPECT_EQ(comparisons[2].result, CompareResult::kDiffers);
  EXPECT_EQ(comparisons[2].at, 0U);
}

TEST(ComparisonTest, APieceFileDolmerCannotOpenIsComparedWithWhatACutWouldWrite) {
  FakeSystem system;
  system.platform.files[kName] = containerWith(evenlySpaced(48, 16), 400);
  std::vector<PieceComparison> comparisons = compareAfterCut(system, [](testing::FakePlatform& p) {
    p.failAt(FakeStep::kCreate, "c03.m", FailureKind::kRefused);
  });
  ASSERT_EQ(comparisons.size(), 12U);
  EXPECT_EQ(comparisons[1].result, CompareResult::kSame);
  EXPECT_EQ(comparisons[2].result, CompareResult::kSame) << "left by the earlier cut";
  EXPECT_EQ(comparisons[3].result, CompareResult::kNotReachedPresent);
  system.platform.files["c03.m"] = "x";
  KeptOpenListing kept = listKeepingOpen(system.platform, kName);
  comparisons = comparePieces(system.platform, kept.listing, kept.container.value());
  EXPECT_EQ(comparisons[2].result, CompareResult::kDiffers);
  EXPECT_EQ(comparisons[2].at, 0U);
}

// The container's bytes and a piece file's are read together: a failure of
// the piece file's reads is its result, with the system's text, and one of
// the container's reads fails the comparison as the container's.
TEST(ComparisonTest, TellsTheFailureOfAPieceFromTheFailureOfTheContainer) {
  FakeSystem system;
  system.platform.files[kName] = containerWith(evenlySpaced(48, 16), 400);
  const std::vector<PieceComparison> comparisons = compareAfterCut(system, [](testing::FakePlatform&
                                                                                  p) {
    p.failAt(FakeStep::kRead, "c05.m", {FailureKind::kOther, "A device attached is not working"});
  });
  ASSERT_EQ(comparisons.size(), 12U);
  EXPECT_EQ(comparisons[4].result, CompareResult::kUnreadable);
  EXPECT_EQ(comparisons[4].reason, "A device attached is not working");
  EXPECT_EQ(comparisons[5].result, CompareResult::kSame) << "the container read on past it";

  KeptOpenListing kept = listKeepingOpen(system.platform, kName);
  system.platform.failAt(FakeStep::kRead, kName, FailureKind::kRefused);
  EXPECT_EQ(
      testing::messageOf<FileException>([&] {
        static_cast<void>(comparePieces(system.platform, kept.listing, kept.container.value()));
      }),
      std::string(kName) + ": Permission denied");
}

TEST(ComparisonTest, AContainerThatShrinksWhileComparedIsAFailureOfTheContainer) {
  FakeSystem system;
  system.platform.files[kName] = containerWith(evenlySpaced(48, 16), 400);
  const std::vector<std::string> arguments = {"dolmer", kName};
  ASSERT_EQ(runProgram(testing::ListedArguments(arguments), system.platform, system.console), 0);
  KeptOpenListing kept = listKeepingOpen(system.platform, kName);
  system.platform.files[kName].resize(200);
  EXPECT_THROW(
      {
        try {
          static_cast<void>(comparePieces(system.platform, kept.listing, kept.container.value()));
        } catch (const FileException& failure) {
          EXPECT_EQ(failure.message(), std::string(kName) + ": file shrank while being read");
          throw;
        }
      },
      FileException);
}

// --- The program.

int listInProcess(FakeSystem& system, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "dolmer-list");
  return runListProgram(testing::ListedArguments(arguments), system.platform, system.console);
}

// A command line and the status it must end with.
struct StatusCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
};

TEST(ListProgramTest, ExitStatusTellsWhetherEverythingCouldBeReadAndAgrees) {
  const std::vector<StatusCase> cases = {
      {"a container", {kName}, 0},
      {"too short", {"short.bin"}, 0},
      {"missing", {kName, "none.bin"}, 1},
      {"compare before the cut", {"-d", kName}, 1},
      {"compare a too short one", {"--compare", "short.bin"}, 0},
      {"unknown option", {"-x", kName}, 2},
      {"no container", {"--json"}, 2},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.platform.files[kName] = containerWith(evenlySpaced(48, 16), 400);
    system.platform.files["short.bin"] = "tiny";
    EXPECT_EQ(listInProcess(system, c.arguments), c.status);
    EXPECT_TRUE(system.console.outputClosed);
    EXPECT_EQ(system.platform.files.size(), 2U) << "a file was created";
  }
}

// With --compare the status says whether every piece file is the same (0),
// some differs or is missing (1), or something could not be read or
// written (2), which outweighs a difference. Each case runs again with each
// spelling of quiet: the same status and standard error, nothing on
// standard output.
TEST(ListProgramTest, CompareStatusTellsSameDiffersOrTrouble) {
  struct Case {
    const char* name;
    void (*change)(FakeSystem&);
    std::vector<std::string> arguments;
    int status;
  };
  const auto none = [](FakeSystem&) {};
  const std::vector<Case> cases = {
      {"as cut", none, {"--compare", kName}, 0},
      {"as cut, JSON", none, {"--compare", "--json", kName}, 0},
      {"too short: nothing to write", none, {"--compare", "short.bin"}, 0},
      {"a changed byte",
       [](FakeSystem& s) { s.platform.files["c03.m"][2] ^= 1; },
       {"-d", kName},
       1},
      {"a piece file deleted",
       [](FakeSystem& s) { s.platform.files.erase("c12.m"); },
       {"--compare", "--json", kName},
       1},
      {"a piece file where dolmer stops first",
       [](FakeSystem& s) {
         testing::OffsetTable entries = evenlySpaced(48, 16);
         entries[3] = 5000;
         s.platform.files["r.bin"] = containerWith(entries, 400);
         s.platform.files["r09.m"] = "";
       },
       {"--compare", "r.bin"},
       1},
      {"one the same, one differing",
       [](FakeSystem& s) { s.platform.files["c01.m"].clear(); },
       {"--compare", "short.bin", kName},
       1},
      {"no container", none, {"--compare", "none.bin"}, 2},
      {"a container that fails while compared",
       [](FakeSystem& s) { s.platform.failAt(FakeStep::kClose, kName, FailureKind::kOther); },
       {"--compare", kName},
       2},
      {"an unreadable piece file",
       [](FakeSystem& s) { s.platform.failAt(FakeStep::kRead, "c05.m", FailureKind::kOther); },
       {"--compare", kName},
       2},
      {"a FIFO at a piece name",
       [](FakeSystem& s) { s.platform.others.insert("c06.m"); },
       {"--compare", "--json", kName},
       2},
      {"a folder at a piece name",
       [](FakeSystem& s) {
         s.platform.files.erase("c02.m");
         s.platform.directories["c02.m"] = 4096;
       },
       {"--compare", kName},
       2},
      {"trouble after a difference",
       [](FakeSystem& s) { s.platform.files["c01.m"].clear(); },
       {"--compare", kName, "none.bin"},
       2},
      {"trouble before a difference",
       [](FakeSystem& s) { s.platform.files["c01.m"].clear(); },
       {"--compare", "none.bin", kName},
       2},
      {"standard output cannot be written",
       [](FakeSystem& s) { s.console.outputError = testing::kNoSpaceText; },
       {"--compare", kName},
       2},
      {"standard output cannot be written after a difference",
       [](FakeSystem& s) {
         s.platform.files["c01.m"].clear();
         s.console.outputError = testing::kNoSpaceText;
       },
       {"--compare", kName},
       2},
      {"a reader that has gone",
       [](FakeSystem& s) {
         s.console.linesTaken = 1;
         s.console.outputError = "Broken pipe";
       },
       {"--compare", "--json", kName, kName},
       2},
      {"a wrong command line", none, {"--compare", "--bogus", kName}, 2},
  };
  const auto run = [](const Case& c, const char* quiet) {
    auto system = std::make_unique<FakeSystem>();
    system->platform.files[kName] = containerWith(evenlySpaced(48, 16), 400);
    system->platform.files["short.bin"] = "tiny";
    const std::vector<std::string> cut = {"dolmer", kName};
    EXPECT_EQ(runProgram(testing::ListedArguments(cut), system->platform, system->console), 0);
    system->console.out.clear();
    c.change(*system);
    std::vector<std::string> arguments = c.arguments;
    if (*quiet != '\0') arguments.insert(arguments.begin(), quiet);
    const auto before = system->platform.files;
    EXPECT_EQ(listInProcess(*system, arguments), c.status);
    EXPECT_EQ(system->platform.files, before) << "a file was written";
    EXPECT_EQ(system->platform.openHandles(), 0);
    return system;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<FakeSystem> loud = run(c, "");
    const bool wrongCommandLine = c.arguments.at(1) == "--bogus";
    EXPECT_EQ(loud->console.out.empty(), wrongCommandLine);
    if (c.status < 2) {
      EXPECT_TRUE(loud->console.err.empty());
    }
    // A console that fails whatever is written to it is no case for quiet,
    // which writes nothing.
    if (!loud->console.outputError.empty()) continue;
    for (const char* quiet : {"-q", "--quiet", "-s", "--silent"}) {
      SCOPED_TRACE(quiet);
      const std::unique_ptr<FakeSystem> silent = run(c, quiet);
      EXPECT_TRUE(silent->console.out.empty());
      EXPECT_EQ(silent->console.err, loud->console.err);
    }
  }
}

// Without --compare, quiet changes no status and standard error keeps its
// lines: the status alone says whether dolmer would cut every container
// whole.
TEST(ListProgramTest, QuietListingKeepsTheStatusesAndTheErrorLines) {
  const std::vector<StatusCase> cases = {
      {"a container", {kName}, 0},
      {"too short", {"short.bin"}, 0},
      {"missing among others", {kName, "none.bin", "short.bin"}, 1},
      {"pieces on another machine", {R"(\\10.0.0.5\s\x.bin)", kName}, 1},
      {"with --json", {"--json", "none.bin"}, 1},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem loud;
    loud.platform.files[kName] = containerWith(evenlySpaced(48, 16), 400);
    loud.platform.files["short.bin"] = "tiny";
    loud.platform.files[R"(\\10.0.0.5\s\x.bin)"] = containerWith(evenlySpaced(48, 16), 400);
    loud.platform.onAnotherMachine.insert(R"(\\1001.m)");
    FakeSystem quiet;
    quiet.platform.files = loud.platform.files;
    quiet.platform.onAnotherMachine = loud.platform.onAnotherMachine;
    std::vector<std::string> quietArguments = c.arguments;
    quietArguments.emplace_back("-q");

    EXPECT_EQ(listInProcess(loud, c.arguments), c.status);
    EXPECT_EQ(listInProcess(quiet, quietArguments), c.status);

    EXPECT_FALSE(loud.console.out.empty());
    EXPECT_TRUE(quiet.console.out.empty());
    EXPECT_EQ(quiet.console.err, loud.console.err);
  }
}

TEST(ListProgramTest, OutputThatCannotBeWrittenFailsTheRun) {
  FakeSystem system;
  system.platform.files[kName] = containerWith(evenlySpaced(48, 16), 400);
  system.console.outputError = testing::kNoSpaceText;
  EXPECT_EQ(listInProcess(system, {kName}), 1);
  ASSERT_EQ(system.console.err.size(), 1U);
  EXPECT_EQ(system.console.err[0],
            std::string("dolmer-list: write error: ") + testing::kNoSpaceText);
}

// A reader that has gone takes no more lines: the containers after the
// refused line are not looked at, and the run ends with the write error.
TEST(ListProgramTest, StopsLookingAtTheFirstLineThatCannotBeWritten) {
  FakeSystem system;
  const std::vector<std::string> containers = {"a.bin", "b.bin", "c.bin", "d.bin"};
  for (const std::string& name : containers) {
    system.platform.files[name] = containerWith(evenlySpaced(48, 16), 400);
  }
  system.console.linesTaken = 1;
  system.console.outputError = "Broken pipe";
  EXPECT_EQ(listInProcess(system, {"--json", "a.bin", "b.bin", "c.bin", "d.bin"}), 1);
  EXPECT_EQ(system.console.out.size(), 1U);
  EXPECT_EQ(system.console.err, std::vector<std::string>{"dolmer-list: write error: Broken pipe"});
  for (const std::string& event : system.events) {
    EXPECT_EQ(event.find("c.bin"), std::string::npos) << event;
    EXPECT_EQ(event.find("d.bin"), std::string::npos) << event;
  }
}

TEST(ListProgramTest, APieceThatFailsToOpenIsTheContainersFailure) {
  FakeSystem system;
  system.platform.files[kName] = containerWith(evenlySpaced(48, 16), 400);
  system.platform.directories["c03.m"] = 4096;
  EXPECT_EQ(listInProcess(system, {kName}), 1);
  ASSERT_EQ(system.console.out.size(), 15U);
  EXPECT_EQ(system.console.out[4],
            "    3  c03.m  00050  00060    0010        0  open fails: Is a directory");
  EXPECT_EQ(system.console.out[5], "    4  c04.m  00060  00070    0010        0  not reached");
  EXPECT_EQ(system.console.out[14],
            "dolmer prints: catch Cannot open or create file 'c03.m' and stops");

  FakeSystem json;
  json.platform.files = system.platform.files;
  json.platform.directories = system.platform.directories;
  EXPECT_EQ(listInProcess(json, {"--json", kName}), 1);
  ASSERT_EQ(json.console.out.size(), 1U);
  const std::string& line = json.console.out[0];
  EXPECT_EQ(line.rfind(R"({"container":"c.bin","size":400,"status":"error",)"
                       R"("catch":"Cannot open or create file 'c03.m'",)",
                       0),
            0U)
      << line;
  EXPECT_NE(line.find(R"({"piece":3,"file":"c03.m","start":80,"end":96,"length":16,)"
                      R"("dolmer":"open fails","report":"cur : 00050 next : 00060 - length : )"
                      R"(0010","reason":"Is a directory"})"),
            std::string::npos)
      << line;
}

// A container that fails while its piece files are compared is listed as
// one dolmer fails to read: an error with its catch line, no pieces and no
// comparisons, its size and its foreign links kept.
TEST(ListProgramTest, AContainerThatFailsWhileComparedIsListedAsAnError) {
  FakeSystem system;
  system.platform.files[kName] = containerWith(evenlySpaced(48, 16), 400);
  system.platform.failAt(FakeStep::kClose, kName, FailureKind::kOther);
  system.platform.foreignLinks[kName] = 1234;
  system.platform.foreignLinks["c05.m"] = 65534;
  EXPECT_EQ(listInProcess(system, {"--compare", "--json", kName}), 2);
  EXPECT_EQ(system.console.out,
            std::vector<std::string>{
                R"({"container":"c.bin","size":400,"status":"error",)"
                R"("catch":"c.bin: Input/output error","canonical":false,"round_trip":"none",)"
                R"("naming":"dolmer","pieces":[],"foreign_links":[{"file":"c.bin","owner":1234},)"
                R"({"file":"c05.m","owner":65534}],"compare":[]})"});
  EXPECT_EQ(system.platform.openHandles(), 0);

  // The open file is larger than its bytes: piece 12, which has a file to
  // compare with, ends past them.
  FakeSystem shrunk;
  shrunk.platform.files[kName] = containerWith(evenlySpaced(48, 16), 300);
  shrunk.platform.files["c12.m"] = "";
  shrunk.platform.openSize[kName] = 400;
  shrunk.platform.recordedSize[kName] = 400;
  EXPECT_EQ(listInProcess(shrunk, {"--compare", kName}), 2);
  EXPECT_EQ(shrunk.console.out,
            (std::vector<std::string>{"Container: c.bin (400 bytes)",
                                      "dolmer prints: catch c.bin: file shrank while being read",
                                      "compare: 0 of 0 piece files the same"}));
  EXPECT_EQ(shrunk.platform.openHandles(), 0);
}

// Pieces the system would look for on another machine: the container is
// refused before anything of it is looked at or opened, so that no name
// of its pieces goes to the network.
TEST(ListProgramTest, RefusesAContainerWhosePiecesAreOnAnotherMachine) {
  FakeSystem system;
  const std::string container = R"(\\10.0.0.5\s\x.bin)";
  system.platform.files[container] = containerWith(evenlySpaced(48, 16), 400);
  system.platform.onAnotherMachine.insert(R"(\\1001.m)");
  system.platform.files[kName] = containerWith(evenlySpaced(48, 16), 400);

  EXPECT_EQ(listInProcess(system, {"--compare", container, kName}), 2);

  EXPECT_EQ(system.console.err,
            std::vector<std::string>{
                "dolmer-list: " + container +
                R"(: the pieces would be \\1001.m ... \\1012.m, on another machine)"});
  ASSERT_FALSE(system.console.out.empty());
  EXPECT_EQ(system.console.out[0], "Container: c.bin (400 bytes)") << "the next one is listed";
  for (const std::string& event : system.events) {
    if (event.rfind("error ", 0) == 0) continue;  // the line itself
    EXPECT_EQ(event.find('\\'), std::string::npos) << event;
  }
}

// With -C DIR the pieces are asked of the folder's machine, and refused by
// their names there.
TEST(ListProgramTest, RefusesPiecesPlacedOnAnotherMachine) {
  FakeSystem system;
  system.platform.files[kName] = containerWith(evenlySpaced(48, 16), 400);
  system.platform.onAnotherMachine.insert(R"(\\10.0.0.5\s/c01.m)");
  EXPECT_EQ(listInProcess(system, {"--compare", "-C", R"(\\10.0.0.5\s)", kName}), 2);
  EXPECT_EQ(system.console.err, std::vector<std::string>{
                                    R"(dolmer-list: c.bin: the pieces would be \\10.0.0.5\s/c01.m )"
                                    R"(... \\10.0.0.5\s/c12.m, on another machine)"});
  EXPECT_TRUE(system.console.out.empty());
}

// The heading and the JSON line say which naming the piece files are
// told by; the files are the place's, and dolmer's naming, which holds
// other files here, is not looked at.
TEST(ListProgramTest, SaysWhichNamingThePiecesAreToldBy) {
  struct NamingCase {
    const char* name;
    std::vector<std::string> options;
    const char* heading;
    std::string json;
    const char* firstFile;
  };
  const std::string container = "data.v2/inner.bin";
  const std::vector<NamingCase> cases = {
      {"dolmer's",
       {},
       "Container: data.v2/inner.bin (400 bytes)",
       R"("naming":"dolmer","pieces")",
       "data01.m"},
      {"-B",
       {"-B"},
       "Container: data.v2/inner.bin (400 bytes); pieces as dolmer-cut --beside writes them",
       R"("naming":"beside","pieces")",
       "data.v2/inner01.m"},
      {"-C out",
       {"-C", "out"},
       "Container: data.v2/inner.bin (400 bytes); pieces as dolmer-cut -C out writes them",
       R"("naming":"directory","directory":"out","pieces")",
       "out/inner01.m"},
      {"-C with a line feed",
       {"--directory=o\nut"},
       "Container: data.v2/inner.bin (400 bytes); pieces as dolmer-cut -C 'o'$'\\n''ut' "
       "writes them",
       R"("naming":"directory","directory":"o\nut","pieces")",
       R"('o'$'\n''ut/inner01.m')"},
      {"-C not UTF-8",
       {"-C", "\xFF"},
       "Container: data.v2/inner.bin (400 bytes); pieces as dolmer-cut -C \xFF writes them",
       "\"naming\":\"directory\",\"directory\":\"\xEF\xBF\xBD\",\"directory_bytes\":\"/w==\","
       "\"pieces\"",
       "\xFF/inner01.m"},
  };
  for (const NamingCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.platform.files[container] = containerWith(evenlySpaced(48, 16), 400);
    std::vector<std::string> arguments = c.options;
    arguments.push_back(container);
    EXPECT_EQ(listInProcess(system, arguments), 0);
    ASSERT_EQ(system.console.out.size(), 15U);
    EXPECT_EQ(system.console.out.front(), c.heading);
    EXPECT_NE(system.console.out.at(2).find(c.firstFile), std::string::npos)
        << system.console.out.at(2);

    system.console.out.clear();
    arguments.insert(arguments.begin(), "--json");
    EXPECT_EQ(listInProcess(system, arguments), 0);
    ASSERT_EQ(system.console.out.size(), 1U);
    EXPECT_NE(system.console.out.front().find(c.json), std::string::npos)
        << system.console.out.front();
    EXPECT_EQ(system.platform.files.size(), 1U) << "a file was created";
  }
}

// A name whose place the system cannot tell lies on no other machine: the
// container is listed, and dolmer's own steps meet what the system says.
TEST(ListProgramTest, APlaceThatCannotBeToldIsNoOtherMachine) {
  FakeSystem system;
  system.platform.files[kName] = containerWith(evenlySpaced(48, 16), 400);
  system.platform.failAt(FakeStep::kPlace, "c01.m", FailureKind::kBadName);
  EXPECT_EQ(listInProcess(system, {kName}), 0);
  EXPECT_TRUE(system.console.err.empty());
  ASSERT_FALSE(system.console.out.empty());
  EXPECT_EQ(system.console.out[0], "Container: c.bin (400 bytes)");
}

TEST(ListProgramTest, TwoNamesOfOneFileGetAWarningLine) {
  FakeSystem system;
  system.platform.files[kName] = containerWith(evenlySpaced(48, 16), 400);
  system.platform.files["c04.m"] = "";
  system.platform.links["c07.m"] = "c04.m";
  EXPECT_EQ(listInProcess(system, {kName}), 0);
  ASSERT_EQ(system.console.out.size(), 16U);
  EXPECT_EQ(system.console.out[14],
            "warning: c07.m is the same file as c04.m: piece 7 is written over piece 4");
}

TEST(ListProgramTest, AnUnknownPieceFailsTheRun) {
  FakeSystem system;
  system.platform.files[kName] = containerWith(evenlySpaced(48, 16), 400);
  system.platform.others.insert("c05.m");
  EXPECT_EQ(listInProcess(system, {kName}), 1);
  ASSERT_EQ(system.console.out.size(), 15U);
  EXPECT_EQ(system.console.out[6],
            "    5  c05.m  00070  00080    0010       16  unknown: not a regular file");
  EXPECT_EQ(system.console.out[14],
            "dolmer's outcome is unknown: c05.m is not a regular file; past it dolmer writes "
            "every piece");
}

TEST(ListProgramTest, JsonIsOneLineAContainerInArgumentOrder) {
  FakeSystem system;
  system.platform.files[kName] = containerWith(evenlySpaced(48, 16), 400);
  EXPECT_EQ(listInProcess(system, {"--json", "none", kName, "none"}), 1);
  ASSERT_EQ(system.console.out.size(), 3U);
  EXPECT_EQ(
      system.console.out[0].rfind("{\"container\":\"none\",\"size\":null,\"status\":\"error\"", 0),
      0U);
  EXPECT_EQ(
      system.console.out[1].rfind("{\"container\":\"c.bin\",\"size\":400,\"status\":\"ok\"", 0),
      0U);
  EXPECT_EQ(system.console.out[2], system.console.out[0]);
}

// dolmer follows other users' links when root runs it: each such link, the
// container's and a piece file's, gets a warning line after the summary and
// an entry in JSON, without changing the status. A listing without one
// has no such field.
TEST(ListProgramTest, WarnsOfAnotherUsersLinksThatDolmerFollows) {
  FakeSystem system;
  system.platform.files[kName] = containerWith(evenlySpaced(48, 16), 400);
  system.platform.files["plain.bin"] = containerWith(evenlySpaced(48, 16), 400);
  system.platform.foreignLinks[kName] = 1234;
  system.platform.foreignLinks["c05.m"] = 65534;

  EXPECT_EQ(listInProcess(system, {kName}), 0);
  EXPECT_EQ(listInProcess(system, {"--json", kName, "plain.bin"}), 0);

  ASSERT_EQ(system.console.out.size(), 19U);
  EXPECT_EQ(system.console.out[15],
            "warning: c.bin: a link owned by another user (1234), which dolmer follows when "
            "root runs it");
  EXPECT_EQ(system.console.out[16],
            "warning: c05.m: a link owned by another user (65534), which dolmer follows when "
            "root runs it");
  const std::string& json = system.console.out[17];
  const std::string links =
      R"(,"foreign_links":[{"file":"c.bin","owner":1234},{"file":"c05.m","owner":65534}]})";
  ASSERT_GE(json.size(), links.size());
  EXPECT_EQ(json.substr(json.size() - links.size()), links);
  EXPECT_EQ(system.console.out[18].find("foreign_links"), std::string::npos);
  EXPECT_TRUE(system.console.err.empty());
}

// --- The table's columns on a terminal.

// A word of a table line and the terminal columns it spans.
struct ShownWord {
  std::size_t from;
  std::size_t to;
};

// The words of a line split at its spaces, measured in terminal columns.
std::vector<ShownWord> shownWords(std::string_view line) {
  std::vector<ShownWord> words;
  std::size_t column = 0;
  while (!line.empty()) {
    const std::size_t end = std::min(line.find(' '), line.size());
    if (end > 0) {
      const std::size_t width = displayWidth(line.substr(0, end));
      words.push_back({column, column + width});
      column += width;
    }
    if (end < line.size()) ++column;
    line.remove_prefix(std::min(end + 1, line.size()));
  }
  return words;
}

// Names of wide, combining, zero-width and invalid characters, and names
// that are shown quoted, each with the columns its first piece file takes
// as shown.
TEST(ListProgramTest, TableColumnsLineUpOnTheTerminalWhateverTheNames) {
  struct Case {
    const char* label;
    std::string base;
    std::size_t fileColumns;
  };
  const std::vector<Case> cases = {
      {"Ascii", "plain", 9},
      {"Cjk", "\xe4\xb8\xad\xe6\x96\x87", 8},
      {"CombiningAccent", "cafe\xcc\x81", 8},
      {"Hangul", "\xed\x95\x9c\xea\xb8\x80", 8},
      {"Emoji", "\xf0\x9f\x98\x80x", 7},
      {"ZeroWidthJoiner",
       "a\xe2\x80\x8d"
       "b",
       6},
      {"InvalidByte", "caf\xe9", 8},
      // 'a' $'\n' 'b01.m'
      {"QuotedControl", "a\nb", 15},
      // a quote, U+65E5 and a quote, $'\033', '01.m'
      {"QuotedWideAndControl", "\xe6\x97\xa5\x1b", 17},
      {"LongAscii", "a-rather-long-name", 22},
  };
  FakeSystem system;
  std::vector<std::string> arguments;
  for (const Case& c : cases) {
    arguments.push_back(c.base + ".bin");
    system.platform.files[arguments.back()] = containerWith(evenlySpaced(48, 16), 400);
  }
  ASSERT_EQ(listInProcess(system, arguments), 0);
  constexpr std::size_t kLinesAContainer = 15;
  ASSERT_EQ(system.console.out.size(), kLinesAContainer * cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].label);
    const auto first =
        system.console.out.begin() + static_cast<std::ptrdiff_t>(k * kLinesAContainer);
    const std::vector<std::string> table(first + 1, first + 1 + 13);
    const std::vector<ShownWord> heading = shownWords(table.front());
    ASSERT_EQ(heading.size(), 7U) << table.front();
    // The piece index and the file, then Start ends after two spaces and
    // the widest file or the heading "File".
    const std::size_t fileColumn = std::max<std::size_t>(4, cases[k].fileColumns);
    EXPECT_EQ(heading[2].to, 5 + 2 + fileColumn + 2 + 5) << table.front();
    for (const std::string& line : table) {
      const std::vector<ShownWord> words = shownWords(line);
      ASSERT_GE(words.size(), 7U) << line;
      // Numbers are right-aligned, the file and dolmer's fate left-aligned.
      for (const std::size_t c : std::initializer_list<std::size_t>{0, 2, 3, 4, 5})
        EXPECT_EQ(words[c].to, heading[c].to) << line;
      for (const std::size_t c : std::initializer_list<std::size_t>{1, 6})
        EXPECT_EQ(words[c].from, heading[c].from) << line;
    }
    EXPECT_EQ(shownWords(table[1])[1].to - shownWords(table[1])[1].from, cases[k].fileColumns)
        << table[1];
  }
  // An ASCII table is laid out in bytes as before: one space a column.
  EXPECT_EQ(system.console.out[1], "Piece  File       Start    End  Length  Written  dolmer");
  EXPECT_EQ(system.console.out[2], "    1  plain01.m  00030  00040    0010       16  written");
}

}  // namespace
}  // namespace dolmer
