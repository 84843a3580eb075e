// dolmer-pack in-process over the machine's own platform, POSIX or Windows:
// names beyond ASCII, pieces larger than one block, a container that cannot
// be replaced. The console is the fake one, so its lines can be compared.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "container.h"
#include "core/platform.h"
#include "dolmer-pack/pack_program.h"
#include "fake_platform.h"
#include "listed_arguments.h"
#include "scratch_folder.h"

namespace dolmer::testing {
namespace {

// The scratch folder is the current folder while a test runs and the
// containers are named by their leaf names: the base name of a container
// runs up to the first "." of its name, so a "." in the path of the
// temporary folder (mktemp -d names its folders tmp.XXXXXXXXXX) would
// otherwise cut it short.
class PackPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::current_path(folder_.path()); }
  // Before the folder goes: Windows removes no folder that is current.
  void TearDown() override { fs::current_path(previous_); }

  int pack(const std::vector<std::string>& containers) {
    std::vector<std::string> arguments = {"dolmer-pack"};
    arguments.insert(arguments.end(), containers.begin(), containers.end());
    return runPackProgram(testing::ListedArguments(arguments), systemPlatform(), system_.console);
  }

  const fs::path previous_ = fs::current_path();
  ScratchFolder folder_{"pack-platform"};
  FakeSystem system_;
};

TEST_F(PackPlatformTest, PacksPiecesLargerThanOneBlockUnderANameBeyondAscii) {
  const PackedContainer packed({0, 3 << 20, 1, 0, 17, (1 << 20) + 1, 0, 0, 5, 0, 0, 9});
  folder_.put(packed.pieces("\xc3\xbc\xe2\x82\xac"));
  const FolderContents before = folder_.contents();

  EXPECT_EQ(pack({"\xc3\xbc\xe2\x82\xac.bin"}), 0);

  EXPECT_EQ(readFile(folder_ / "\xc3\xbc\xe2\x82\xac.bin"), packed.bytes);
  EXPECT_EQ(system_.console.out.size(), 12U);
  EXPECT_TRUE(system_.console.err.empty()) << system_.console.err.front();
  EXPECT_EQ(folder_.contents(), merged({{"\xc3\xbc\xe2\x82\xac.bin", packed.bytes}}, before))
      << "a temporary file was left";
}

TEST_F(PackPlatformTest, AFolderNamedAsTheContainerIsRefusedAndTheNextIsPacked) {
  const PackedContainer packed({7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7});
  folder_.put(packed.pieces("d"));
  folder_.put(packed.pieces("e"));
  fs::create_directory(folder_ / "d.bin");
  folder_.put("d.bin/inside", "kept");
  folder_.put("e.bin", "old");
  const FolderContents before = folder_.contents();

  EXPECT_EQ(pack({"d.bin", "e.bin"}), 1);

  // Only a regular file is replaced: a folder is refused before its pieces
  // are read.
  EXPECT_EQ(system_.console.err,
            std::vector<std::string>{"dolmer-pack: d.bin: not a regular file"});
  EXPECT_EQ(readFile(folder_ / "d.bin/inside"), "kept");
  EXPECT_EQ(folder_.contents(), merged({{"e.bin", packed.bytes}}, before))
      << "a temporary file was left";
}

TEST_F(PackPlatformTest, AMissingPieceIsNamedWithTheSystemsText) {
  folder_.put(PackedContainer({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}).pieces("m"));
  const std::string missing = pieceName("m", 5);
  fs::remove(folder_ / missing);
  const FolderContents before = folder_.contents();

  EXPECT_EQ(pack({"m.bin"}), 1);

  ASSERT_EQ(system_.console.err.size(), 1U);
  const std::string prefix = "dolmer-pack: m.bin: " + missing + ": ";
  EXPECT_EQ(system_.console.err.front().rfind(prefix, 0), 0U) << system_.console.err.front();
  EXPECT_GT(system_.console.err.front().size(), prefix.size());
  EXPECT_EQ(folder_.contents(), before);
}

}  // namespace
}  // namespace dolmer::testing
