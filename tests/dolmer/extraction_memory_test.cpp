// Memory refused at each allocation of a whole run in turn, from taking the
// argument list to the last line: the run ends with status 0, or with 1 and
// "Error: Out of memory" as its one line on standard error, and never by
// std::terminate, which would end this test program.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "allocation_refusal.h"
#include "container.h"
#include "dolmer/extraction.h"
#include "fake_platform.h"

namespace dolmer {
namespace {

using testing::AllocationRefusal;
using testing::FakeSystem;

// A good container, a missing one, a short one and one whose piece fails
// its start check: every kind of line is printed.
constexpr std::array<const char*, 5> kArguments = {"dolmer", "good.bin", "missing.bin", "short.bin",
                                                   "bad.bin"};
constexpr std::size_t kGoodSize = 200;

void addContainers(FakeSystem& fake) {
  fake.platform.files["good.bin"] =
      testing::containerWith(testing::evenlySpaced(48, 10), kGoodSize);
  fake.platform.files["short.bin"] = std::string(20, 's');
  fake.platform.files["bad.bin"] =
      testing::containerWith(testing::evenlySpaced(48, 100), kGoodSize);
}

struct RunUnderRefusal {
  int status = 0;
  bool refused = false;
  FakeSystem fake;
};

void runRefusingAllocation(std::size_t nth, RunUnderRefusal& run) {
  addContainers(run.fake);
  const MainArguments arguments(static_cast<int>(kArguments.size()), kArguments.data());
  const AllocationRefusal refusal(nth);
  run.status = runProgram(arguments, run.fake.platform, run.fake.console);
  run.refused = refusal.refused();
}

bool printed(const FakeSystem& fake, const std::string& line) {
  return std::find(fake.console.out.begin(), fake.console.out.end(), line) !=
         fake.console.out.end();
}

TEST(DriverUnderRefusedMemory, EndsWithStatusZeroOrOutOfMemoryAtEveryAllocation) {
  bool refusedWhileTakingArguments = false;
  bool refusedWhilePrintingACatchLine = false;
  std::size_t nth = 1;
  for (;; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth) + " refused");
    RunUnderRefusal run;
    runRefusingAllocation(nth, run);
    const auto& console = run.fake.console;
    if (!run.refused) {
      // Past the run's last allocation: the run is the plain one.
      EXPECT_EQ(run.status, 0);
      EXPECT_TRUE(console.err.empty());
      EXPECT_TRUE(printed(run.fake, "catch ArrayBoundsError dolmer(36)"));
      break;
    }
    ASSERT_TRUE(run.status == 0 || run.status == 1) << run.status;
    if (run.status == 0) {
      EXPECT_TRUE(console.err.empty());
      continue;
    }
    EXPECT_EQ(console.err, std::vector<std::string>{"Error: Out of memory"});
    EXPECT_EQ(console.flushesBeforeError, 1);
    if (run.fake.events.front().rfind("error ", 0) == 0) refusedWhileTakingArguments = true;
    // The missing container's turn ended, but its catch line never came.
    const bool missingWasQueried = std::find(run.fake.events.begin(), run.fake.events.end(),
                                             "stat missing.bin") != run.fake.events.end();
    if (missingWasQueried && !printed(run.fake, "length too short!")) {
      refusedWhilePrintingACatchLine = true;
    }
    ASSERT_LT(nth, 100000u) << "the run never got past its allocations";
  }
  EXPECT_TRUE(refusedWhileTakingArguments);
  EXPECT_TRUE(refusedWhilePrintingACatchLine);
}

}  // namespace
}  // namespace dolmer
