// The built dolmer-cut on the real file system, where what sits at a piece
// name could be hurt: a link, a file with two names, a FIFO, a folder, the
// container itself, a piece file the user may not write, a disk that fills
// up at any byte, a small file system, a signal in the middle of a piece.
// Whatever happens, nothing is written through a name, and a container
// that is not cut leaves every file as it was and no new name behind.
// Linux only.
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "binary_runner_posix.h"
#include "container.h"
#include "fifo_stopper.h"
#include "file_snapshot.h"
#include "in_child_posix.h"
#include "row_name.h"
#include "scratch_folder.h"
#include "seccomp_write_faults.h"

namespace dolmer::testing {
namespace {

// Eleven pieces of 5 bytes and a last one of 5: 60 bytes of pieces.
constexpr std::uint32_t kPieceLength = 5;
const std::string& small() {
  static const std::string bytes = containerWith(evenlySpaced(48, kPieceLength), 48 + 60);
  return bytes;
}
std::map<std::string, std::string> smallPieces(const std::string& base = "x") {
  return piecesOf(small(), evenlySpaced(48, kPieceLength), base, kPieceCount);
}

RunResult runCut(const fs::path& folder, const std::vector<std::string>& arguments,
                 RunOptions options = {}) {
  return runCutBinary(folder, arguments, std::move(options));
}

// Every name in the folder, and below it, by what lstat finds: the
// snapshot of names a run must leave as they were.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(fs::relative(entry.path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct stat statusOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

// --- What sits at a piece name.

TEST(CutSafety, ALinkAtAPieceNameIsReplacedAndItsTargetKeepsItsBytes) {
  const ScratchFolder folder("cut-link");
  folder.put("x.bin", small());
  folder.put("target", "the link's target");
  fs::create_symlink("target", folder / "x03.m");
  fs::create_symlink("missing/nowhere", folder / "x04.m");

  const RunResult result = runCut(folder.path(), {"x.bin"});

  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(readFile(folder / "target"), "the link's target");
  for (const char* name : {"x03.m", "x04.m"}) {
    EXPECT_TRUE(S_ISREG(statusOf(folder / name).st_mode)) << name << " is still a link";
  }
  EXPECT_FALSE(fs::exists(folder / "missing"));
  EXPECT_EQ(folder.contents(),
            merged({{"x.bin", small()}, {"target", "the link's target"}}, smallPieces()));
}

TEST(CutSafety, APieceFileWithTwoNamesGetsANewFileAndTheOtherNameKeepsTheOldBytes) {
  const ScratchFolder folder("cut-two-names");
  folder.put("x.bin", small());
  folder.put("x05.m", "old bytes");
  fs::create_hard_link(folder / "x05.m", folder / "elsewhere");
  const ino_t old = statusOf(folder / "x05.m").st_ino;

  const RunResult result = runCut(folder.path(), {"x.bin"});

  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(readFile(folder / "elsewhere"), "old bytes");
  EXPECT_EQ(statusOf(folder / "elsewhere").st_nlink, 1U);
  EXPECT_NE(statusOf(folder / "x05.m").st_ino, old);
  EXPECT_EQ(folder.contents(),
            merged({{"x.bin", small()}, {"elsewhere", "old bytes"}}, smallPieces()));
}

struct NotRegularCase {
  std::string name;
  bool fifo;  // a FIFO, or else a folder
};

void PrintTo(const NotRegularCase& row, std::ostream* out) { *out << row.name; }

class CutNotRegular : public ::testing::TestWithParam<NotRegularCase> {};

// The reading end is held open all the while, so that an open of the FIFO
// for writing would not wait: a program that wrote through it would be
// seen, not hang.
TEST_P(CutNotRegular, AtAPieceNameRefusesTheContainerBeforeAWrite) {
  const ScratchFolder folder("cut-not-regular");
  folder.put("x.bin", small());
  folder.put("x01.m", "old 1");
  std::optional<FifoStopper> reader;
  if (GetParam().fifo) {
    reader.emplace(folder / "x07.m");
  } else {
    fs::create_directory(folder / "x07.m");
  }
  const FolderContents before = folder.contents();
  const FileSnapshot files(folder.path(), {"x.bin", "x01.m"});
  bool waited = false;
  RunOptions options;
  options.whileRunning = killedIfItWaits(waited);

  const RunResult result = runCut(folder.path(), {"x.bin"}, options);

  EXPECT_FALSE(waited) << "the run waited on the piece name";
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "dolmer-cut: x.bin: x07.m: not a regular file\n");
  EXPECT_EQ(folder.contents(), before);
  expectUntouched(files);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CutNotRegular,
                         ::testing::Values(NotRegularCase{"Fifo", true},
                                           NotRegularCase{"Folder", false}),
                         rowName);

TEST(CutSafety, APieceNameThatIsTheContainerItselfRefusesIt) {
  const ScratchFolder folder("cut-itself");
  folder.put("x.bin", small());
  fs::create_hard_link(folder / "x.bin", folder / "x02.m");
  const FolderContents before = folder.contents();
  const FileSnapshot files(folder.path(), {"x.bin"});

  const RunResult result = runCut(folder.path(), {"x.bin"});

  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(result.err.starts_with("dolmer-cut: x.bin: x02.m: ")) << result.err;
  EXPECT_EQ(folder.contents(), before);
  expectUntouched(files);
}

// --- A piece file the user may not write.

constexpr UserIdentity kNobody{65534, 65534};

// Root may write any file: the refusal is seen through user 65534 then,
// in a folder of theirs.
TEST(CutSafety, APieceFileTheUserMayNotWriteIsRefusedWithoutForceAndReplacedWithIt) {
  const ScratchFolder folder("cut-read-only");
  RunOptions options;
  if (::geteuid() == 0) {
    if (const std::string why = cannotWorkAs(kNobody, folder.path()); !why.empty()) {
      GTEST_SKIP() << why;
    }
    options.user = kNobody;
  }
  folder.put("x.bin", small());
  folder.put("x06.m", "read only");
  fs::permissions(folder / "x06.m", fs::perms::owner_read | fs::perms::group_read);
  if (options.user) {
    for (const char* name : {"", "x.bin", "x06.m"}) {
      ASSERT_EQ(::chown((folder / name).c_str(), kNobody.uid, kNobody.gid), 0);
    }
  }
  const FolderContents before = folder.contents();
  const FileSnapshot files(folder.path(), {"x.bin", "x06.m"});

  const RunResult refused = runCut(folder.path(), {"x.bin"}, options);

  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_TRUE(refused.err.starts_with("dolmer-cut: x.bin: x06.m: ")) << refused.err;
  EXPECT_EQ(folder.contents(), before);
  expectUntouched(files);

  const RunResult forced = runCut(folder.path(), {"-f", "x.bin"}, options);

  EXPECT_EQ(forced.exitStatus, 0) << forced.err;
  EXPECT_EQ(forced.err, "");
  EXPECT_EQ(folder.contents(), merged({{"x.bin", small()}}, smallPieces()));
}

// --- A disk that fills up.

struct DiskFullCase {
  std::string name;
  // The pieces whose names hold a file before the run; the others are new.
  std::vector<int> existing;
};

void PrintTo(const DiskFullCase& row, std::ostream* out) { *out << row.name; }

class CutDiskFull : public ::testing::TestWithParam<DiskFullCase> {};

// For every byte of the 60 the pieces hold, a run in which the disk is
// full from that byte on: the container is refused, every piece file there
// was keeps its bytes and times, the new names are gone again and no
// temporary file is left. With room for all 60 it is cut.
TEST_P(CutDiskFull, AtEveryByteLeavesEveryPieceFileAsItWas) {
  if (!DiskFullAt::available()) GTEST_SKIP() << "no seccomp user notification on this system";
  const std::uint64_t all = small().size() - kOffsetTableSize;
  for (std::uint64_t room = 0; room <= all; ++room) {
    SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
    const ScratchFolder folder("cut-disk-full");
    folder.put("x.bin", small());
    std::vector<std::string> kept{"x.bin"};
    for (const int k : GetParam().existing) {
      kept.push_back(pieceName("x", k));
      folder.put(kept.back(), "old piece " + std::to_string(k));
    }
    const FolderContents before = folder.contents();
    const FileSnapshot files(folder.path(), kept);
    DiskFullAt disk(room);
    RunOptions options;
    disk.armIn(options);

    const RunResult result = runCut(folder.path(), {"x.bin"}, options);

    if (room == all) {
      EXPECT_EQ(result.exitStatus, 0) << result.err;
      EXPECT_EQ(folder.contents(), merged({{"x.bin", small()}}, smallPieces()));
      continue;
    }
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_GT(disk.refusals(), 0);
    EXPECT_TRUE(result.err.starts_with("dolmer-cut: x.bin: ")) << result.err;
    EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
    EXPECT_EQ(folder.contents(), before);
    expectUntouched(files);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Pieces, CutDiskFull,
                         ::testing::Values(DiskFullCase{"AllNew", {}},
                                           DiskFullCase{"AllThere",
                                                        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
                                           DiskFullCase{"SomeThere", {2, 7, 12}}),
                         rowName);

// A file system that is really small, where the machine has one: a folder
// on it named by DOLMER_SMALL_FILE_SYSTEM, or the temporary folder when
// that is small. Nothing is mounted for that.
std::optional<fs::path> smallFileSystem() {
  std::vector<fs::path> places;
  if (const char* named = std::getenv("DOLMER_SMALL_FILE_SYSTEM"); named != nullptr) {
    places.emplace_back(named);
  }
  places.push_back(fs::temp_directory_path());
  for (const fs::path& place : places) {
    struct statvfs status {};
    if (::statvfs(place.c_str(), &status) != 0 || (status.f_flag & ST_RDONLY) != 0) continue;
    const std::uint64_t free = std::uint64_t{status.f_bavail} * status.f_frsize;
    if (free >= (std::uint64_t{1} << 20) && free <= (std::uint64_t{256} << 20)) return place;
  }
  return std::nullopt;
}

// One line for each name that is gone, new or holds other bytes.
std::string differences(const std::string& where, const FolderContents& expected,
                        const FolderContents& seen) {
  std::string found;
  const auto line = [&](const std::string& name, const std::string& what) {
    found.append(where).append(": ").append(name).append(" ").append(what).append("\n");
  };
  for (const auto& [name, bytes] : expected) {
    const auto at = seen.find(name);
    if (at == seen.end()) {
      line(name, "is gone");
    } else if (at->second != bytes) {
      line(name, "holds other bytes (" + std::to_string(at->second.size()) + " of them)");
    }
  }
  for (const auto& entry : seen) {
    if (!expected.contains(entry.first)) line(entry.first, "is new");
  }
  return found;
}

std::string runFindings(const std::string& what, const RunResult& result,
                        std::int64_t expectedStatus) {
  if (result.exitStatus == expectedStatus) return "";
  return what + ": exit status " + std::to_string(result.exitStatus) +
         ", standard error: " + result.err + "\n";
}

// Cuts into folders on the small file system at `out`: first a container
// whose piece 5, a hole, is twice the room left there, next to an old
// piece 5; then one whose pieces fit. The first must be refused for want
// of room with every name as it was, the second cut whole. Returns one
// line for each thing that was otherwise, so nothing found is empty; it
// asserts nothing, so that a child process can run it too.
std::string cutOnASmallFileSystem(const fs::path& folder, const fs::path& out) {
  const fs::path refused = out / "refused";
  const fs::path fits = out / "fits";
  fs::create_directory(refused);
  fs::create_directory(fits);
  writeFile(refused / "x05.m", "old piece 5");
  struct statvfs status {};
  if (::statvfs(refused.c_str(), &status) != 0) return "statvfs of the small file system failed\n";
  const std::uint64_t free = std::uint64_t{status.f_bavail} * status.f_frsize;
  // Pieces 1 to 4 and 6 to 12 empty, piece 5 a hole twice the room left.
  OffsetTable entries{};
  for (int k = 0; k < kPieceCount; ++k) {
    entries[k] = static_cast<std::uint32_t>(kOffsetTableSize + (k > 4 ? 2 * free : 0));
  }
  if (!makeSparseContainer(folder / "x.bin", entries, entries[11] + 1, entries[11])) {
    return "the container of " + std::to_string(entries[11] + 1) + " bytes could not be made\n";
  }
  const FolderContents before = contentsOf(refused);
  const FileSnapshot files(refused, {"x05.m"});

  const RunResult result = runCut(folder, {"-C", refused.string(), "x.bin"});

  std::string findings = runFindings("the container too large", result, 1);
  if (result.err.find("No space left on device") == std::string::npos) {
    findings +=
        "the container too large: standard error without the disk being full: " + result.err + "\n";
  }
  findings += differences("the container too large", before, contentsOf(refused));
  for (const std::string& change : files.changes()) findings += change + "\n";

  writeFile(folder / "fits.bin", small());
  const RunResult cut = runCut(folder, {"-C", fits.string(), "fits.bin"});

  findings += runFindings("the container that fits", cut, 0);
  findings += differences("the container that fits", smallPieces("fits"), contentsOf(fits));
  return findings;
}

constexpr std::string_view kNoTmpfsOfItsOwn = "cannot mount a tmpfs of its own: ";

// Room for the twelve pieces that fit, a page each, the old piece 5 and a
// few more: 80 KiB with pages of 4 KiB.
std::uint64_t smallTmpfsSize() {
  constexpr std::uint64_t kPages = 20;
  return kPages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::string systemFailure(const std::string& what) {
  return std::string(kNoTmpfsOfItsOwn) + what + ": " + std::strerror(errno);
}

bool writeWhole(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && written;
}

// Gives the calling process a mount namespace of its own, with every mount
// in it private, and a small tmpfs on `where` there: no other process sees
// that mount, and it goes with the last process of the namespace. A user
// other than root gets a user namespace first, in which they are
// themselves. Empty when done, otherwise why not. The process must have no
// other thread.
std::string mountSmallTmpfs(const fs::path& where, const std::string& size) {
  if (::geteuid() != 0) {
    const std::string uid = std::to_string(::geteuid());
    const std::string gid = std::to_string(::getegid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return systemFailure("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
    }
    if (!writeWhole("/proc/self/setgroups", "deny") ||
        !writeWhole("/proc/self/uid_map", uid + " " + uid + " 1\n") ||
        !writeWhole("/proc/self/gid_map", gid + " " + gid + " 1\n")) {
      return systemFailure("mapping the user to itself");
    }
  } else if (::unshare(CLONE_NEWNS) != 0) {
    return systemFailure("unshare(CLONE_NEWNS)");
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return systemFailure("making every mount private");
  }
  const std::string options = "size=" + size;
  if (::mount("dolmer-small", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    return systemFailure("mount of a tmpfs with " + options);
  }
  return "";
}

// On the machine's small file system where it has one; otherwise on a
// tmpfs of a few pages that a child process mounts in a mount namespace of
// its own, and the run and every check happen in that child.
TEST(CutSafety, OnASmallFileSystemAPieceLargerThanItsRoomLeavesNothingBehind) {
  const ScratchFolder folder("cut-small-fs");
  if (const std::optional<fs::path> place = smallFileSystem()) {
    const fs::path out = *place / ("dolmer-cut-small-fs-" + std::to_string(::getpid()));
    fs::create_directory(out);
    EXPECT_EQ(cutOnASmallFileSystem(folder.path(), out), "");
    fs::remove_all(out);
    return;
  }
  const fs::path out = folder / "small";
  fs::create_directory(out);
  const std::uint64_t size = smallTmpfsSize();
  const std::string findings = inChild([&]() -> std::string {
    if (std::string why = mountSmallTmpfs(out, std::to_string(size)); !why.empty()) return why;
    struct statvfs status {};
    if (::statvfs(out.c_str(), &status) != 0 ||
        std::uint64_t{status.f_blocks} * status.f_frsize != size) {
      return "the tmpfs on " + out.string() + " is not of " + std::to_string(size) + " bytes\n";
    }
    return cutOnASmallFileSystem(folder.path(), out);
  });
  if (findings.starts_with(kNoTmpfsOfItsOwn)) {
    GTEST_SKIP() << "no file system of 1 to 256 MiB free here (DOLMER_SMALL_FILE_SYSTEM names a "
                    "folder on one), and "
                 << findings;
  }
  EXPECT_EQ(findings, "");
  // The mount went with the child: here the folder is as it was made.
  EXPECT_EQ(contentsOf(out), FolderContents{});
}

// --- Signals in the middle of a piece.

constexpr std::uint64_t kLargePiece = std::uint64_t{64} << 20;

// Whether the program holds a file in the folder open for writing with
// bytes in it (an unnamed one included): a piece under way.
bool writesInto(pid_t child, const fs::path& folder) {
  return fileWrittenIn(child, folder).has_value();
}

// Stops the program, as a ^Z would, while it writes a piece; false when it
// ended first or had finished the piece by the time the stop took hold.
bool stopWhileWriting(pid_t child, const fs::path& folder) {
  return stopWhile(child, [&] { return writesInto(child, folder); });
}

struct SignalCase {
  std::string name;
  int signal;
  bool piecesThere;  // every piece name holds a file before the run
};

void PrintTo(const SignalCase& row, std::ostream* out) { *out << row.name; }

class CutSignal : public ::testing::TestWithParam<SignalCase> {};

// Piece 5 is a hole of 64 MiB, so the program is caught in the middle of
// it: the signal ends it, and no new name or temporary file is left; the
// piece files there were keep their bytes.
TEST_P(CutSignal, LeavesNoNewNameAndEveryPieceFileAsItWas) {
  const SignalCase& row = GetParam();
  const ScratchFolder folder("cut-signal");
  OffsetTable entries{};
  for (int k = 0; k < kPieceCount; ++k) {
    entries[k] = static_cast<std::uint32_t>(kOffsetTableSize + (k > 4 ? kLargePiece : 0));
  }
  ASSERT_TRUE(makeSparseContainer(folder / "x.bin", entries, entries[11] + 1, entries[11]));
  std::vector<std::string> kept{"x.bin"};
  if (row.piecesThere) {
    for (int k = 1; k <= kPieceCount; ++k) {
      kept.push_back(pieceName("x", k));
      folder.put(kept.back(), "old piece " + std::to_string(k));
    }
  }
  const std::vector<std::string> before = namesIn(folder.path());
  const FileSnapshot files(folder.path(), kept);
  bool stopped = false;
  RunOptions options;
  options.limits = {{RLIMIT_CORE, 0}};
  options.whileRunning = [&](pid_t child) {
    stopped = stopWhileWriting(child, folder.path());
    ::kill(child, row.signal);
    ::kill(child, SIGCONT);
  };

  const RunResult result = runCut(folder.path(), {"x.bin"}, options);

  ASSERT_TRUE(stopped) << "the program was not caught writing a piece: " << result.err;
  EXPECT_EQ(result.exitStatus, 128 + row.signal);
  EXPECT_EQ(namesIn(folder.path()), before);
  expectUntouched(files);
}

INSTANTIATE_TEST_SUITE_P(Signals, CutSignal,
                         ::testing::Values(SignalCase{"TerminateNewNames", SIGTERM, false},
                                           SignalCase{"TerminatePiecesThere", SIGTERM, true},
                                           SignalCase{"InterruptNewNames", SIGINT, false},
                                           SignalCase{"InterruptPiecesThere", SIGINT, true}),
                         rowName);

}  // namespace
}  // namespace dolmer::testing
