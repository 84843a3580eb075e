// The built dolmer with memory refused from some allocation on, for every
// allocation of a run (allocation_shim.h): it ends with status 0, or with
// status 1 and "Error: Out of memory" as the last line of standard output
// and standard error together, never by a signal. Memory refused in a
// container's turn costs it an empty catch line, and the run goes on.
#include <gtest/gtest.h>

#include <string>

#include "allocation_shim.h"
#include "binary_runner.h"
#include "sample_file.h"
#include "scratch_folder.h"

namespace dolmer::testing {
namespace {

TEST(RefusedMemory, EveryAllocationFromMainOnMayBeRefused) {
  const ProgramUnderShim dolmer{dolmerBinary(),
                                {"sample.bin", "missing-container.bin", "short.bin", "x.bin"},
                                [](const ScratchFolder& folder) {
                                  folder.put("sample.bin", sampleBytes());
                                  folder.put("x.bin", sampleBytes());
                                  folder.put("short.bin", "short");
                                },
                                "Error: Out of memory"};
  const RunResult plain = runAllowingAllocations(dolmer, 1'000'000);
  ASSERT_EQ(plain.exitStatus, 0) << plain.out;
  ASSERT_NE(plain.out.find("catch missing-container.bin: No such file or directory"),
            std::string::npos);

  bool refusedInATurnAndWentOn = false;
  sweepAllowedAllocations(dolmer, plain, 400, [&](const ScratchFolder&, const RunResult& run) {
    // An empty catch line, and after it the line of a later container.
    const std::size_t emptyCatch = run.out.find("catch \n");
    if (run.exitStatus == 0 && emptyCatch != std::string::npos && emptyCatch + 7 < run.out.size()) {
      refusedInATurnAndWentOn = true;
    }
  });
  EXPECT_TRUE(refusedInATurnAndWentOn);
}

}  // namespace
}  // namespace dolmer::testing
