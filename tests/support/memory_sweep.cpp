#include "memory_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "allocation_refusal.h"

namespace dolmer::testing {

namespace {

// A run that came to no refused allocation within this many was never going
// to get past them.
constexpr std::size_t kMostAllocations = 100000;

}  // namespace

void runRefusing(const SweptProgram& program, std::size_t nth, SweptRun& run) {
  if (program.setUp) program.setUp(run.fake.platform);
  std::vector<const char*> values;
  values.reserve(program.arguments.size());
  for (const std::string& argument : program.arguments) values.push_back(argument.c_str());
  const MainArguments arguments(static_cast<int>(values.size()), values.data());
  run.refusedAllocation = nth;
  if (nth == 0) {
    run.status = program.entry(arguments, run.fake.platform, run.fake.console);
    return;
  }
  const AllocationRefusal refusal(nth);
  run.status = program.entry(arguments, run.fake.platform, run.fake.console);
  run.refused = refusal.refused();
}

void sweepEveryAllocation(const SweptProgram& program, const SweptRun& plain,
                          const std::function<void(const SweptRun&)>& checkRefused) {
  for (std::size_t nth = 1;; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth) + " refused");
    SweptRun run;
    runRefusing(program, nth, run);
    EXPECT_EQ(run.fake.platform.openHandles(), 0);
    EXPECT_EQ(run.fake.platform.liveBuffers(), 0);
    if (!run.refused) {
      // Past the run's last allocation: the run is the plain one.
      EXPECT_EQ(run.status, plain.status);
      EXPECT_EQ(run.fake.console.out, plain.fake.console.out);
      EXPECT_EQ(run.fake.console.err, plain.fake.console.err);
      EXPECT_EQ(run.fake.platform.files, plain.fake.platform.files);
      return;
    }
    checkRefused(run);
    ASSERT_LT(nth, kMostAllocations) << "the run never got past its allocations";
  }
}

bool holdsLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace dolmer::testing
