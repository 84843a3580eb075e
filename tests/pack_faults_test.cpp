// dolmer-pack under the system's own faults: a file size limit that stops the
// temporary file at any byte, and a folder the user may not write to. Each
// time the container stays exactly as it was, no temporary file is left, and
// the next container is packed.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "binary_runner_posix.h"
#include "container.h"
#include "file_snapshot.h"
#include "sample_container.h"
#include "sample_file.h"
#include "scratch_folder.h"

namespace dolmer::testing {
namespace {

// y's pieces: eleven empty ones and one byte, 49 bytes in all.
void putSmallPieces(const ScratchFolder& folder, const std::string& baseName) {
  for (int k = 1; k <= kPieceCount; ++k) folder.put(pieceName(baseName, k), k == 12 ? "y" : "");
}

void putSamplePieces(const ScratchFolder& folder, const std::string& baseName) {
  for (const auto& [name, bytes] : samplePieces(baseName)) folder.put(name, bytes);
}

// What y's pieces pack into, and what packing them prints.
std::string smallContainer() {
  std::string table;
  for (int k = 0; k < kPieceCount; ++k) table += std::string("\0\0\0\x30", 4);
  return table + "y";
}

std::string smallReport() {
  std::string report;
  for (int k = 1; k < kPieceCount; ++k) report += "cur : 00030 next : 00030 - length : 0000\n";
  return report + "cur : 00030 next : 00031 - length : 0001\n";
}

class PackFileSizeLimit : public ::testing::TestWithParam<rlim_t> {};

TEST_P(PackFileSizeLimit, StopsTheTemporaryFileAndLeavesTheContainer) {
  const ScratchFolder folder;
  putSamplePieces(folder, "x");
  putSmallPieces(folder, "y");
  folder.put("x.bin", "x as it was");
  const FolderContents before = folder.contents();
  const FileSnapshot container(folder.path(), {"x.bin"});
  RunOptions options;
  options.limits = {{RLIMIT_FSIZE, GetParam()}};

  const RunResult result = runPack(folder.path(), {"x.bin", "y.bin"}, options);

  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(std::regex_match(
      result.err, std::regex(R"(dolmer-pack: x\.bin: x\.bin\.\w{6}: File too large\n)")))
      << result.err;
  EXPECT_TRUE(container.changes().empty());
  EXPECT_EQ(folder.contents(), merged({{"y.bin", smallContainer()}}, before))
      << "a temporary file was left";
  EXPECT_EQ(result.out, smallReport());
}

INSTANTIATE_TEST_SUITE_P(Limits, PackFileSizeLimit, ::testing::Values(49, 50, 64, 300, 511));

// Root passes every permission check, so the refusal shows only for an
// ordinary user: run as root, the program runs as nobody.
constexpr UserIdentity kNobody{65534, 65534};

TEST(PackReadOnlyFolder, RefusesTheTemporaryFileAndPacksTheNextContainer) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  const ScratchFolder folder;
  fs::permissions(folder.path(), fs::perms::all);
  fs::create_directory(folder.path() / "locked");
  putSamplePieces(folder, "locked/x");
  putSmallPieces(folder, "y");
  folder.put("locked/x.bin", "x as it was");
  fs::permissions(folder.path() / "locked", fs::perms(0555));
  RunOptions options;
  options.user = kNobody;
  const RunResult probe = runPack(folder.path(), {"--version"}, options);
  if (probe.exitStatus != 0) GTEST_SKIP() << "user nobody cannot run the program here";
  const FolderContents before = contentsOf(folder.path() / "locked");
  const FileSnapshot container(folder.path(), {"locked/x.bin"});

  const RunResult result = runPack(folder.path(), {"-q", "locked/x.bin", "y.bin"}, options);

  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(std::regex_match(
      result.err,
      std::regex(R"(dolmer-pack: locked/x\.bin: locked/x\.bin\.\w{6}: Permission denied\n)")))
      << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(container.changes().empty());
  EXPECT_EQ(contentsOf(folder.path() / "locked"), before);
  EXPECT_EQ(readFile(folder.path() / "y.bin"), smallContainer());
  fs::permissions(folder.path() / "locked", fs::perms::owner_all, fs::perm_options::add);
}

}  // namespace
}  // namespace dolmer::testing
