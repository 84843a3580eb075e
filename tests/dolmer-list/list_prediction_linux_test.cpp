// The built dolmer-list's prediction of dolmer's open of each piece file,
// against what the built dolmer then does in the same folder, in what the
// tests set up on Linux: a user held to permissions (root writes read-only
// files), the kernel's rule for other users' files in shared sticky
// folders, links, FIFOs and devices at piece names.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary_runner_posix.h"
#include "capabilities.h"
#include "container.h"
#include "list_end_to_end.h"
#include "row_name.h"
#include "scratch_folder.h"
#include "user_switch.h"

namespace dolmer::testing {
namespace {

constexpr uid_t kSomeoneElse = 1234;

int protectedRegular() {
  std::ifstream setting("/proc/sys/fs/protected_regular");
  int value = 0;
  return setting >> value ? value : 0;
}

struct UserCase {
  const char* name;
  // Run both programs as a user held to permissions; the case needs root
  // to set its files up for another user.
  bool restricted;
  bool needsRoot;
  // Puts the container, x.bin in folder, and what the case needs.
  const char* folder;
  void (*arrange)(const ScratchFolder&);
  // The piece whose file dolmer cannot open or create, 0 for none, and the
  // reason the listing gives.
  int (*failingPiece)();
  const char* reason;
};

void PrintTo(const UserCase& row, std::ostream* out) { *out << row.name; }

int none() { return 0; }

void put(const ScratchFolder& f, const fs::path& name, const std::string& bytes,
         fs::perms perms = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::group_write | fs::perms::others_read |
                           fs::perms::others_write) {
  writeFile(f.path() / name, bytes);
  fs::permissions(f.path() / name, perms);
}

// A folder any user may use, x.bin in it.
void sharedFolder(const ScratchFolder& f, const char* name, mode_t mode, gid_t group) {
  fs::create_directory(f / name);
  ASSERT_EQ(::chown((f / name).c_str(), 0, group), 0);
  ASSERT_EQ(::chmod((f / name).c_str(), mode), 0);
  put(f, fs::path(name) / "x.bin", evenContainer());
  put(f, fs::path(name) / "x05.m", "another user's");
  ASSERT_EQ(::chown((f / name / "x05.m").c_str(), kSomeoneElse, kSomeoneElse), 0);
}

std::vector<UserCase> userCases() {
  return {
      {"a folder the user may not write", true, false, "ro",
       [](const ScratchFolder& f) {
         fs::create_directory(f / "ro");
         put(f, "ro/x.bin", evenContainer());
         makeReadOnly(f / "ro");
       },
       [] { return 1; }, "Permission denied"},
      {"a piece file the user may not write", true, false, ".",
       [](const ScratchFolder& f) {
         put(f, "x.bin", evenContainer());
         put(f, "x05.m", "old", fs::perms::owner_read | fs::perms::others_read);
       },
       [] { return 5; }, "Permission denied"},
      {"writable pieces in a closed folder", true, false, "ro",
       [](const ScratchFolder& f) {
         fs::create_directory(f / "ro");
         put(f, "ro/x.bin", evenContainer());
         for (int piece = 1; piece <= kPieceCount; ++piece) {
           put(f, fs::path("ro") / pieceName("x", piece), "old");
         }
         makeReadOnly(f / "ro");
       },
       none, nullptr},
      {"a link to a folder", false, false, ".",
       [](const ScratchFolder& f) {
         put(f, "x.bin", evenContainer());
         fs::create_directory(f / "sub");
         fs::create_directory_symlink("sub", f / "x03.m");
       },
       [] { return 3; }, "Is a directory"},
      {"a dangling link into a missing folder", false, false, ".",
       [](const ScratchFolder& f) {
         put(f, "x.bin", evenContainer());
         fs::create_symlink("missing/y03.m", f / "x03.m");
       },
       [] { return 3; }, "No such file or directory"},
      {"a dangling link to a new file", false, false, ".",
       [](const ScratchFolder& f) {
         put(f, "x.bin", evenContainer());
         fs::create_symlink("y03.m", f / "x03.m");
       },
       none, nullptr},
      {"a file of another where all write", true, true, "shared",
       [](const ScratchFolder& f) { sharedFolder(f, "shared", 01777, 0); },
       [] { return protectedRegular() >= 1 ? 5 : 0; }, "Permission denied"},
      {"a file of another where the group writes", true, true, "group",
       [](const ScratchFolder& f) { sharedFolder(f, "group", 01775, 65534); },
       [] { return protectedRegular() >= 2 ? 5 : 0; }, "Permission denied"},
  };
}

class ListPredictionAsUser : public ::testing::TestWithParam<UserCase> {};

// dolmer, run by the same user, prints exactly the lines the listing says
// it prints.
TEST_P(ListPredictionAsUser, IsDolmers) {
  const UserCase& row = GetParam();
  if (row.needsRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give files to others";
    if (const std::string why = missingCapability({Capability::kChown}); !why.empty()) {
      GTEST_SKIP() << why;
    }
  }
  RunOptions options;
  if (row.restricted) {
    const RestrictedUser user = restrictedUser();
    if (!user.unavailable.empty()) GTEST_SKIP() << user.unavailable;
    options.user = user.identity;
  }
  const ScratchFolder folder("list-prediction-user");
  fs::permissions(folder.path(), fs::perms::all);
  if (options.user) {
    if (const std::string why = cannotWorkAs(*options.user, folder.path()); !why.empty()) {
      GTEST_SKIP() << why;
    }
  }
  row.arrange(folder);
  // "./x.bin" would have an empty base name.
  const std::string here = row.folder == std::string(".") ? "" : std::string(row.folder) + "/";
  const std::string container = here + "x.bin";
  const int failing = row.failingPiece();

  const RunResult listed = runListBinary(folder.path(), {"--json", container}, options);
  const RunResult cut = runDolmer(folder.path(), {container}, options);
  fs::permissions(folder / row.folder, fs::perms::owner_all, fs::perm_options::add);

  EXPECT_EQ(cut.out, predictedLinesIn(listed.out));
  EXPECT_EQ(listed.err, "");
  if (failing == 0) {
    EXPECT_EQ(statusIn(listed.out), "ok") << listed.out;
    EXPECT_EQ(listed.exitStatus, 0);
    return;
  }
  EXPECT_EQ(statusIn(listed.out), "error");
  EXPECT_EQ(fateIn(listed.out, failing), std::string("open fails: ") + row.reason);
  EXPECT_NE(
      cut.out.find("catch Cannot open or create file '" + here + pieceName("x", failing) + "'"),
      std::string::npos)
      << cut.out;
  EXPECT_EQ(listed.exitStatus, 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, ListPredictionAsUser, ::testing::ValuesIn(userCases()), rowName);

// Sets or clears inode flags of a file; false where the file system or the
// user may not.
bool setInodeFlags(const fs::path& path, int flags) {
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  const bool done = ::ioctl(file, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(file);
  return done;
}

// An append-only or immutable file refuses dolmer's open whoever runs it,
// root too.
TEST(ListPredictionAsUser, AnAppendOnlyOrImmutablePieceFileFailsToOpen) {
  for (const int flag : {FS_APPEND_FL, FS_IMMUTABLE_FL}) {
    SCOPED_TRACE(flag == FS_APPEND_FL ? "append-only" : "immutable");
    const ScratchFolder folder("list-inode-flags");
    folder.put("x.bin", evenContainer());
    folder.put("x04.m", "old");
    if (!setInodeFlags(folder / "x04.m", flag)) {
      GTEST_SKIP() << "this user or file system sets no inode flags";
    }
    const RunResult listed = runListBinary(folder.path(), {"--json", "x.bin"}, RunOptions{});
    const RunResult cut = runDolmer(folder.path(), {"x.bin"}, RunOptions{});
    EXPECT_TRUE(setInodeFlags(folder / "x04.m", 0));

    EXPECT_EQ(cut.out, predictedLinesIn(listed.out));
    EXPECT_EQ(fateIn(listed.out, 4), "open fails: Operation not permitted");
    EXPECT_EQ(listed.exitStatus, 1);
  }
}

// What dolmer does with a FIFO or a device at a piece name is its own: the
// listing says so, lists the pieces after it as dolmer would do them past
// it, and cannot promise success.
TEST(ListPredictionAsUser, APieceNameThatLeadsToNoRegularFileIsUnknown) {
  struct Case {
    const char* name;
    void (*arrange)(const ScratchFolder&);
  };
  const std::vector<Case> cases = {
      {"a FIFO",
       [](const ScratchFolder& f) { ASSERT_EQ(::mkfifo((f / "x04.m").c_str(), 0600), 0); }},
      {"a link to /dev/full",
       [](const ScratchFolder& f) { fs::create_symlink("/dev/full", f / "x04.m"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchFolder folder("list-unknown");
    folder.put("x.bin", evenContainer());
    c.arrange(folder);

    const RunResult json = runListBinary(folder.path(), {"--json", "x.bin"});
    const RunResult table = runListBinary(folder.path(), {"x.bin"});

    EXPECT_EQ(statusIn(json.out), "unknown");
    EXPECT_EQ(fateIn(json.out, 3), "written");
    EXPECT_EQ(fateIn(json.out, 4), "unknown: not a regular file");
    EXPECT_EQ(fateIn(json.out, 5), "written");
    EXPECT_NE(table.out.find("unknown: not a regular file\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("\ndolmer's outcome is unknown: x04.m is not a regular file; past "
                             "it dolmer writes every piece\n"),
              std::string::npos)
        << table.out;
    EXPECT_EQ(json.exitStatus, 1);
    EXPECT_EQ(table.exitStatus, 1);
  }
}

}  // namespace
}  // namespace dolmer::testing
