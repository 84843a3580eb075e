// dolmer-cut as a program with memory refused at each allocation of a
// whole run in turn, from taking the argument list to the last line
// (memory_sweep.h). Refused in a container's turn, it fails that container
// alone, with "dolmer-cut: CONTAINER: memory exhausted" or the line of the
// step it failed ("Out of memory"), and the next one is cut; refused
// outside a turn, the run ends with "dolmer-cut: memory exhausted".
// Whatever is refused, the status is 1, and every piece file is as the run
// found it or as the run with no memory refused wrote it: none
// half-written, no temporary file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "container.h"
#include "dolmer-cut/cut_program.h"
#include "fake_platform.h"
#include "memory_sweep.h"
#include "sample_container.h"

namespace dolmer::testing {
namespace {

using Files = std::map<std::string, std::string>;

void putContainers(FakePlatform& platform) {
  platform.files["a.bin"] = containerWith(kSampleEntries, kSampleSize);
  platform.files["b.bin"] = containerWith(kSampleEntries, kSampleSize);
  // One piece name of b's holds older bytes, replaced through a new file.
  platform.files["b05.m"] = "older bytes";
}

std::optional<std::string> fileIn(const Files& files, const std::string& name) {
  const auto file = files.find(name);
  if (file == files.end()) return std::nullopt;
  return file->second;
}

TEST(CutUnderRefusedMemory, FailsOneContainerOrTheRunAndLeavesNoPieceHalfWritten) {
  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{{"-v"}, {"--json"}, {"-O"}}) {
    SCOPED_TRACE(options.front());
    SweptProgram cut;
    cut.entry = runCutProgram;
    cut.arguments = {"dolmer-cut"};
    cut.arguments.insert(cut.arguments.end(), options.begin(), options.end());
    for (const char* container : {"a.bin", "missing.bin", "b.bin"}) {
      cut.arguments.emplace_back(container);
    }
    cut.setUp = putContainers;
    SweptRun plain;
    runRefusing(cut, 0, plain);
    ASSERT_EQ(plain.status, 1);
    FakeSystem found;
    putContainers(found.platform);
    const Files& before = found.platform.files;
    const Files& after = plain.fake.platform.files;

    int failedTurns = 0;
    int endedRuns = 0;
    sweepEveryAllocation(cut, plain, [&](const SweptRun& run) {
      EXPECT_EQ(run.status, 1);
      const Files& files = run.fake.platform.files;
      std::set<std::string> names;
      for (const Files* each : {&files, &before, &after}) {
        for (const auto& [name, bytes] : *each) names.insert(name);
      }
      for (const std::string& name : names) {
        const std::optional<std::string> now = fileIn(files, name);
        EXPECT_TRUE(now == fileIn(before, name) || now == fileIn(after, name))
            << name << " is neither as it was nor as the cut writes it";
      }
      const std::vector<std::string>& err = run.fake.console.err;
      const std::vector<std::string>& plainErr = plain.fake.console.err;
      if (!err.empty() && err.back() == "dolmer-cut: memory exhausted") {
        ++endedRuns;
        return;
      }
      // A line the plain run has not: a container whose turn memory
      // refused, said as such ("memory exhausted", or the system's text of
      // a step that it failed, "Out of memory").
      bool turnFailed = false;
      for (const std::string& line : err) {
        if (std::find(plainErr.begin(), plainErr.end(), line) != plainErr.end()) continue;
        EXPECT_TRUE(line.find("memory exhausted") != std::string::npos ||
                    line.find("Out of memory") != std::string::npos)
            << line;
        turnFailed = true;
      }
      if (turnFailed) {
        ++failedTurns;
        return;
      }
      // The fake's own log or its keeping of a line took the refusal: the
      // run went as the plain one.
      if (run.fake.console.lostLines == 0) {
        EXPECT_EQ(err, plainErr) << "allocation " << run.refusedAllocation;
      }
      EXPECT_TRUE(files == after) << "allocation " << run.refusedAllocation;
    });
    EXPECT_GT(failedTurns, 0);
    EXPECT_GT(endedRuns, 0);
  }
}

}  // namespace
}  // namespace dolmer::testing
