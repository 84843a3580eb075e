// The built dolmer-pack in scratch folders: the sample's pieces packed back
// into the sample, links followed, permission bits, owner and group kept,
// names as long as the file system takes, the dry run and quiet modes,
// messages and exit statuses.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/version.h"
#include "binary_runner_posix.h"
#include "container.h"
#include "file_snapshot.h"
#include "sample_container.h"
#include "sample_file.h"
#include "scratch_folder.h"

namespace dolmer::testing {
namespace {

fs::perms permissionsOf(const fs::path& path) { return fs::status(path).permissions(); }

TEST(PackEndToEnd, PacksTheSamplesPiecesIntoTheSampleAndLeavesNothingElse) {
  const ScratchFolder folder;
  putSamplePieces(folder, "sample");
  folder.put("sample.bin", "an older container");

  expectCleanRun(runPackBinary(folder.path(), {"sample.bin"}), sampleReportText());

  EXPECT_EQ(folder.contents(), merged({{"sample.bin", sampleBytes()}}, samplePieces("sample")));
}

TEST(PackEndToEnd, ContainersInOtherFoldersAndNamesLikeOptionsAfterTheEnd) {
  const ScratchFolder folder;
  fs::create_directory(folder.path() / "sub");
  putSamplePieces(folder, "sub/x");
  putSamplePieces(folder, "-q");

  expectCleanRun(runPackBinary(folder.path(), {"-n", "sub/x.bin", "--", "-q.bin"}),
                 sampleReportText() + sampleReportText());
  EXPECT_FALSE(fs::exists(folder.path() / "sub/x.bin")) << "the dry run wrote";

  expectCleanRun(runPackBinary(folder.path(), {"sub/x.bin", "--", "-q.bin"}),
                 sampleReportText() + sampleReportText());
  EXPECT_EQ(readFile(folder.path() / "sub/x.bin"), sampleBytes());
  EXPECT_EQ(readFile(folder.path() / "-q.bin"), sampleBytes());
}

TEST(PackEndToEnd, ALinkIsFollowedTheFileItLeadsToIsReplacedAndTheLinkStays) {
  const ScratchFolder folder;
  fs::create_directory(folder.path() / "store");
  folder.put("store/real.bin", "old");
  fs::create_symlink("store/real.bin", folder.path() / "relative.bin");
  fs::create_symlink(folder.path() / "relative.bin", folder.path() / "absolute.bin");
  fs::create_symlink("store/new.bin", folder.path() / "dangling.bin");
  putSamplePieces(folder, "relative");
  putSamplePieces(folder, "absolute");
  putSamplePieces(folder, "dangling");

  expectCleanRun(
      runPackBinary(folder.path(), {"-q", "relative.bin", "absolute.bin", "dangling.bin"}), "");

  EXPECT_EQ(readFile(folder.path() / "store/real.bin"), sampleBytes());
  EXPECT_EQ(readFile(folder.path() / "store/new.bin"), sampleBytes());
  EXPECT_EQ(fs::read_symlink(folder.path() / "relative.bin"), "store/real.bin");
  EXPECT_EQ(fs::read_symlink(folder.path() / "absolute.bin"), folder.path() / "relative.bin");
  EXPECT_EQ(fs::read_symlink(folder.path() / "dangling.bin"), "store/new.bin");
  EXPECT_EQ(contentsOf(folder.path() / "store"),
            (FolderContents{{"real.bin", sampleBytes()}, {"new.bin", sampleBytes()}}));
}

TEST(PackEndToEnd, AnExistingContainerKeepsItsPermissionBitsANewOneGetsTheDefault) {
  const ScratchFolder folder;
  const std::vector<std::pair<std::string, fs::perms>> kept = {{"a.bin", fs::perms(0640)},
                                                               {"b.bin", fs::perms(0755)},
                                                               {"c.bin", fs::perms(0444)},
                                                               {"d.bin", fs::perms(0600)}};
  std::vector<std::string> arguments = {"-q", "new.bin"};
  putSamplePieces(folder, "new");
  for (const auto& [name, mode] : kept) {
    folder.put(name, "old");
    fs::permissions(folder.path() / name, mode);
    putSamplePieces(folder, name.substr(0, 1));
    arguments.push_back(name);
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);

  expectCleanRun(runPackBinary(folder.path(), arguments), "");

  for (const auto& [name, mode] : kept) {
    EXPECT_EQ(permissionsOf(folder.path() / name), mode) << name;
    EXPECT_EQ(readFile(folder.path() / name), sampleBytes()) << name;
  }
  EXPECT_EQ(permissionsOf(folder.path() / "new.bin"), fs::perms(0666 & ~mask));
}

struct Ownership {
  uid_t owner;
  gid_t group;
  mode_t mode;
  bool operator==(const Ownership&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Ownership& ownership) {
  return out << ownership.owner << ":" << ownership.group << " " << std::oct << ownership.mode
             << std::dec;
}

Ownership ownershipOf(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {};
  return {status.st_uid, status.st_gid, status.st_mode & 07777};
}

void putOwnedContainer(const ScratchFolder& folder, const std::string& name,
                       const Ownership& ownership) {
  folder.put(name, "old");
  const fs::path path = folder / name;
  ASSERT_EQ(::chown(path.c_str(), ownership.owner, ownership.group), 0);
  ASSERT_EQ(::chmod(path.c_str(), ownership.mode), 0);
}

constexpr uid_t kRoot = 0;
constexpr uid_t kNobody = 65534;

// A change of owner clears the set-ID bits, so they show whether the mode
// was set after the owner.
TEST(PackEndToEnd, RootKeepsTheContainersOwnerGroupAndSetIdBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  const ScratchFolder folder;
  const std::vector<std::pair<std::string, Ownership>> kept = {
      {"a.bin", {kNobody, kNobody, 0600}},
      {"b.bin", {kNobody, kNobody, 06750}},
      {"c.bin", {kRoot, kNobody, 02640}},
  };
  std::vector<std::string> arguments = {"-q"};
  for (const auto& [name, ownership] : kept) {
    putOwnedContainer(folder, name, ownership);
    putSamplePieces(folder, name.substr(0, 1));
    arguments.push_back(name);
  }

  expectCleanRun(runPackBinary(folder.path(), arguments), "");

  for (const auto& [name, ownership] : kept) {
    EXPECT_EQ(ownershipOf(folder / name), ownership) << name;
    EXPECT_EQ(readFile(folder / name), sampleBytes()) << name;
  }
}

// An ordinary user cannot give a file away: the new container is theirs,
// with the old container's group where they belong to it. The folder's
// set-group-ID bit gives a new file the folder's group, so taking the group
// shows.
TEST(PackEndToEnd, AnOrdinaryUserTakesTheGroupTheyBelongToAndKeepsTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  const ScratchFolder folder;
  fs::permissions(folder.path(), fs::perms::all);
  fs::create_directory(folder / "shared");
  ASSERT_EQ(::chown((folder / "shared").c_str(), kRoot, kRoot), 0);
  ASSERT_EQ(::chmod((folder / "shared").c_str(), 02777), 0);
  putOwnedContainer(folder, "shared/theirs.bin", {kRoot, kNobody, 0644});
  putOwnedContainer(folder, "shared/foreign.bin", {kRoot, kRoot, 0604});
  putSamplePieces(folder, "shared/theirs");
  putSamplePieces(folder, "shared/foreign");
  RunOptions options;
  options.user = UserIdentity{kNobody, kNobody};
  if (runPackBinary(folder.path(), {"--version"}, options).exitStatus != 0) {
    GTEST_SKIP() << "user nobody cannot run the program here";
  }

  expectCleanRun(
      runPackBinary(folder.path(), {"-q", "shared/theirs.bin", "shared/foreign.bin"}, options), "");

  EXPECT_EQ(ownershipOf(folder / "shared/theirs.bin"), (Ownership{kNobody, kNobody, 0644}));
  EXPECT_EQ(ownershipOf(folder / "shared/foreign.bin"), (Ownership{kNobody, kRoot, 0604}));
  EXPECT_EQ(readFile(folder / "shared/foreign.bin"), sampleBytes());
}

// With ".XXXXXX" after it, the container's own name would be too long for
// the temporary file.
TEST(PackEndToEnd, PacksContainersWhoseNamesAreAsLongAsTheFileSystemTakes) {
  const ScratchFolder folder;
  if (::pathconf(folder.path().c_str(), _PC_NAME_MAX) < 255) GTEST_SKIP() << "short names only";
  std::string euros;
  for (int k = 0; k < 83; ++k) euros += utf8(u8"\u20ac");
  const std::vector<std::pair<std::string, std::string>> names = {
      {std::string(246, 'a'), ".bin"},
      {"l", "." + std::string(253, 'l')},
      {"u" + euros, ".bin"},
  };
  std::vector<std::string> arguments = {"-q"};
  FolderContents expected;
  for (const auto& [base, rest] : names) {
    putSamplePieces(folder, base);
    arguments.push_back(base + rest);
    expected = merged({{base + rest, sampleBytes()}}, merged(expected, samplePieces(base)));
  }

  expectCleanRun(runPackBinary(folder.path(), arguments), "");

  EXPECT_EQ(folder.contents(), expected);
}

TEST(PackEndToEnd, DryRunReadsAndReportsButWritesNothing) {
  const ScratchFolder folder;
  putSamplePieces(folder, "x");
  folder.put("x.bin", "old");
  const FolderContents before = folder.contents();
  const FileSnapshot container(folder.path(), {"x.bin"});

  expectCleanRun(runPackBinary(folder.path(), {"--dry-run", "x.bin"}), sampleReportText());

  EXPECT_EQ(folder.contents(), before);
  EXPECT_TRUE(container.changes().empty());
}

TEST(PackEndToEnd, AFailedContainerStaysAsItWasAndTheNextIsPacked) {
  const ScratchFolder folder;
  putSamplePieces(folder, "x");
  folder.put("x12.m", "");
  putSamplePieces(folder, "y");
  folder.put("x.bin", "x as it was");
  folder.put("z.bin", "z as it was");
  fs::permissions(folder.path() / "x.bin", fs::perms(0604));
  const FolderContents before = folder.contents();
  const FileSnapshot containers(folder.path(), {"x.bin", "z.bin"});

  const RunResult result = runPackBinary(folder.path(), {"x.bin", "z.bin", "y.bin", ""});

  EXPECT_EQ(result.out, sampleReportText());
  EXPECT_EQ(result.err,
            "dolmer-pack: x.bin: x12.m is empty, and dolmer refuses a piece that starts at the end "
            "of the container\n"
            "dolmer-pack: z.bin: z01.m: No such file or directory\n"
            "dolmer-pack: : an empty name names no file\n");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(containers.changes().empty());
  EXPECT_EQ(permissionsOf(folder.path() / "x.bin"), fs::perms(0604));
  EXPECT_EQ(folder.contents(), merged({{"y.bin", sampleBytes()}}, before));
}

TEST(PackEndToEnd, CommandLineStatusesAndStreams) {
  const ScratchFolder folder;
  putSamplePieces(folder, "x");

  const RunResult wrong = runPackBinary(folder.path(), {"-nqx", "x.bin"});
  EXPECT_EQ(wrong.exitStatus, 2);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err,
            "dolmer-pack: invalid option -- 'x'\n"
            "Usage: dolmer-pack [-n|--dry-run] [-q|--quiet] [--] CONTAINER...\n"
            "Try 'dolmer-pack --help' for more information.\n");

  const RunResult none = runPackBinary(folder.path(), {});
  EXPECT_EQ(none.exitStatus, 2);
  EXPECT_EQ(none.err.substr(0, none.err.find('\n')), "dolmer-pack: missing container operand");

  const RunResult help = runPackBinary(folder.path(), {"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_EQ(help.out.substr(0, help.out.find('\n')),
            "Usage: dolmer-pack [-n|--dry-run] [-q|--quiet] [--] CONTAINER...");
  EXPECT_EQ(help.err, "");

  expectCleanRun(runPackBinary(folder.path(), {"--version"}),
                 "dolmer-pack (dolmer) " + std::string(kVersion) + "\n");
  EXPECT_FALSE(fs::exists(folder.path() / "x.bin"));
}

}  // namespace
}  // namespace dolmer::testing
