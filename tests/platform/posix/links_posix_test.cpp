// The POSIX resolver of symbolic links against the real file system: the
// folder it holds and the name it hands back, its refusals, and the
// kernel's rule for links in shared folders, which it applies itself.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "binary_runner_posix.h"
#include "capabilities.h"
#include "core/platform.h"
#include "core/system_failure.h"
#include "failure_said.h"
#include "in_child_posix.h"
#include "platform/posix/links_posix.h"
#include "row_name.h"
#include "scratch_folder.h"

namespace dolmer {
namespace {

namespace fs = std::filesystem;
using testing::failureOf;
using testing::FailureSaid;
using testing::systemSaid;

// dolmer-pack's open of its pieces.
constexpr ReadOptions kPieceReading{
    .regularOnly = true, .longNames = true, .sharing = ReadOptions::Sharing::kReadOnly};

struct RuleCase {
  const char* name;
  mode_t folderMode;
  uid_t folderOwner;
  uid_t linkOwner;
  uid_t user;
  int setting;
  bool followed;
};

void PrintTo(const RuleCase& row, std::ostream* out) { *out << row.name; }

constexpr uid_t kRoot = 0;
constexpr uid_t kAlice = 1000;
constexpr uid_t kBob = 1234;

class KernelLinkRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(KernelLinkRule, FollowsAsTheKernelDoes) {
  const RuleCase& row = GetParam();
  EXPECT_EQ(kernelFollowsLink(row.folderMode | S_IFDIR, row.folderOwner, row.linkOwner, row.user,
                              row.setting),
            row.followed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KernelLinkRule,
    ::testing::Values(RuleCase{"AnotherUsersLinkInASharedFolder", 01777, kRoot, kBob, kAlice, 1,
                               false},
                      RuleCase{"RootIsHeldToItToo", 01777, kAlice, kBob, kRoot, 1, false},
                      RuleCase{"TheSettingOff", 01777, kRoot, kBob, kAlice, 0, true},
                      RuleCase{"TheUsersOwnLink", 01777, kRoot, kAlice, kAlice, 1, true},
                      RuleCase{"TheFolderOwnersLink", 01777, kBob, kBob, kAlice, 1, true},
                      RuleCase{"StickyButNotWritableByAll", 01775, kRoot, kBob, kAlice, 1, true},
                      RuleCase{"WritableByAllButNotSticky", 00777, kRoot, kBob, kAlice, 1, true},
                      RuleCase{"OnlyWritableByOthers", 01772, kRoot, kBob, kAlice, 1, false}),
    testing::rowName);

// Links of every kind around a store folder; names are absolute, so the
// folder names they resolve to are too.
class PosixLinks : public ::testing::Test {
 protected:
  PosixLinks() {
    fs::create_directories(folder / "store");
    fs::create_directories(folder / "sub");
    folder.put("store/real.bin", "real");
    fs::create_symlink("store/real.bin", folder / "relative.bin");
    fs::create_symlink(folder / "relative.bin", folder / "absolute.bin");
    fs::create_symlink("store/new.bin", folder / "dangling.bin");
    fs::create_symlink("../store/real.bin", folder / "sub/up.bin");
    fs::create_symlink("store", folder / "via");
    fs::create_symlink("loop.bin", folder / "loop.bin");
  }

  [[nodiscard]] std::string name(const std::string& leaf) const { return folder.name(leaf); }

  const testing::ScratchFolder folder{"links"};
};

bool sameFile(int descriptor, const fs::path& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(descriptor, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

TEST_F(PosixLinks, HoldTheFolderOfTheFileTheNameLeadsTo) {
  struct Row {
    const char* label;
    std::string name;
    std::string folderName;  // as the user would name it
    std::string leaf;
    std::string realFolder;
  };
  const std::string top = name("");
  const std::vector<Row> rows = {
      {"plain", name("store/real.bin"), top + "store/", "real.bin", "store"},
      {"relative link", name("relative.bin"), top + "store/", "real.bin", "store"},
      {"chain of links", name("absolute.bin"), top + "store/", "real.bin", "store"},
      {"dangling link", name("dangling.bin"), top + "store/", "new.bin", "store"},
      {"link up a folder", name("sub/up.bin"), top + "sub/../store/", "real.bin", "store"},
      {"link in the folder part", name("via/real.bin"), top + "via/", "real.bin", "store"},
      {"missing file", name("sub/none.bin"), top + "sub/", "none.bin", "sub"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const PosixPlace place = resolvePosixLinks(row.name);
    EXPECT_EQ(place.folderName, row.folderName);
    EXPECT_EQ(place.leaf, row.leaf);
    EXPECT_EQ(place.shownName(), row.folderName + row.leaf);
    EXPECT_TRUE(place.flushable);
    EXPECT_TRUE(sameFile(place.folder.get(), folder / row.realFolder));
  }
}

TEST_F(PosixLinks, ANameInTheCurrentFolderHasNoFolderPart) {
  const fs::path previous = fs::current_path();
  fs::current_path(folder.path());
  const PosixPlace place = resolvePosixLinks("relative.bin");
  fs::current_path(previous);
  EXPECT_EQ(place.folderName, "store/");
  EXPECT_EQ(place.leaf, "real.bin");
  EXPECT_TRUE(sameFile(place.folder.get(), folder / "store"));
}

TEST_F(PosixLinks, RefusesCirclesFoldersAndMissingFoldersWithTheSystemsText) {
  folder.put("file", "");
  const std::vector<std::pair<std::string, FailureSaid>> rows = {
      {name("loop.bin"), systemSaid(FailureKind::kOther, ELOOP)},
      {name("store/"), systemSaid(FailureKind::kNotRegular, EISDIR)},
      {name("store/.."), systemSaid(FailureKind::kNotRegular, EISDIR)},
      {name("missing/x.bin"), systemSaid(FailureKind::kMissing, ENOENT)},
      {name("file/x.bin"), systemSaid(FailureKind::kMissing, ENOTDIR)},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(failureOf([&] { resolvePosixLinks(row.first); }), row.second) << row.first;
  }
}

// As many links in a row as the kernel follows, and one more.
TEST_F(PosixLinks, FollowsAsManyLinksInARowAsTheKernel) {
  for (int k = 0; k <= kMostLinksFollowed; ++k) {
    fs::create_symlink(k == 0 ? "store/real.bin" : "hop" + std::to_string(k - 1),
                       folder / ("hop" + std::to_string(k)));
  }
  const std::string longest = "hop" + std::to_string(kMostLinksFollowed - 1);
  EXPECT_EQ(resolvePosixLinks(name(longest)).leaf, "real.bin");
  const std::string tooLong = "hop" + std::to_string(kMostLinksFollowed);
  EXPECT_EQ(failureOf([&] { resolvePosixLinks(name(tooLong)); }),
            systemSaid(FailureKind::kOther, ELOOP));
}

// A folder the user may search and write but not read is held as a path:
// every step works in it, only the flush of the folder does not.
TEST_F(PosixLinks, AFolderThatCannotBeReadIsHeldAllTheSame) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  fs::create_directory(folder / "dropbox");
  fs::permissions(folder.path(), fs::perms(0755));
  if (const std::string why = testing::cannotWorkAs({65534, 65534}, folder.path()); !why.empty()) {
    GTEST_SKIP() << why;
  }
  fs::permissions(folder / "dropbox", fs::perms(0733));
  const std::string findings = testing::inChild([&]() -> std::string {
    if (!testing::becomeUser(65534, 65534)) return "cannot become nobody";
    const PosixPlace place = resolvePosixLinks(name("dropbox/x.bin"));
    if (place.flushable) return "the folder was opened for reading";
    if (!sameFile(place.folder.get(), folder / "dropbox")) return "another folder is held";
    return place.leaf == "x.bin" ? "" : "leaf " + place.leaf;
  });
  EXPECT_EQ(findings, "");
}

// With fs.protected_symlinks on, the kernel refuses to follow another
// user's link in a sticky folder that everyone may write to, dangling or
// not; the program reads links itself and must refuse them as well, and
// make nothing beside the file the link leads to. The kernel's rule is the
// machine's own setting: the test runs only where that is 1, and never
// changes it. dolmer-pack's tests set the setting the program reads in a
// mount namespace of their own, at 1 and at 0.
TEST_F(PosixLinks, AnotherUsersLinkInASharedFolderIsRefusedAsTheKernelRefusesIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own links as other users";
  if (const int setting = protectedSymlinksSetting(); setting != 1) {
    GTEST_SKIP() << "compares with the kernel's own rule, which needs this machine's "
                    "fs.protected_symlinks at 1; it is "
                 << setting << " here";
  }
  constexpr uid_t kNobody = 65534;
  fs::permissions(folder.path(), fs::perms(0755));
  if (const std::string why = testing::cannotWorkAs({kNobody, kNobody}, folder.path());
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  if (const std::string why = testing::missingCapability({testing::Capability::kChown});
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  fs::create_directory(folder / "shared");
  fs::permissions(folder / "shared", fs::perms(01777));
  fs::create_directory(folder / "victims");
  fs::permissions(folder / "victims", fs::perms(0777));
  folder.put("victims/victim.bin", "victim");
  struct Row {
    std::string link;
    std::string target;
    uid_t owner;
    bool followed;
  };
  const std::vector<Row> rows = {
      {"shared/theirs.bin", "../victims/victim.bin", kBob, false},
      {"shared/theirs-dangling.bin", "../victims/new.bin", kBob, false},
      {"shared/own.bin", "../victims/victim.bin", kNobody, true},
  };
  for (const Row& row : rows) {
    fs::create_symlink(row.target, folder / row.link);
    ASSERT_EQ(::lchown((folder / row.link).c_str(), row.owner, row.owner), 0);
  }
  const testing::FolderContents victims = testing::contentsOf(folder / "victims");

  for (const Row& row : rows) {
    SCOPED_TRACE(row.link);
    const std::string findings = testing::inChild([&]() -> std::string {
      if (!testing::becomeUser(kNobody, kNobody)) return "cannot become nobody";
      const std::optional<FailureSaid> failure =
          failureOf([&] { systemPlatform().createTemporaryBeside(name(row.link)); });
      const std::optional<FailureSaid> expected =
          row.followed ? std::nullopt : std::optional(systemSaid(FailureKind::kRefused, EACCES));
      return failure == expected ? "" : "failed with " + testing::describe(failure);
    });
    EXPECT_EQ(findings, "");
    EXPECT_EQ(testing::contentsOf(folder / "victims"), victims) << "a file was made there";
  }
}

// Root follows no link of another user's, wherever it lies on the way
// from the name to its file, and tells whose it is; root's own links are
// followed. Another user follows all of them, as the kernel does.
TEST_F(PosixLinks, RootFollowsNoLinkOfAnotherUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own links as other users";
  if (const std::string why =
          testing::missingCapability({testing::Capability::kChown, testing::Capability::kSetUser});
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  constexpr uid_t kNobody = 65534;
  fs::permissions(folder.path(), fs::perms(0755));
  const auto linkOf = [&](uid_t owner, const std::string& link, const std::string& target) {
    fs::create_symlink(target, folder / link);
    ASSERT_EQ(::lchown((folder / link).c_str(), owner, owner), 0);
  };
  linkOf(kNobody, "theirs.bin", "store/real.bin");
  linkOf(kNobody, "theirs-dangling.bin", "store/none.bin");
  linkOf(kRoot, "mine.bin", "theirs.bin");
  linkOf(kBob, "bobs.bin", "mine.bin");
  struct Row {
    std::string name;
    std::optional<uid_t> owner;  // of the link root does not follow
  };
  const std::vector<Row> rows = {
      {"theirs.bin", kNobody}, {"theirs-dangling.bin", kNobody}, {"mine.bin", kNobody},
      {"bobs.bin", kBob},      {"relative.bin", std::nullopt},   {"store/real.bin", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(foreignLinkOwnerOf(name(row.name)), row.owner);
    std::optional<FailureSaid> refused;
    if (row.owner) {
      refused = testing::said(
          FailureKind::kRefused,
          "a link owned by another user (" + std::to_string(*row.owner) + ") is not followed");
    }
    EXPECT_EQ(failureOf([&] { resolvePosixLinks(name(row.name)); }), refused);
    if (row.name.find("dangling") == std::string::npos) {
      EXPECT_EQ(failureOf([&] { systemPlatform().openForReading(name(row.name), kPieceReading); }),
                refused);
    }
    const std::string findings = testing::inChild([&]() -> std::string {
      if (!testing::becomeUser(kNobody, kNobody)) return "cannot become nobody";
      if (foreignLinkOwnerOf(name(row.name))) return "an owner was told to nobody";
      const std::optional<FailureSaid> failure =
          failureOf([&] { resolvePosixLinks(name(row.name)); });
      return failure ? "refused: " + testing::describe(failure) : "";
    });
    EXPECT_EQ(findings, "");
  }
}

}  // namespace
}  // namespace dolmer
