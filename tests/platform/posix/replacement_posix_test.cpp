// dolmer-cut's replacements against the real file system: nothing written
// through a link or another name of a file, nothing but a new or regular
// file replaced, a new name made at once and removed again, another entry
// put at the name meanwhile never replaced unseen, the mode of a new file
// limited by the container's, and nothing left behind by a failed write or
// a signal. Linux only.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "binary_runner_posix.h"
#include "core/platform.h"
#include "core/system_failure.h"
#include "failure_said.h"
#include "in_child_posix.h"
#include "platform/posix/removal_on_signals_posix.h"
#include "replaced_file_posix.h"
#include "scratch_folder.h"
#include "seam_bytes.h"
#include "seccomp_write_faults.h"
#include "user_switch.h"

namespace dolmer {
namespace {

namespace fs = std::filesystem;
using testing::bytesOf;
using testing::failureOf;
using testing::FolderContents;
using testing::said;

// The options of a container whose group and others may read it.
constexpr ReplacementOptions kOpenContainer{.sharedBitsLimit = 0044};
constexpr ReplacementOptions kPrivateContainer{.sharedBitsLimit = 0};

// Everything the cut does before the commit.
void fill(TemporaryFile& file, const std::string& bytes) {
  file.append(bytesOf(bytes));
  EXPECT_EQ(file.keepAttributes(), std::vector<std::string>());
  file.sync();
}

std::optional<FileIdentity> identityAt(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{.volume = static_cast<std::uint64_t>(status.st_dev),
                      .file = {static_cast<std::uint64_t>(status.st_ino), 0}};
}

mode_t modeAt(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// The descriptor this process holds open on the file of identity; -1
// where it holds none.
int descriptorOf(const FileIdentity& identity) {
  for (int descriptor = 3; descriptor < 1024; ++descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) == 0 &&
        FileIdentity{.volume = static_cast<std::uint64_t>(status.st_dev),
                     .file = {static_cast<std::uint64_t>(status.st_ino), 0}} == identity) {
      return descriptor;
    }
  }
  return -1;
}

// Has every later write of this process to descriptor fail with error, as
// a full file system fails it, and every other write pass (those of a
// sanitizer's runtime among them); false where no filter can be installed.
bool refuseWritesTo(int descriptor, int error) {
#if defined(__x86_64__)
  constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
  constexpr std::uint32_t kArchitecture = 0;
#endif
  if (kArchitecture == 0 || descriptor < 0) return false;
  // The descriptor is the low half of the first argument on these
  // little-endian machines.
  std::array<sock_filter, 8> code{{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 0, 5),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(descriptor), 0, 1),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  }};
  const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// Runs body in a child and returns its exit status, 0 when all was as
// expected: for the runs whose writes are refused, which cannot write
// their findings back.
int exitStatusInChild(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    int status = 1;
    try {
      status = body();
    } catch (...) {
      status = 99;
    }
    std::_Exit(status);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class PosixReplacementTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::string name(const std::string& leaf) const { return folder.name(leaf); }

  std::unique_ptr<TemporaryFile> replacementOf(const std::string& leaf,
                                               const ReplacementOptions& options = {}) {
    return platform.createReplacement(name(leaf), options);
  }

  const testing::ScratchFolder folder{"replacement"};
  Platform& platform = systemPlatform();
};

// A link at the name, leading to a file or to nothing, is replaced by the
// new file; what it led to keeps its bytes, and nothing is made there.
TEST_F(PosixReplacementTest, ALinkAtTheNameIsReplacedAndWhatItLeadsToIsUntouched) {
  folder.put("target.bin", "old bytes");
  fs::create_symlink("target.bin", folder / "x03.m");
  fs::create_symlink("nowhere.bin", folder / "x04.m");
  for (const char* leaf : {"x03.m", "x04.m"}) {
    const std::unique_ptr<TemporaryFile> file = replacementOf(leaf);
    fill(*file, std::string("new ") + leaf);
    file->commit();
    EXPECT_EQ(file->identity(), identityAt(folder / leaf)) << leaf;
  }
  EXPECT_EQ(folder.contents(),
            (FolderContents{
                {"target.bin", "old bytes"}, {"x03.m", "new x03.m"}, {"x04.m", "new x04.m"}}));
}

// One name of a file with two is replaced: the other keeps the old file.
TEST_F(PosixReplacementTest, AFileWithTwoNamesKeepsItsBytesUnderTheOther) {
  folder.put("x01.m", "old bytes");
  fs::create_hard_link(folder / "x01.m", folder / "other.m");
  const std::unique_ptr<TemporaryFile> file = replacementOf("x01.m");
  fill(*file, "new bytes");
  file->commit();
  EXPECT_EQ(folder.contents(), (FolderContents{{"x01.m", "new bytes"}, {"other.m", "old bytes"}}));
  EXPECT_EQ(fs::hard_link_count(folder / "other.m"), 1U);
}

// Whatever is no regular file nor a link is refused before anything is
// made, and so is a name that names a folder.
TEST_F(PosixReplacementTest, AFolderOrAFifoIsRefusedWithNothingMade) {
  fs::create_directory(folder / "folder.m");
  ASSERT_EQ(::mkfifo((folder / "fifo.m").c_str(), 0600), 0);
  const FolderContents before = folder.contents();
  struct Row {
    std::string name;
    testing::FailureSaid failure;
  };
  for (const Row& row : {
           Row{name("folder.m"), said(FailureKind::kNotRegular, "not a regular file")},
           Row{name("fifo.m"), said(FailureKind::kNotRegular, "not a regular file")},
           Row{name("folder.m") + "/", testing::systemSaid(FailureKind::kNotRegular, EISDIR)},
           Row{name("missing/x.m"), testing::systemSaid(FailureKind::kMissing, ENOENT)},
       }) {
    EXPECT_EQ(failureOf([&] { static_cast<void>(platform.createReplacement(row.name, {})); }),
              row.failure)
        << row.name;
  }
  EXPECT_EQ(folder.contents(), before);
  EXPECT_TRUE(fs::is_empty(folder / "folder.m"));
}

// A name with nothing there is the new file's at once, empty, and goes
// again unless the file is committed, by discard() as by the destructor.
TEST_F(PosixReplacementTest, ANewNameIsMadeAtOnceAndRemovedUnlessCommitted) {
  enum class End { kCommit, kDiscard, kDestructor };
  struct Row {
    const char* label;
    End end;
    FolderContents after;
  };
  for (const Row& row :
       {Row{"commit", End::kCommit, {{"x01.m", "new bytes"}}}, Row{"discard", End::kDiscard, {}},
        Row{"destructor", End::kDestructor, {}}}) {
    SCOPED_TRACE(row.label);
    std::unique_ptr<TemporaryFile> file = replacementOf("x01.m");
    EXPECT_EQ(folder.contents(), (FolderContents{{"x01.m", ""}}));
    EXPECT_EQ(file->identity(), identityAt(folder / "x01.m"));
    fill(*file, "new bytes");
    switch (row.end) {
      case End::kCommit:
        file->commit();
        break;
      case End::kDiscard:
        EXPECT_EQ(failureOf([&] { file->discard(); }), std::nullopt);
        break;
      case End::kDestructor:
        break;
    }
    file.reset();
    EXPECT_EQ(folder.contents(), row.after);
    fs::remove_all(folder / "x01.m");
  }
}

// A new name that another file took meanwhile is that file's: discard()
// leaves it.
TEST_F(PosixReplacementTest, ANewNameTakenByAnotherFileMeanwhileIsLeftToIt) {
  const std::unique_ptr<TemporaryFile> file = replacementOf("x01.m");
  folder.put("other.m", "another file");
  fs::rename(folder / "other.m", folder / "x01.m");
  fill(*file, "new bytes");
  EXPECT_EQ(failureOf([&] { file->discard(); }), std::nullopt);
  EXPECT_EQ(folder.contents(), (FolderContents{{"x01.m", "another file"}}));
}

// The entry seen when the file was made is the only one the commit
// replaces: a file, a link or nothing put there meanwhile is not replaced
// unseen, and the new file leaves no name behind.
TEST_F(PosixReplacementTest, AnotherEntryPutAtTheNameMeanwhileIsNotReplaced) {
  struct Row {
    const char* label;
    std::function<void(const testing::ScratchFolder&)> meanwhile;
    FolderContents after;
  };
  const std::vector<Row> rows = {
      {"a file renamed over it",
       [](const testing::ScratchFolder& f) {
         f.put("other.m", "another file");
         fs::rename(f / "other.m", f / "x01.m");
       },
       {{"x01.m", "another file"}}},
      {"a link in its place",
       [](const testing::ScratchFolder& f) {
         fs::remove(f / "x01.m");
         fs::create_symlink("elsewhere", f / "x01.m");
       },
       {{"x01.m", testing::symlinkMarker("elsewhere")}}},
      {"removed", [](const testing::ScratchFolder& f) { fs::remove(f / "x01.m"); }, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    folder.put("x01.m", "old bytes");
    const std::unique_ptr<TemporaryFile> file = replacementOf("x01.m");
    fill(*file, "new bytes");
    row.meanwhile(folder);
    EXPECT_EQ(failureOf([&] { file->commit(); }),
              said(FailureKind::kInUse, "it was replaced while being packed"));
    EXPECT_EQ(failureOf([&] { file->discard(); }), std::nullopt);
    EXPECT_EQ(folder.contents(), row.after);
    fs::remove_all(folder / "x01.m");
  }
}

// The new file's mode is a new file's, the group's and others' bits no
// wider than the container's, whether the name was free or held a file,
// and never the mode of the file replaced.
TEST_F(PosixReplacementTest, TheModeIsANewFilesLimitedByTheContainers) {
  struct Row {
    const char* label;
    mode_t umask;
    std::uint32_t sharedBitsLimit;
    mode_t mode;
  };
  for (const Row& row :
       {Row{"private container", 022, 0, 0600}, Row{"open container", 022, 0044, 0644},
        Row{"writable by all", 022, 0077, 0644}, Row{"writable by all, no umask", 0, 0077, 0666},
        Row{"group only", 002, 0070, 0660}, Row{"umask narrower", 077, 0044, 0600}}) {
    SCOPED_TRACE(row.label);
    folder.put("old.m", "old bytes");
    fs::permissions(folder / "old.m", fs::perms(0751));
    const mode_t previous = ::umask(row.umask);
    for (const char* leaf : {"old.m", "new.m"}) {
      const std::unique_ptr<TemporaryFile> file =
          replacementOf(leaf, {.sharedBitsLimit = row.sharedBitsLimit});
      fill(*file, "new bytes");
      file->commit();
    }
    ::umask(previous);
    EXPECT_EQ(modeAt(folder / "old.m"), row.mode);
    EXPECT_EQ(modeAt(folder / "new.m"), row.mode);
    fs::remove(folder / "old.m");
    fs::remove(folder / "new.m");
  }
}

// A folder's default access control list takes the umask's place; the
// limit applies to what it would grant all the same.
TEST_F(PosixReplacementTest, AFoldersDefaultAccessListIsLimitedByTheContainer) {
  fs::create_directory(folder / "shared");
  const std::string everyoneReads =
      testing::aclBytes({{testing::kAclUserObject, 6, testing::kAclNoId},
                         {testing::kAclGroupObject, 4, testing::kAclNoId},
                         {testing::kAclOther, 4, testing::kAclNoId}});
  if (!testing::setAttribute(folder / "shared", "system.posix_acl_default", everyoneReads)) {
    GTEST_SKIP() << "no access control lists here: " << std::strerror(errno);
  }
  struct Row {
    const char* label;
    ReplacementOptions options;
    mode_t mode;
  };
  // The umask would allow nothing to others: only the list gives them more.
  const mode_t previous = ::umask(077);
  for (const Row& row : {Row{"private container", kPrivateContainer, 0600},
                         Row{"open container", kOpenContainer, 0644}}) {
    SCOPED_TRACE(row.label);
    folder.put("shared/old.m", "old bytes");
    for (const char* leaf : {"shared/old.m", "shared/new.m"}) {
      const std::unique_ptr<TemporaryFile> file = replacementOf(leaf, row.options);
      fill(*file, "new bytes");
      file->commit();
      EXPECT_EQ(modeAt(folder / leaf), row.mode) << leaf;
    }
    fs::remove(folder / "shared/old.m");
    fs::remove(folder / "shared/new.m");
  }
  ::umask(previous);
}

// A write that the file system refuses leaves the name as it was, with no
// new name beside it, whether the name was free or held a file, and the
// temporary file beside it unnamed or named (where /proc is hidden).
TEST_F(PosixReplacementTest, AWriteThatFailsLeavesNothingBehind) {
  if (!testing::systemCallFiltersAvailable()) GTEST_SKIP() << "no system call filters here";
  folder.put("old.m", "old bytes");
  const FolderContents before = folder.contents();
  const bool canHide = testing::canHideProc();
  for (const bool withProc : {true, false}) {
    if (!withProc && !canHide) continue;
    SCOPED_TRACE(withProc ? "with /proc" : "without /proc");
    for (const char* leaf : {"old.m", "new.m"}) {
      const int status = exitStatusInChild([&] {
        if (!withProc && !testing::hideProc()) return 5;
        const std::unique_ptr<TemporaryFile> file = replacementOf(leaf, kOpenContainer);
        // The new name, or the temporary one where it has a name.
        const bool named =
            leaf == std::string("new.m") || !testing::unnamedFilesWorkIn(folder.path());
        if (testing::contentsOf(folder.path()).size() != (named ? 2U : 1U)) return 6;
        if (!refuseWritesTo(descriptorOf(*file->identity()), ENOSPC)) return 2;
        const std::optional<testing::FailureSaid> failure =
            failureOf([&] { file->append(bytesOf("new bytes")); });
        if (failure != testing::systemSaid(FailureKind::kNoSpace, ENOSPC)) return 3;
        const int discarded = failureOf([&] { file->discard(); }) ? 4 : 0;
        // Nothing more may run, not even the destructors: the refused
        // descriptor's number is free again, and a sanitizer's own checks
        // write through a pipe that may take it.
        std::_Exit(discarded);
      });
      EXPECT_EQ(status, 0) << leaf;
      EXPECT_EQ(folder.contents(), before) << leaf;
    }
  }
}

// Where the user may not write to the folder, the create is refused before
// anything is made.
TEST_F(PosixReplacementTest, AReadOnlyFolderRefusesTheCreate) {
  const testing::RestrictedUser user = testing::restrictedUser();
  if (!user.unavailable.empty()) GTEST_SKIP() << user.unavailable;
  fs::permissions(folder.path(), fs::perms::all);
  if (user.identity) {
    if (const std::string why = testing::cannotWorkAs(*user.identity, folder.path());
        !why.empty()) {
      GTEST_SKIP() << why;
    }
  }
  fs::create_directory(folder / "kept");
  folder.put("kept/old.m", "old bytes");
  fs::permissions(folder / "kept/old.m", fs::perms(0666));
  fs::permissions(folder / "kept", fs::perms(0555));
  const std::string findings = testing::inChild([&]() -> std::string {
    if (user.identity && !testing::becomeUser(user.identity->uid, user.identity->gid)) {
      return "cannot become the restricted user";
    }
    std::string found;
    for (const char* leaf : {"kept/old.m", "kept/new.m"}) {
      const std::optional<testing::FailureSaid> failure =
          failureOf([&] { static_cast<void>(replacementOf(leaf)); });
      if (failure != testing::systemSaid(FailureKind::kRefused, EACCES)) {
        found += std::string(leaf) + ": " + testing::describe(failure) + "; ";
      }
    }
    return found;
  });
  fs::permissions(folder / "kept", fs::perms(0755));
  EXPECT_EQ(findings, "");
  EXPECT_EQ(testing::contentsOf(folder / "kept"), (FolderContents{{"old.m", "old bytes"}}));
}

// One slot per file being written: a file beyond them is refused before
// it is made, and a slot given back serves the next one.
TEST_F(PosixReplacementTest, MoreFilesAtOnceThanSlotsAreRefusedBeforeTheyAreMade) {
  std::vector<std::unique_ptr<TemporaryFile>> files;
  for (std::size_t k = 0; k < kRemovalSlots; ++k) {
    files.push_back(replacementOf("x" + std::to_string(k) + ".m"));
  }
  EXPECT_EQ(failureOf([&] { static_cast<void>(replacementOf("one-more.m")); }),
            testing::systemSaid(FailureKind::kOther, EMFILE));
  EXPECT_FALSE(fs::exists(folder / "one-more.m"));
  files.pop_back();
  EXPECT_EQ(failureOf([&] { files.push_back(replacementOf("one-more.m")); }), std::nullopt);
  files.clear();
  EXPECT_EQ(folder.contents(), FolderContents());
}

// A batch makes each name's file in that name's own folder, new names and
// existing ones alike, whether or not the names of one folder follow each
// other.
TEST_F(PosixReplacementTest, ABatchMakesEveryFileInItsOwnNamesFolder) {
  fs::create_directory(folder / "a");
  fs::create_directory(folder / "b");
  folder.put("a/x02.m", "old two");
  folder.put("b/x04.m", "old four");
  const std::vector<std::string> names = {name("a/x01.m"), name("a/x02.m"), name("b/x03.m"),
                                          name("b/x04.m"), name("a/x05.m"), name("x06.m")};
  std::vector<std::unique_ptr<TemporaryFile>> made;
  platform.createReplacements(names, kOpenContainer, made);
  ASSERT_EQ(made.size(), names.size());
  for (std::size_t k = 0; k < made.size(); ++k) {
    EXPECT_EQ(made[k]->shownName(), names[k]);
    fill(*made[k], "new " + std::to_string(k + 1));
  }
  for (const auto& file : made) file->commit();
  made.clear();
  EXPECT_EQ(testing::contentsOf(folder / "a"),
            (FolderContents{{"x01.m", "new 1"}, {"x02.m", "new 2"}, {"x05.m", "new 5"}}));
  EXPECT_EQ(testing::contentsOf(folder / "b"),
            (FolderContents{{"x03.m", "new 3"}, {"x04.m", "new 4"}}));
  EXPECT_EQ(folder.contents().at("x06.m"), "new 6");
}

// A name that cannot be made stops the batch: the files made before it
// are the caller's, and go again with it; nothing is made for the names
// after it.
TEST_F(PosixReplacementTest, ABatchStopsAtANameThatCannotBeMade) {
  ASSERT_EQ(::mkfifo((folder / "x03.m").c_str(), 0600), 0);
  folder.put("x02.m", "old two");
  struct Row {
    std::string refused;
    testing::FailureSaid failure;
  };
  for (const Row& row : {
           Row{name("x03.m"), said(FailureKind::kNotRegular, "not a regular file")},
           Row{name("missing/x03.m"), testing::systemSaid(FailureKind::kMissing, ENOENT)},
           Row{name("x03.m/"), testing::systemSaid(FailureKind::kNotRegular, EISDIR)},
       }) {
    SCOPED_TRACE(row.refused);
    const FolderContents before = folder.contents();
    const std::vector<std::string> names = {name("x01.m"), name("x02.m"), row.refused,
                                            name("x04.m")};
    std::vector<std::unique_ptr<TemporaryFile>> made;
    EXPECT_EQ(failureOf([&] { platform.createReplacements(names, {}, made); }), row.failure);
    ASSERT_EQ(made.size(), 2U);
    EXPECT_FALSE(fs::exists(folder / "x04.m"));
    made.clear();
    EXPECT_EQ(folder.contents(), before);
  }
}

// A hold inside another one lets no signal through when it ends: the
// signal comes once the outer one ends, and finds the files it removes.
TEST_F(PosixReplacementTest, ASignalInsideABatchComesAfterItAndRemovesItsFiles) {
  const int status = exitStatusInChild([&] {
    std::vector<std::unique_ptr<TemporaryFile>> made;
    {
      const RemovingSignalsHeld outer;
      platform.createReplacements(std::vector<std::string>{name("x01.m"), name("x02.m")}, {}, made);
      static_cast<void>(::raise(SIGTERM));
      { const RemovingSignalsHeld inner; }
      // Reached only while the signal waits.
      folder.put("reached", "");
      if (folder.contents().size() != 3) return 4;
    }
    return 5;
  });
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_EQ(folder.contents(), (FolderContents{{"reached", ""}}));
}

struct SignalCase {
  const char* label;
  int signal;
  bool withProc;  // temporary files unnamed where the file system allows
};

void PrintTo(const SignalCase& row, std::ostream* out) { *out << row.label; }

class PosixReplacementSignal : public PosixReplacementTest,
                               public ::testing::WithParamInterface<SignalCase> {};

// Twelve new names and twelve temporary files beside existing pieces, all
// at once, as a cut holds them: a signal that ends the program removes
// every one of them, and the existing pieces keep their bytes.
TEST_P(PosixReplacementSignal, RemovesEveryNewName) {
  const SignalCase& row = GetParam();
  if (!row.withProc && !testing::canHideProc()) GTEST_SKIP() << "cannot hide /proc here";
  fs::create_directory(folder / "old");
  fs::create_directory(folder / "new");
  for (int k = 1; k <= 12; ++k) folder.put("old/x" + std::to_string(k) + ".m", "old bytes");
  const FolderContents before = testing::contentsOf(folder / "old");
  const int status = exitStatusInChild([&] {
    if (!row.withProc && !testing::hideProc()) return 2;
    std::vector<std::unique_ptr<TemporaryFile>> files;
    for (int k = 1; k <= 12; ++k) {
      for (const char* place : {"old/x", "new/x"}) {
        files.push_back(replacementOf(place + std::to_string(k) + ".m"));
        files.back()->append(bytesOf("new bytes"));
      }
    }
    if (testing::contentsOf(folder / "new").size() != 12) return 3;
    const std::size_t besideOld = testing::contentsOf(folder / "old").size();
    if (besideOld != (row.withProc && testing::unnamedFilesWorkIn(folder / "old") ? 12 : 24)) {
      return 4;
    }
    static_cast<void>(::raise(row.signal));
    return 5;
  });
  EXPECT_EQ(status, 128 + row.signal);
  EXPECT_EQ(testing::contentsOf(folder / "old"), before);
  EXPECT_EQ(testing::contentsOf(folder / "new"), FolderContents());
}

INSTANTIATE_TEST_SUITE_P(Signals, PosixReplacementSignal,
                         ::testing::Values(SignalCase{"Terminate", SIGTERM, true},
                                           SignalCase{"Interrupt", SIGINT, true},
                                           SignalCase{"HangUpNamed", SIGHUP, false},
                                           SignalCase{"TerminateNamed", SIGTERM, false},
                                           SignalCase{"UserNamed", SIGUSR1, false}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace dolmer
