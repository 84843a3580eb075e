// The built dolmer when the container is replaced between its size query
// and its open: the program is held in that open while the test puts a
// FIFO or a folder at the name. A FIFO opens at once, with no bytes, where
// a waiting open would wait for a writer that never comes; a folder fails
// as a folder does. Linux only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "binary_runner_posix.h"
#include "sample_file.h"
#include "scratch_folder.h"
#include "seccomp_write_faults.h"
#include "unique_fd.h"

namespace dolmer::testing {
namespace {

// Long enough for any machine to have ended a program that does not wait.
constexpr int kWaitRounds = 1000;
constexpr useconds_t kWaitRound = 10000;

// Runs dolmer over x.bin and y.bin with x.bin replaced by what replace puts
// there once dolmer has taken its size. A program still running after the
// wait is let go by opening x.bin for writing, and waited is set.
RunResult runWithSwappedContainer(const ScratchFolder& folder, void (*replace)(const fs::path&),
                                  bool& held, bool& waited) {
  folder.put("x.bin", sampleBytes());
  folder.put("y.bin", sampleBytes());
  const fs::path container = folder / "x.bin";
  FirstOpenHold hold("x.bin", [&] {
    fs::remove(container);
    replace(container);
  });
  RunOptions options;
  hold.armIn(options, [&](pid_t child) {
    for (int round = 0; round < kWaitRounds && !hasExited(child); ++round) ::usleep(kWaitRound);
    if (hasExited(child)) return;
    waited = true;
    const UniqueFd writer(::open(container.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  });
  RunResult result = runDolmer(folder.path(), {"x.bin", "y.bin"}, options);
  held = hold.held();
  return result;
}

TEST(SwappedContainer, FifoFailsAtOnceAsAnEmptyFileAndTheNextContainerIsCut) {
  if (!FirstOpenHold::available()) GTEST_SKIP() << "no seccomp listener for system calls here";
  const ScratchFolder folder("swapped-container");
  bool held = false;
  bool waited = false;

  const RunResult result = runWithSwappedContainer(
      folder, [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, held, waited);

  ASSERT_TRUE(held) << "dolmer never opened x.bin";
  EXPECT_FALSE(waited) << "dolmer waited in its open of the FIFO";
  // The FIFO has no bytes: as for a file emptied after its size was taken,
  // the offset table's first byte is missing.
  expectCleanRun(result, "catch ArrayBoundsError dolmer(23)\n" + sampleReportText());
  EXPECT_TRUE(fs::is_fifo(folder / "x.bin"));
  EXPECT_FALSE(fs::exists(folder / "x01.m"));
}

TEST(SwappedContainer, FolderFailsAsAFolderDoes) {
  if (!FirstOpenHold::available()) GTEST_SKIP() << "no seccomp listener for system calls here";
  const ScratchFolder folder("swapped-container");
  bool held = false;
  bool waited = false;

  const RunResult result = runWithSwappedContainer(
      folder, [](const fs::path& at) { fs::create_directory(at); }, held, waited);

  ASSERT_TRUE(held) << "dolmer never opened x.bin";
  EXPECT_FALSE(waited);
  struct stat entry {};
  ASSERT_EQ(::stat((folder / "x.bin").c_str(), &entry), 0);
  // A folder whose entry records no size reads as no bytes at all.
  const std::string failure =
      entry.st_size > 0 ? "catch x.bin: Is a directory" : "catch ArrayBoundsError dolmer(23)";
  expectCleanRun(result, failure + "\n" + sampleReportText());
}

}  // namespace
}  // namespace dolmer::testing
