#include "dolmer/piece_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/failures.h"
#include "failure_message.h"
#include "fake_platform.h"

namespace dolmer {
namespace {

using testing::FakeStep;
using testing::FakeSystem;

TEST(CreatePieceFile, EmptiesAnExistingFile) {
  FakeSystem fake;
  fake.platform.files["x01.m"] = "old contents, longer than the new piece";
  {
    PieceFile file = createPieceFile(fake.platform, "x01.m");
    EXPECT_EQ(fake.platform.openHandles(), 1);
    const std::string piece = "new";
    writePiece(file, std::as_bytes(std::span(piece)));
  }
  EXPECT_EQ(fake.platform.files["x01.m"], "new");
  EXPECT_EQ(fake.platform.openHandles(), 0);
}

TEST(CreatePieceFile, RefusalNamesTheFileBetweenQuotes) {
  FakeSystem fake;
  fake.platform.failAt(FakeStep::kCreate, "no/such/dir/x01.m", FailureKind::kRefused);
  EXPECT_EQ(testing::messageOf<OpenException>(
                [&] { createPieceFile(fake.platform, "no/such/dir/x01.m"); }),
            "Cannot open or create file 'no/such/dir/x01.m'");
  EXPECT_EQ(fake.platform.openHandles(), 0);
}

TEST(PieceFile, ClosesOnceWhenReleasedOrClosedTwice) {
  FakeSystem fake;
  {
    PieceFile file = createPieceFile(fake.platform, "x01.m");
    PieceFile moved = std::move(file);
    EXPECT_EQ(fake.platform.openHandles(), 1);
    closePieceFile(moved);
    closePieceFile(moved);
    EXPECT_EQ(fake.platform.openHandles(), 0);
  }
  { PieceFile dropped = createPieceFile(fake.platform, "x02.m"); }
  const std::vector<std::string> expected = {"create x01.m", "close x01.m", "create x02.m",
                                             "close x02.m"};
  EXPECT_EQ(fake.events, expected);
}

struct WriteCase {
  const char* name;
  std::size_t pieceSize;
  std::size_t writeLimitPerCall;
  std::size_t diskSpace;
  bool completes;
  std::size_t writeCalls;
};

TEST(WritePiece, WritesEverythingOrFailsKeepingWhatWasWritten) {
  constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();
  const std::vector<WriteCase> cases = {
      {"one block write", 1000, kUnlimited, kUnlimited, true, 1},
      {"empty piece makes no write", 0, kUnlimited, kUnlimited, true, 0},
      {"short writes are continued", 1000, 300, kUnlimited, true, 4},
      {"one byte at a time", 5, 1, kUnlimited, true, 5},
      {"disk full part-way", 1000, kUnlimited, 600, false, 2},
      {"disk full part-way with short writes", 1000, 250, 600, false, 4},
      {"disk already full", 10, kUnlimited, 0, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem fake;
    fake.platform.writeLimitPerCall = c.writeLimitPerCall;
    fake.platform.diskSpace = c.diskSpace;
    std::string piece(c.pieceSize, '\0');
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>('a' + i % 26);

    PieceFile file = createPieceFile(fake.platform, "x01.m");
    bool completed = true;
    try {
      writePiece(file, std::as_bytes(std::span(piece)));
    } catch (const WriteException& failure) {
      completed = false;
      EXPECT_EQ(failure.message(), "unable to write to stream");
    }
    EXPECT_EQ(completed, c.completes);
    EXPECT_EQ(fake.platform.writeCalls(), c.writeCalls);
    const std::size_t kept = c.completes ? c.pieceSize : c.diskSpace;
    EXPECT_EQ(fake.platform.files["x01.m"], piece.substr(0, kept));
  }
}

}  // namespace
}  // namespace dolmer
