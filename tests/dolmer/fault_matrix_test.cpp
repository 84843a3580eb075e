// The fault matrix: the built dolmer binary under faults that the operating
// system really produces, each in a scratch folder of its own. A full disk,
// a file size limit that cuts a write short, writes interrupted and cut
// short, piece files the user may not create. Every run must print exactly
// the expected lines, keep every piece it completed before the fault, go on
// with the next argument, exit with 0, and leave the containers' bytes and
// modification times as they were. The faults that take large inputs are in
// slow/fault_matrix_large_test.cpp.
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary_runner_posix.h"
#include "container.h"
#include "file_snapshot.h"
#include "resource_limits.h"
#include "row_name.h"
#include "sample_file.h"
#include "scratch_folder.h"
#include "seccomp_write_faults.h"
#include "user_switch.h"

namespace dolmer::testing {
namespace {

std::string oldContent() {
  std::string content(300, '#');
  return content;
}

// ---------------------------------------------------------------------------
// A piece that cannot be written in full

// x.bin: piece 1 has 16 bytes, piece 2 none, piece 3 has 5000, and the rest
// 16 each. The write of piece 3 is the one that fails; y.bin comes next,
// and its pieces hold at most 64 bytes.
constexpr OffsetTable kWriteFaultEntries = {0x30,   0x40,   0x40,   0x13c8, 0x13d8, 0x13e8,
                                            0x13f8, 0x1408, 0x1418, 0x1428, 0x1438, 0x1448};
constexpr std::size_t kWriteFaultSize = 0x1458;
constexpr std::size_t kPieceThreeLength = 5000;

class FaultMatrixPieceWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.put("x.bin", container);
    folder.put("y.bin", sampleBytes());
    // The piece after the failing one: it must not be touched.
    folder.put("x04.m", oldContent());
  }

  RunResult run(const RunOptions& options) {
    const FileSnapshot containers(folder.path(), {"x.bin", "y.bin"});
    RunResult result = runDolmer(folder.path(), {"x.bin", "y.bin"}, options);
    expectUntouched(containers);
    return result;
  }

  // Pieces 1 and 2 complete, piece 3 as given, 4 untouched, no later piece
  // of x, all of y.
  void expectStoppedInPieceThree(const RunResult& result, const std::string& pieceTwo,
                                 const std::string& pieceThree) const {
    expectCleanRun(result, reportOf(kWriteFaultEntries, kWriteFaultSize, 3) +
                               "catch unable to write to stream\n" + sampleReportText());
    FolderContents expected = merged({{"x.bin", container},
                                      {"y.bin", sampleBytes()},
                                      {"x02.m", pieceTwo},
                                      {"x03.m", pieceThree},
                                      {"x04.m", oldContent()}},
                                     piecesOf(container, kWriteFaultEntries, "x", 1));
    EXPECT_EQ(folder.contents(), merged(expected, samplePieces("y")));
  }

  [[nodiscard]] std::string pieceThree() const {
    return container.substr(kWriteFaultEntries[2], kPieceThreeLength);
  }

  const ScratchFolder folder{"fault-matrix"};
  const std::string container = containerWith(kWriteFaultEntries, kWriteFaultSize);
};

// A device that is always full refuses the first byte. The empty piece 2
// goes to it too and passes: an empty piece makes no write at all.
TEST_F(FaultMatrixPieceWrite, FullDeviceFailsTheFirstNonEmptyPiece) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  fs::create_symlink("/dev/full", folder.path() / "x02.m");
  fs::create_symlink("/dev/full", folder.path() / "x03.m");

  const RunResult result = run({});

  expectStoppedInPieceThree(result, symlinkMarker("/dev/full"), symlinkMarker("/dev/full"));
}

// A file size limit below the piece's length, with SIGXFSZ ignored, is a
// disk that fills part-way: the first block write stops at the limit and
// reports fewer bytes, the next fails with EFBIG. The file keeps exactly
// the bytes up to the limit.
class FaultMatrixFileSizeLimit : public FaultMatrixPieceWrite,
                                 public ::testing::WithParamInterface<std::size_t> {};

TEST_P(FaultMatrixFileSizeLimit, KeepsTheBytesUpToTheLimitAndGoesOn) {
  const std::size_t limit = GetParam();
  ASSERT_LT(limit, kPieceThreeLength);
  RunOptions options;
  options.ignoredSignals = {SIGXFSZ};
  options.limits = {fileSizeLimit(limit)};

  const RunResult result = run(options);

  expectStoppedInPieceThree(result, "", pieceThree().substr(0, limit));
}

// 64: every piece of y still fits; 4096: a page; 4999: one byte short.
INSTANTIATE_TEST_SUITE_P(Limits, FaultMatrixFileSizeLimit,
                         ::testing::Values(std::size_t{64}, 4096, 4999),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

// A shell's `ulimit -f` leaves SIGXFSZ at its default, which would end the
// program on the write that crosses the limit: the report lines still
// buffered and every later container would be lost. The program ignores the
// signal itself, so the write fails and the container costs one catch line.
TEST_F(FaultMatrixPieceWrite, FileSizeLimitFromTheShellIsAFailedWrite) {
  constexpr std::size_t kLimit = 4096;
  RunOptions options;
  options.limits = {fileSizeLimit(kLimit)};

  const RunResult result = run(options);

  expectStoppedInPieceThree(result, "", pieceThree().substr(0, kLimit));
}

// ---------------------------------------------------------------------------
// Interrupted and partial writes to regular files, injected
//
// Of every three writes to a piece file, the first fails with EINTR, the
// second writes half, the third goes through (seccomp_write_faults.h). Each
// piece then needs its interrupted write repeated and its partial write
// finished.

TEST(FaultMatrixInjectedWriteFaults, InterruptedAndPartialWritesStillGiveWholePieces) {
  if (!PieceWriteFaults::available()) GTEST_SKIP() << "no seccomp user notification on this system";
  const ScratchFolder folder("fault-matrix");
  folder.put("x.bin", sampleBytes());
  folder.put("y.bin", sampleBytes());
  const FileSnapshot containers(folder.path(), {"x.bin", "y.bin"});
  PieceWriteFaults faults;
  RunOptions options;
  faults.armIn(options);

  const RunResult result = runDolmer(folder.path(), {"x.bin", "y.bin"}, options);

  expectCleanRun(result, sampleReportText() + sampleReportText());
  EXPECT_EQ(folder.contents(),
            merged(merged({{"x.bin", sampleBytes()}, {"y.bin", sampleBytes()}}, samplePieces("x")),
                   samplePieces("y")));
  expectUntouched(containers);
  // Every one of the 24 pieces met both faults, then wrote its rest.
  EXPECT_EQ(faults.injected().interruptions, 2 * kPieceCount);
  EXPECT_EQ(faults.injected().partialWrites, 2 * kPieceCount);
  EXPECT_EQ(faults.injected().passedThrough, 2 * kPieceCount);
}

// ---------------------------------------------------------------------------
// Piece files the user may not create

// Root passes every permission check, so refusals show only for a user
// held to permissions (user_switch.h).

enum class Refusal { kReadOnlyPieceFile, kReadOnlyFolder };

struct RefusedCreationCase {
  const char* name;
  Refusal refusal;
  const char* argument;  // in a folder of its own for kReadOnlyFolder
  int failingPiece;
  const char* catchLine;
};

void PrintTo(const RefusedCreationCase& row, std::ostream* out) { *out << row.name; }

class FaultMatrixRefusedCreation : public ::testing::TestWithParam<RefusedCreationCase> {};

// The earlier pieces are kept.
TEST_P(FaultMatrixRefusedCreation, NamesTheFileAndGoesOn) {
  const RefusedCreationCase& row = GetParam();
  const RestrictedUser user = restrictedUser();
  if (!user.unavailable.empty()) GTEST_SKIP() << user.unavailable;
  const ScratchFolder folder("fault-matrix");
  // The program's user creates y's pieces here.
  fs::permissions(folder.path(), fs::perms::all);
  if (user.identity) {
    if (const std::string why = cannotWorkAs(*user.identity, folder.path()); !why.empty()) {
      GTEST_SKIP() << why;
    }
  }
  const fs::path argument = row.argument;
  const fs::path place = argument.parent_path();  // empty: the folder itself
  const std::string baseName = argument.stem().string();
  const std::string blocked = pieceName(baseName, row.failingPiece);
  if (!place.empty()) fs::create_directory(folder.path() / place);
  folder.put(row.argument, sampleBytes());
  folder.put("y.bin", sampleBytes());
  if (row.refusal == Refusal::kReadOnlyPieceFile) {
    folder.put((place / blocked).string(), oldContent());
    makeReadOnly(folder.path() / place / blocked);
  } else {
    makeReadOnly(folder.path() / place);
  }
  const FileSnapshot containers(folder.path(), {row.argument, "y.bin"});
  RunOptions options;
  options.user = user.identity;

  const RunResult result = runDolmer(folder.path(), {row.argument, "y.bin"}, options);
  fs::permissions(folder.path() / place, fs::perms::owner_all, fs::perm_options::add);

  const auto reportBefore =
      std::span(kSampleReport).first(static_cast<std::size_t>(row.failingPiece));
  expectCleanRun(result, joinLines(reportBefore) + row.catchLine + "\n" + sampleReportText());
  FolderContents expectedHere = merged({{"y.bin", sampleBytes()}}, samplePieces("y"));
  FolderContents expectedInPlace =
      piecesOf(sampleBytes(), kSampleEntries, baseName, row.failingPiece - 1);
  expectedInPlace[argument.filename().string()] = sampleBytes();
  if (row.refusal == Refusal::kReadOnlyPieceFile) expectedInPlace[blocked] = oldContent();
  if (place.empty()) {
    EXPECT_EQ(folder.contents(), merged(expectedHere, expectedInPlace));
  } else {
    expectedHere[place.string()] = directoryMarker();
    EXPECT_EQ(folder.contents(), expectedHere);
    EXPECT_EQ(contentsOf(folder.path() / place), expectedInPlace);
  }
  expectUntouched(containers);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FaultMatrixRefusedCreation,
    ::testing::Values(RefusedCreationCase{"ReadOnlyPieceFile", Refusal::kReadOnlyPieceFile, "x.bin",
                                          3, "catch Cannot open or create file 'x03.m'"},
                      RefusedCreationCase{"ReadOnlyFolder", Refusal::kReadOnlyFolder, "ro/x.bin", 1,
                                          "catch Cannot open or create file 'ro/x01.m'"}),
    rowName);

}  // namespace
}  // namespace dolmer::testing
