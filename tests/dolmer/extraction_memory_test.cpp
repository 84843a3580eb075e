// dolmer with memory refused at each allocation of a whole run in turn, from
// taking the argument list to the last line (memory_sweep.h). Refused in a
// container's turn, it costs that container an empty catch line and the next
// one is processed; refused outside, the run ends with status 1 and
// "Error: Out of memory" as its one line on standard error. Never by
// std::terminate, which would end this test program.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "container.h"
#include "dolmer/extraction.h"
#include "fake_platform.h"
#include "memory_sweep.h"

namespace dolmer::testing {
namespace {

constexpr std::size_t kGoodSize = 200;

// A good container, a missing one, a short one and one whose piece fails
// its start check: every kind of line is printed.
SweptProgram dolmerOverEveryKindOfContainer() {
  return {runProgram,
          {"dolmer", "good.bin", "missing.bin", "short.bin", "bad.bin"},
          [](FakePlatform& platform) {
            platform.files["good.bin"] = containerWith(evenlySpaced(48, 10), kGoodSize);
            platform.files["short.bin"] = std::string(20, 's');
            platform.files["bad.bin"] = containerWith(evenlySpaced(48, 100), kGoodSize);
          }};
}

TEST(DolmerUnderRefusedMemory, EndsWithStatusZeroOrOutOfMemoryAtEveryAllocation) {
  const SweptProgram dolmer = dolmerOverEveryKindOfContainer();
  SweptRun plain;
  runRefusing(dolmer, 0, plain);
  ASSERT_EQ(plain.status, 0);
  EXPECT_TRUE(plain.fake.console.err.empty());
  EXPECT_TRUE(holdsLine(plain.fake.console.out, "catch ArrayBoundsError dolmer(36)"));

  bool refusedWhileTakingArguments = false;
  bool refusedWhilePrintingACatchLine = false;
  bool refusedInATurnAndWentOn = false;
  sweepEveryAllocation(dolmer, plain, [&](const SweptRun& run) {
    const FakeConsole& console = run.fake.console;
    ASSERT_TRUE(run.status == 0 || run.status == 1) << run.status;
    if (run.status == 0) {
      EXPECT_TRUE(console.err.empty());
      // The turn's catch line is empty, and a later container still has its
      // line.
      const auto catchLine = std::find(console.out.begin(), console.out.end(), "catch ");
      if (catchLine != console.out.end() && catchLine + 1 != console.out.end()) {
        refusedInATurnAndWentOn = true;
      }
      return;
    }
    EXPECT_EQ(console.err, std::vector<std::string>{"Error: Out of memory"});
    EXPECT_EQ(console.flushesBeforeError, 1);
    if (run.fake.events.front().rfind("error ", 0) == 0) refusedWhileTakingArguments = true;
    // The missing container's turn ended, but its catch line never came.
    if (holdsLine(run.fake.events, "stat missing.bin") &&
        !holdsLine(console.out, "length too short!")) {
      refusedWhilePrintingACatchLine = true;
    }
  });
  EXPECT_TRUE(refusedWhileTakingArguments);
  EXPECT_TRUE(refusedWhilePrintingACatchLine);
  EXPECT_TRUE(refusedInATurnAndWentOn);
}

}  // namespace
}  // namespace dolmer::testing
