// The built binary with memory refused from some allocation on, for every
// allocation of a run: it ends with status 0, or with status 1 and
// "Error: Out of memory" as the last line of standard output and standard
// error together, never by a signal.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "binary_runner_posix.h"
#include "sample_file.h"
#include "scratch_folder.h"

namespace dolmer::testing {
namespace {

// The last line of text, without its line feed.
std::string_view lastLineOf(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  const std::size_t lineFeed = text.rfind('\n');
  return lineFeed == std::string_view::npos ? text : text.substr(lineFeed + 1);
}

RunResult runAllowing(const ScratchFolder& folder, long allocations) {
  RunOptions options;
  options.environment = {"LC_ALL=C", "LD_PRELOAD=" DOLMER_REFUSE_ALLOCATIONS_SHIM,
                         "DOLMER_ALLOCATIONS_ALLOWED=" + std::to_string(allocations)};
  // Standard error on standard output: one file, to check the order.
  options.inChildBeforeExec = [] { ::dup2(1, 2); };
  return runDolmer(folder.path(), {"sample.bin", "missing-container.bin", "short.bin", "x.bin"},
                   options);
}

TEST(RefusedMemory, EveryAllocationFromMainOnMayBeRefused) {
  ScratchFolder folder;
  folder.put("sample.bin", sampleBytes());
  folder.put("x.bin", sampleBytes());
  folder.put("short.bin", "short");
  const RunResult plain = runAllowing(folder, 1'000'000);
  ASSERT_EQ(plain.exitStatus, 0) << plain.out;
  ASSERT_NE(plain.out.find("catch missing-container.bin: No such file or directory"),
            std::string::npos);

  int outOfMemoryRuns = 0;
  bool reachedThePlainRun = false;
  for (long allowed = 0; allowed <= 400 && !reachedThePlainRun; ++allowed) {
    SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
    const RunResult run = runAllowing(folder, allowed);
    ASSERT_TRUE(run.exitStatus == 0 || run.exitStatus == 1) << "status " << run.exitStatus << "\n"
                                                            << run.out;
    if (run.exitStatus == 1) {
      EXPECT_EQ(lastLineOf(run.out), "Error: Out of memory") << run.out;
      ++outOfMemoryRuns;
    }
    reachedThePlainRun = run.out == plain.out;  // past the run's last allocation
  }
  EXPECT_TRUE(reachedThePlainRun) << "the runs never got past their allocations";
  EXPECT_GT(outOfMemoryRuns, 0) << "no run came to the last-resort handler";
}

}  // namespace
}  // namespace dolmer::testing
