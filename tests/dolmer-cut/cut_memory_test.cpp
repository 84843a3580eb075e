// Memory refused at each allocation of a cut in turn: a cut either ends as
// an outcome that says what became of every piece file, or lets memory
// refused escape with every piece file as it was.
#include <gtest/gtest.h>

#include <map>
#include <new>
#include <optional>
#include <string>

#include "allocation_refusal.h"
#include "container.h"
#include "dolmer-cut/cut.h"
#include "fake_platform.h"
#include "sample_container.h"

namespace dolmer {
namespace {

using testing::FakeSystem;
using testing::pieceName;
using Status = CutOutcome::Status;
using Fate = PieceOutcome::Fate;

class NoProgress final : public CutProgress {
 public:
  void advanced(std::uint64_t /*bytes*/) override {}
};

void setUp(testing::FakePlatform& platform) {
  platform.files["x.bin"] = testing::containerWith(testing::kSampleEntries, testing::kSampleSize);
  platform.files["x02.m"] = "old two";
  platform.files["x05.m"] = "old five";
  platform.hardLinks["other.m"] = "x05.m";
  platform.files["t.m"] = "target";
  platform.links["x07.m"] = "t.m";
}

TEST(CutMemory, EndsAsAnOutcomeOrEscapesWithEveryPieceFileAsItWas) {
  CutCommandLine commandLine;
  commandLine.sync = true;
  FakeSystem cutWhole;
  setUp(cutWhole.platform);
  NoProgress progress;
  CutRun(cutWhole.platform, cutWhole.console, commandLine).cut("x.bin", progress);
  const std::map<std::string, std::string> whole = cutWhole.platform.files;

  bool cameToTheEnd = false;
  for (std::size_t nth = 1; nth < 10000 && !cameToTheEnd; ++nth) {
    FakeSystem fake;
    setUp(fake.platform);
    const std::map<std::string, std::string> before = fake.platform.files;
    std::optional<CutOutcome> outcome;
    {
      CutRun run(fake.platform, fake.console, commandLine);
      const testing::AllocationRefusal refusal(nth);
      try {
        outcome.emplace(run.cut("x.bin", progress));
      } catch (const std::bad_alloc&) {
      }
      cameToTheEnd = !refusal.refused();
    }
    EXPECT_EQ(fake.platform.openHandles(), 0) << nth;
    if (!outcome) {
      EXPECT_EQ(fake.platform.files, before) << nth;
      continue;
    }
    switch (outcome->status) {
      case Status::kCut:
        EXPECT_EQ(fake.platform.files, whole) << nth;
        break;
      case Status::kFailed:
        EXPECT_EQ(fake.platform.files, before) << nth << ": " << outcome->reason;
        break;
      case Status::kPartlyReplaced:
        for (const PieceOutcome& piece : outcome->pieces) {
          const std::map<std::string, std::string>& as =
              piece.fate == Fate::kWritten ? whole : before;
          EXPECT_EQ(fake.platform.files.count(piece.file), as.count(piece.file)) << nth;
          if (as.contains(piece.file)) {
            EXPECT_EQ(fake.platform.files.at(piece.file), as.at(piece.file)) << nth;
          }
        }
        break;
      case Status::kRefused:
        ADD_FAILURE() << nth << ": refused: " << outcome->reason;
    }
  }
  EXPECT_TRUE(cameToTheEnd);
}

}  // namespace
}  // namespace dolmer
