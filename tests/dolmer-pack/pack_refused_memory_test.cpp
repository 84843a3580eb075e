// The built dolmer-pack with memory refused from some allocation on, for
// every allocation of a run (allocation_shim.h): it ends with status 0 or
// 1, never by a signal, and a run that memory ended prints
// "dolmer-pack: memory exhausted" last. Whatever is refused, each container
// is left as it was or packed whole, and no temporary file stays behind.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "allocation_shim.h"
#include "binary_runner.h"
#include "sample_container.h"
#include "sample_file.h"
#include "scratch_folder.h"

namespace dolmer::testing {
namespace {

// a.bin replaces an older file, missing.bin has no pieces, b.bin is new.
void putContainers(const ScratchFolder& folder) {
  putSamplePieces(folder, "a");
  putSamplePieces(folder, "b");
  folder.put("a.bin", "a as it was");
}

TEST(PackRefusedMemory, EveryAllocationFromMainOnMayBeRefused) {
  const ProgramUnderShim pack{packBinary(),
                              {"a.bin", "missing.bin", "b.bin"},
                              putContainers,
                              "dolmer-pack: memory exhausted"};
  const RunResult plain = runAllowingAllocations(pack, 1'000'000);
  ASSERT_EQ(plain.exitStatus, 1) << plain.out;
  ASSERT_EQ(plain.out,
            sampleReportText() +
                "dolmer-pack: missing.bin: no piece files (missing01.m ... missing12.m): No such "
                "file or directory\n" +
                sampleReportText());

  const ScratchFolder found;
  putContainers(found);
  const FolderContents before = found.contents();
  sweepAllowedAllocations(pack, plain, 1000, [&](const ScratchFolder& folder, const RunResult&) {
    FolderContents contents = folder.contents();
    for (const char* container : {"a.bin", "b.bin"}) {
      const auto file = contents.find(container);
      if (file == contents.end() || file->second != sampleBytes()) continue;
      // Packed whole: compare the rest with what the run found.
      const auto was = before.find(container);
      if (was == before.end()) {
        contents.erase(file);
      } else {
        file->second = was->second;
      }
    }
    EXPECT_EQ(contents, before) << "a container half written or a temporary file left";
  });
}

}  // namespace
}  // namespace dolmer::testing
