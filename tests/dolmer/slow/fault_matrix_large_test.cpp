// The fault matrix for faults that take large inputs, each some seconds: a
// 64 MiB piece written through a FIFO that stops the program after every
// 4 KiB, memory refused for a 256 MiB container, ten thousand containers
// under a small descriptor limit, containers beyond 2 and 4 GiB. As in
// fault_matrix_test.cpp, every run must print exactly the expected lines,
// keep what it completed, go on with the next argument, exit with 0 and
// leave the containers as they were.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "binary_runner_posix.h"
#include "container.h"
#include "fifo_stopper.h"
#include "file_snapshot.h"
#include "resource_limits.h"
#include "sample_file.h"
#include "scratch_folder.h"

namespace dolmer::testing {
namespace {

// ---------------------------------------------------------------------------
// A write the kernel splits
//
// The program installs no signal handler, so no signal can make its write
// fail with EINTR: a handler would be reset by exec, an ignored signal is
// dropped before it interrupts anything, and one whose default is to ignore
// (SIGCHLD, SIGWINCH, SIGURG, SIGCONT) likewise. A write to a regular file
// is not cut short by a stop either; only a fatal signal ends it early. A
// write to a pipe is: when the program is stopped while it waits for room
// in the pipe, the kernel returns the bytes written so far, and after the
// SIGCONT the program must write the rest itself. So piece 12 goes into a
// FIFO whose reader stops the program after every chunk (fifo_stopper.h).

// Pieces 1 to 11 have 16 bytes each; piece 12, 64 MiB, goes into the FIFO.
constexpr OffsetTable kSplitWriteEntries = evenlySpaced(0x30, 0x10);
constexpr std::uint64_t kSplitPieceLength = 64 * kMiB;
constexpr std::uint64_t kSplitWriteSize = kSplitWriteEntries[11] + kSplitPieceLength;

TEST(FaultMatrixSplitWrite, APieceSplitByStopsArrivesWholeInAFifo) {
  const ScratchFolder folder{"fault-matrix"};
  const std::string container = containerWith(kSplitWriteEntries, kSplitWriteSize);
  folder.put("x.bin", container);
  folder.put("y.bin", sampleBytes());
  FifoStopper fifo(folder / "x12.m");
  const FileSnapshot containers(folder.path(), {"x.bin", "y.bin"});
  RunOptions options;
  fifo.armIn(options);

  const RunResult result = runDolmer(folder.path(), {"x.bin", "y.bin"}, options);

  expectCleanRun(result,
                 reportOf(kSplitWriteEntries, kSplitWriteSize, kPieceCount) + sampleReportText());
  EXPECT_EQ(fifo.bytes().size(), kSplitPieceLength);
  EXPECT_TRUE(fifo.bytes() == container.substr(kSplitWriteEntries[11]))
      << "piece 12 arrived changed";
  FolderContents expected = merged({{"x.bin", container}, {"y.bin", sampleBytes()}},
                                   piecesOf(container, kSplitWriteEntries, "x", 11));
  expected["x12.m"] = fifoMarker();
  EXPECT_EQ(folder.contents(), merged(expected, samplePieces("y")));
  expectUntouched(containers);
  // The premise: the stops really did cut piece 12 into many block writes.
  EXPECT_GT(fifo.stops(), 1000);
  if (fifo.writeCalls()) {
    EXPECT_GT(*fifo.writeCalls(), 100) << "the kernel wrote piece 12 in one go";
  }
}

// ---------------------------------------------------------------------------
// Memory refused

// The program needs less than 8 MiB of address space to start; the limit
// leaves room for a 64 MiB container but not for a second copy of it.
constexpr std::uint64_t kAddressSpaceLimit = 96 * kMiB;
constexpr std::uint64_t kFittingContainerSize = 64 * kMiB;
constexpr std::uint64_t kOversizedContainerSize = 256 * kMiB;

class FaultMatrixMemoryLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (underAddressSanitizer()) {
      GTEST_SKIP() << "AddressSanitizer cannot start under an address-space limit";
    }
    folder.put("y.bin", sampleBytes());
    options.limits = {addressSpaceLimit(kAddressSpaceLimit)};
  }

  const ScratchFolder folder{"fault-matrix"};
  RunOptions options;
};

TEST_F(FaultMatrixMemoryLimit, ContainerBeyondTheLimitPrintsAnEmptyCatchAndGoesOn) {
  ASSERT_TRUE(makeSparseContainer(folder.path() / "x.bin", kSampleEntries, kOversizedContainerSize,
                                  kOversizedContainerSize - 4096));
  const FileSnapshot containers(folder.path(), {"x.bin", "y.bin"});

  const RunResult result = runDolmer(folder.path(), {"x.bin", "y.bin"}, options);

  expectCleanRun(result, "catch \n" + sampleReportText());
  EXPECT_EQ(folder.contents({"x.bin"}),
            merged({{"x.bin", leftOutMarker()}, {"y.bin", sampleBytes()}}, samplePieces("y")));
  expectUntouched(containers);
}

// Memory enough for the container is enough for its pieces: they are
// written straight from the one buffer, never copied.
TEST_F(FaultMatrixMemoryLimit, ContainerWithinTheLimitIsCutInFull) {
  const OffsetTable entries = evenlySpaced(0x30, 0x100);
  const std::string container = containerWith(entries, kFittingContainerSize);
  folder.put("x.bin", container);
  const FileSnapshot containers(folder.path(), {"x.bin", "y.bin"});

  const RunResult result = runDolmer(folder.path(), {"x.bin", "y.bin"}, options);

  expectCleanRun(result,
                 reportOf(entries, kFittingContainerSize, kPieceCount) + sampleReportText());
  const FolderContents expected = merged({{"x.bin", container}, {"y.bin", sampleBytes()}},
                                         piecesOf(container, entries, "x", kPieceCount));
  EXPECT_TRUE(folder.contents() == merged(expected, samplePieces("y")))
      << "a piece file is missing or differs";
  expectUntouched(containers);
}

// ---------------------------------------------------------------------------
// Few descriptors, many containers

// With 16 descriptors, 3 of them standard streams, one descriptor kept open
// per piece runs out in the second container, one per container in the
// fourteenth.
constexpr std::uint64_t kDescriptorLimit = 16;
constexpr int kManyContainers = 10000;

// Containers of 49 to 100 bytes whose pieces 1 to 11 are empty and whose
// piece 12 holds the body: every piece still costs a descriptor. Container
// i is a hard link to the file of its size, and empty pieces take no disk
// block, which makes the folder quick to delete again.
constexpr OffsetTable kBodyInLastPiece = evenlySpaced(kOffsetTableSize, 0);
constexpr int kContainerSizes = 52;

// Where two long texts first differ, line by line.
std::string firstDifference(const std::string& actual, const std::string& expected) {
  std::istringstream actualLines(actual);
  std::istringstream expectedLines(expected);
  std::string actualLine;
  std::string expectedLine;
  for (int number = 1;; ++number) {
    const bool moreActual = static_cast<bool>(std::getline(actualLines, actualLine));
    const bool moreExpected = static_cast<bool>(std::getline(expectedLines, expectedLine));
    if (!moreActual && !moreExpected) return "no difference";
    if (moreActual != moreExpected || actualLine != expectedLine) {
      return "line " + std::to_string(number) + " is \"" + (moreActual ? actualLine : "(none)") +
             "\", expected \"" + (moreExpected ? expectedLine : "(none)") + "\"";
    }
  }
}

TEST(FaultMatrixDescriptors, TenThousandContainersUnderSixteenDescriptors) {
  const ScratchFolder folder{"fault-matrix"};
  std::vector<std::string> arguments;
  std::string report;
  FolderContents expected;
  for (int i = 0; i < kManyContainers; ++i) {
    const std::size_t size = kOffsetTableSize + 1 + static_cast<std::size_t>(i % kContainerSizes);
    const std::string container = containerWith(kBodyInLastPiece, size);
    const std::string baseName = "c" + std::to_string(i);
    arguments.push_back(baseName + ".bin");
    if (i < kContainerSizes) {
      folder.put(arguments.back(), container);
    } else {
      fs::create_hard_link(folder.path() / arguments[static_cast<std::size_t>(i % kContainerSizes)],
                           folder.path() / arguments.back());
    }
    report += reportOf(kBodyInLastPiece, size, kPieceCount);
    expected =
        merged(std::move(expected), piecesOf(container, kBodyInLastPiece, baseName, kPieceCount));
    expected[arguments.back()] = container;
  }
  const FileSnapshot containers(folder.path(), arguments);
  RunOptions options;
  options.limits = {descriptorLimit(kDescriptorLimit)};

  const RunResult result = runDolmer(folder.path(), arguments, options);

  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.out == report) << firstDifference(result.out, report);
  EXPECT_TRUE(folder.contents() == expected) << "a piece file is missing or differs";
  expectUntouched(containers);
}

// ---------------------------------------------------------------------------
// Containers beyond 2 and 4 GiB

// 3 GiB: read in three requests, since Linux moves at most 0x7ffff000 bytes
// per read. Every entry lies in the last 64 KiB, beyond 2 GiB, so every
// entry has its top bit set and is printed widened with sign; piece 12 ends
// at the container size, which is not, so its length wraps to 9 digits. The
// pieces still hold the right bytes: only the low 32 bits address them.
constexpr std::uint64_t kThreeGiB = 3 * kGiB;
constexpr std::uint64_t kTailStart = kThreeGiB - 0x10000;
constexpr OffsetTable kTailEntries = evenlySpaced(kTailStart, 0x1000);
constexpr std::array<std::string_view, kPieceCount> kTailReport = {
    "cur : ffffffffbfff0000 next : ffffffffbfff1000 - length : 1000",
    "cur : ffffffffbfff1000 next : ffffffffbfff2000 - length : 1000",
    "cur : ffffffffbfff2000 next : ffffffffbfff3000 - length : 1000",
    "cur : ffffffffbfff3000 next : ffffffffbfff4000 - length : 1000",
    "cur : ffffffffbfff4000 next : ffffffffbfff5000 - length : 1000",
    "cur : ffffffffbfff5000 next : ffffffffbfff6000 - length : 1000",
    "cur : ffffffffbfff6000 next : ffffffffbfff7000 - length : 1000",
    "cur : ffffffffbfff7000 next : ffffffffbfff8000 - length : 1000",
    "cur : ffffffffbfff8000 next : ffffffffbfff9000 - length : 1000",
    "cur : ffffffffbfff9000 next : ffffffffbfffa000 - length : 1000",
    "cur : ffffffffbfffa000 next : ffffffffbfffb000 - length : 1000",
    "cur : ffffffffbfffb000 next : c0000000 - length : 100005000"};

// Room for the 3 GiB buffer with some to spare for whatever else runs.
constexpr std::uint64_t kMemoryForThreeGiB = kThreeGiB + kGiB;

TEST(FaultMatrixBigContainer, ThreeGiBContainerIsReadWholeAndCutNearItsEnd) {
  // Held until the program has ended: another run's test must not find the
  // same memory free in the meantime.
  const MemoryLock memory;
  if (!memory.held()) GTEST_SKIP() << memory.problem();
  if (availableMemory() < kMemoryForThreeGiB) {
    GTEST_SKIP() << "needs " << kMemoryForThreeGiB / kMiB << " MiB of available memory, has "
                 << availableMemory() / kMiB;
  }
  const ScratchFolder folder{"fault-matrix"};
  if (freeSpaceAt(folder.path()) < 64 * kMiB) GTEST_SKIP() << "less than 64 MiB free on disk";
  if (!makeSparseContainer(folder.path() / "big.bin", kTailEntries, kThreeGiB, kTailStart)) {
    GTEST_SKIP() << "the file system refuses a 3 GiB file";
  }
  if (!isSparse(folder.path() / "big.bin")) GTEST_SKIP() << "the file system keeps no holes";
  folder.put("y.bin", sampleBytes());
  const FileSnapshot containers(folder.path(), {"big.bin", "y.bin"});

  const RunResult result = runDolmer(folder.path(), {"big.bin", "y.bin"});

  expectCleanRun(result, joinLines(kTailReport) + sampleReportText());
  FolderContents expected =
      merged({{"big.bin", leftOutMarker()}, {"y.bin", sampleBytes()}}, samplePieces("y"));
  for (int k = 1; k <= kPieceCount; ++k) {
    const std::uint64_t end =
        k < kPieceCount ? kTailEntries[static_cast<std::size_t>(k)] : kThreeGiB;
    expected[pieceName("big", k)] = bodyBytes(kTailEntries[static_cast<std::size_t>(k - 1)], end);
  }
  EXPECT_EQ(folder.contents({"big.bin"}), expected);
  expectUntouched(containers);
}

// The container size is a 32-bit count: a file of 4 GiB or more is refused
// before any memory is asked for. The address-space limit makes a program
// that tried anyway fail fast instead of taking 4 GiB.
class FaultMatrixTooBigContainer : public ::testing::TestWithParam<std::uint64_t> {};

// No piece file is created.
TEST_P(FaultMatrixTooBigContainer, IsRefusedAsFileTooLarge) {
  const ScratchFolder folder{"fault-matrix"};
  if (!makeSparseContainer(folder.path() / "huge.bin", kSampleEntries, GetParam(),
                           GetParam() - 16)) {
    GTEST_SKIP() << "the file system refuses a file of " << GetParam() << " bytes";
  }
  folder.put("y.bin", sampleBytes());
  const FileSnapshot containers(folder.path(), {"huge.bin", "y.bin"});
  RunOptions options;
  if (!underAddressSanitizer()) options.limits = {addressSpaceLimit(1 * kGiB)};

  const RunResult result = runDolmer(folder.path(), {"huge.bin", "y.bin"}, options);

  expectCleanRun(result, "catch huge.bin: File too large\n" + sampleReportText());
  EXPECT_EQ(folder.contents({"huge.bin"}),
            merged({{"huge.bin", leftOutMarker()}, {"y.bin", sampleBytes()}}, samplePieces("y")));
  expectUntouched(containers);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FaultMatrixTooBigContainer,
                         ::testing::Values(4 * kGiB, 4 * kGiB + 1), [](const auto& info) {
                           return info.param == 4 * kGiB ? std::string("FourGiB")
                                                         : std::string("FourGiBAndOneByte");
                         });

}  // namespace
}  // namespace dolmer::testing
