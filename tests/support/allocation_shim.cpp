#include "allocation_shim.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "binary_runner_posix.h"

namespace dolmer::testing {

RunResult runAllowingAllocations(const ProgramUnderShim& program, long allowed,
                                 const FolderCheck& check) {
  const ScratchFolder folder("refused-memory");
  if (program.setUp) program.setUp(folder);
  RunOptions options;
  options.program = program.program;
  options.environment = {"LC_ALL=C", "LD_PRELOAD=" DOLMER_REFUSE_ALLOCATIONS_SHIM,
                         "DOLMER_ALLOCATIONS_ALLOWED=" + std::to_string(allowed)};
  // Standard error on standard output: one file, to check the order.
  options.inChildBeforeExec = [] { ::dup2(1, 2); };
  RunResult result = runDolmer(folder.path(), program.arguments, options);
  if (check) check(folder, result);
  return result;
}

void sweepAllowedAllocations(const ProgramUnderShim& program, const RunResult& plain, long most,
                             const FolderCheck& check) {
  int outOfMemoryRuns = 0;
  bool reachedThePlainRun = false;
  for (long allowed = 0; allowed <= most && !reachedThePlainRun; ++allowed) {
    SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
    const RunResult run = runAllowingAllocations(program, allowed, check);
    ASSERT_TRUE(run.exitStatus == 0 || run.exitStatus == 1) << "status " << run.exitStatus << "\n"
                                                            << run.out;
    reachedThePlainRun = run.out == plain.out;  // past the run's last allocation
    if (run.exitStatus == 1 && !reachedThePlainRun) {
      EXPECT_EQ(lastLineOf(run.out), program.outOfMemoryLine) << run.out;
      ++outOfMemoryRuns;
    }
  }
  EXPECT_TRUE(reachedThePlainRun) << "the runs never got past their allocations";
  EXPECT_GT(outOfMemoryRuns, 0) << "no run came to the last-resort handler";
}

std::string_view lastLineOf(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  const std::size_t lineFeed = text.rfind('\n');
  return lineFeed == std::string_view::npos ? text : text.substr(lineFeed + 1);
}

}  // namespace dolmer::testing
