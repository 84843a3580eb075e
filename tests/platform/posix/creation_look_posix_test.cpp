// The POSIX look at piece names before dolmer's open: what each name leads
// to on the real file system, and the kernel's rule for existing files in
// shared sticky folders, which the look applies itself.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "core/platform.h"
#include "platform/posix/creation_look_posix.h"
#include "row_name.h"
#include "scratch_folder.h"

namespace dolmer {
namespace {

namespace fs = std::filesystem;

struct RuleCase {
  const char* name;
  mode_t folderMode;
  uid_t folderOwner;
  uid_t fileOwner;
  uid_t user;
  int setting;
  bool refused;
};

void PrintTo(const RuleCase& row, std::ostream* out) { *out << row.name; }

constexpr uid_t kRoot = 0;
constexpr uid_t kAlice = 1000;
constexpr uid_t kBob = 1234;

class KernelSharedFolderRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(KernelSharedFolderRule, IsTheKernels) {
  const RuleCase& row = GetParam();
  EXPECT_EQ(kernelRefusesOpenInSharedFolder(row.folderMode | S_IFDIR, row.folderOwner,
                                            row.fileOwner, row.user, row.setting),
            row.refused);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KernelSharedFolderRule,
    ::testing::Values(
        RuleCase{"AnotherUsersFileWhereAllWrite", 01777, kRoot, kBob, kAlice, 1, true},
        RuleCase{"RootIsHeldToItToo", 01777, kAlice, kBob, kRoot, 1, true},
        RuleCase{"TheSettingOff", 01777, kRoot, kBob, kAlice, 0, false},
        RuleCase{"TheUsersOwnFile", 01777, kRoot, kAlice, kAlice, 1, false},
        RuleCase{"TheFolderOwnersFile", 01777, kBob, kBob, kAlice, 1, false},
        RuleCase{"NotSticky", 00777, kRoot, kBob, kAlice, 2, false},
        RuleCase{"GroupWritableWithSetting1", 01770, kRoot, kBob, kAlice, 1, false},
        RuleCase{"GroupWritableWithSetting2", 01770, kRoot, kBob, kAlice, 2, true},
        RuleCase{"OnlyOthersMayWrite", 01707, kRoot, kBob, kAlice, 1, true},
        RuleCase{"StickyWhereOnlyItsOwnerWrites", 01755, kRoot, kBob, kAlice, 2, false}),
    testing::rowName);

using Kind = CreationOutlook::Kind;

TEST(PosixCreationLook, TellsWhatEachNameLeadsTo) {
  const testing::ScratchFolder folder("creation-look");
  folder.put("existing.m", "old");
  fs::create_hard_link(folder / "existing.m", folder / "second.m");
  fs::create_directory(folder / "folder.m");
  ASSERT_EQ(::mkfifo((folder / "fifo.m").c_str(), 0600), 0);
  fs::create_symlink("existing.m", folder / "link.m");
  fs::create_symlink("missing/x.m", folder / "dangling.m");
  const std::string at = folder.path().string() + "/";
  const std::vector<std::string> names = {
      at + "new.m",   at + "existing.m", at + "second.m",   at + "folder.m",
      at + "fifo.m",  at + "link.m",     at + "dangling.m", at + std::string(256, 'n'),
      at + "none/x.m"};

  const std::vector<CreationOutlook> outlooks = lookBeforeCreatingPosix(names);

  ASSERT_EQ(outlooks.size(), names.size());
  struct stat existing {};
  ASSERT_EQ(::stat((folder / "existing.m").c_str(), &existing), 0);
  const FileIdentity identity{.volume = static_cast<std::uint64_t>(existing.st_dev),
                              .file = {static_cast<std::uint64_t>(existing.st_ino), 0}};
  EXPECT_EQ(outlooks[0].kind, Kind::kNew);
  EXPECT_EQ(outlooks[1].kind, Kind::kExisting);
  EXPECT_EQ(outlooks[1].identity, identity);
  EXPECT_EQ(outlooks[2].identity, identity) << "a hard link";
  EXPECT_EQ(outlooks[3].kind, Kind::kRefused);
  EXPECT_EQ(outlooks[3].reason, "Is a directory");
  EXPECT_EQ(outlooks[4].kind, Kind::kNotRegular);
  EXPECT_EQ(outlooks[5].identity, identity) << "a symbolic link";
  EXPECT_EQ(outlooks[6].kind, Kind::kRefused);
  EXPECT_EQ(outlooks[6].reason, "No such file or directory");
  EXPECT_EQ(outlooks[7].kind, Kind::kRefused);
  EXPECT_EQ(outlooks[7].reason, "File name too long");
  EXPECT_EQ(outlooks[8].kind, Kind::kRefused);
  EXPECT_EQ(outlooks[8].reason, "No such file or directory");
  EXPECT_EQ(testing::contentsOf(folder.path()).size(), 6U) << "the look created a file";
}

// A name the look found no link at leads through no other user's link, and
// the listing does not look at it again for one.
TEST(PosixCreationLook, TellsWhichNamesAreNoLinks) {
  const testing::ScratchFolder folder("creation-look-links");
  folder.put("existing.m", "old");
  fs::create_directory(folder / "folder.m");
  ASSERT_EQ(::mkfifo((folder / "fifo.m").c_str(), 0600), 0);
  fs::create_symlink("existing.m", folder / "link.m");
  fs::create_symlink("missing/x.m", folder / "dangling.m");
  fs::create_symlink("folder.m", folder / "to-folder.m");
  struct Row {
    const char* name;
    bool mayBeLink;
  };
  const std::array rows = {
      Row{"new.m", false},  Row{"existing.m", false}, Row{"folder.m", false},
      Row{"fifo.m", false}, Row{"none/x.m", false},   Row{"existing.m/x.m", false},
      Row{"link.m", true},  Row{"dangling.m", true},  Row{"to-folder.m", true},
  };
  std::vector<std::string> names;
  names.reserve(rows.size());
  for (const auto& row : rows) names.push_back(folder.path().string() + "/" + row.name);

  const std::vector<CreationOutlook> outlooks = lookBeforeCreatingPosix(names);

  ASSERT_EQ(outlooks.size(), names.size());
  for (std::size_t at = 0; at < names.size(); ++at) {
    EXPECT_EQ(outlooks[at].mayBeLink, rows[at].mayBeLink) << rows[at].name;
  }
  EXPECT_EQ(outlooks[5].reason, "Not a directory");
  EXPECT_EQ(outlooks[8].reason, "Is a directory");
}

}  // namespace
}  // namespace dolmer
