// dolmer-pack under the system's own faults: a file size limit that stops the
// new container at any byte, a folder the user may not write to, a folder
// whose names cannot be removed, attributes the file system does not take,
// another user's link in a shared folder, and signals that end the program
// in the middle of a large container. Each time the container stays exactly
// as it was and nothing is left beside it, unless the message says so;
// where the program goes on, the next container is packed. Linux only.
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "binary_runner_posix.h"
#include "capabilities.h"
#include "container.h"
#include "file_snapshot.h"
#include "replaced_file_posix.h"
#include "resource_limits.h"
#include "row_name.h"
#include "sample_container.h"
#include "sample_file.h"
#include "scratch_folder.h"
#include "seccomp_write_faults.h"
#include "unique_fd.h"

namespace dolmer::testing {
namespace {

// Eleven empty pieces and one of a byte, and the 49 bytes they pack into.
const PackedContainer& small() {
  static const PackedContainer container({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  return container;
}

// What packing them prints.
std::string smallReport() { return reportOf(small().entries, small().bytes.size(), kPieceCount); }

class PackFileSizeLimit : public ::testing::TestWithParam<rlim_t> {};

TEST_P(PackFileSizeLimit, StopsTheTemporaryFileAndLeavesTheContainer) {
  const ScratchFolder folder;
  putSamplePieces(folder, "x");
  folder.put(small().pieces("y"));
  folder.put("x.bin", "x as it was");
  const FolderContents before = folder.contents();
  const FileSnapshot container(folder.path(), {"x.bin"});
  RunOptions options;
  options.limits = {{RLIMIT_FSIZE, GetParam()}};

  const RunResult result = runPackBinary(folder.path(), {"x.bin", "y.bin"}, options);

  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(std::regex_match(
      result.err,
      std::regex(R"(dolmer-pack: x\.bin: writing the new container: File too large\n)")))
      << result.err;
  EXPECT_TRUE(container.changes().empty());
  EXPECT_EQ(folder.contents(), merged({{"y.bin", small().bytes}}, before))
      << "a temporary file was left";
  EXPECT_EQ(result.out, smallReport());
}

INSTANTIATE_TEST_SUITE_P(Limits, PackFileSizeLimit, ::testing::Values(49, 50, 64, 300, 511),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

// Root passes every permission check, so the refusal shows only for an
// ordinary user: run as root, the program runs as nobody.
constexpr UserIdentity kNobody{65534, 65534};

TEST(PackReadOnlyFolder, RefusesTheTemporaryFileAndPacksTheNextContainer) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  const ScratchFolder folder;
  fs::permissions(folder.path(), fs::perms::all);
  if (const std::string why = cannotWorkAs(kNobody, folder.path()); !why.empty()) {
    GTEST_SKIP() << why;
  }
  fs::create_directory(folder.path() / "locked");
  putSamplePieces(folder, "locked/x");
  folder.put(small().pieces("y"));
  folder.put("locked/x.bin", "x as it was");
  fs::permissions(folder.path() / "locked", fs::perms(0555));
  RunOptions options;
  options.user = kNobody;
  const FolderContents before = contentsOf(folder.path() / "locked");
  const FileSnapshot container(folder.path(), {"locked/x.bin"});

  const RunResult result = runPackBinary(folder.path(), {"-q", "locked/x.bin", "y.bin"}, options);

  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(std::regex_match(
      result.err,
      std::regex(R"(dolmer-pack: locked/x\.bin: creating the new container: Permission denied\n)")))
      << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(container.changes().empty());
  EXPECT_EQ(contentsOf(folder.path() / "locked"), before);
  EXPECT_EQ(readFile(folder.path() / "y.bin"), small().bytes);
  fs::permissions(folder.path() / "locked", fs::perms::owner_all, fs::perm_options::add);
}

// The names among a folder's that look like a container's temporary file:
// its name, "." and six random letters or digits.
std::vector<std::string> temporaryNamesAmong(const FolderContents& contents,
                                             const std::string& container) {
  const std::regex temporary(std::regex_replace(container, std::regex(R"([.])"), R"(\.)") +
                             R"(\.[A-Za-z0-9]{6})");
  std::vector<std::string> names;
  for (const auto& [name, bytes] : contents) {
    if (std::regex_match(name, temporary)) names.push_back(name);
  }
  return names;
}

// Every name in the folder, without the files' bytes.
FolderContents namesIn(const fs::path& folder) {
  FolderContents names;
  for (const auto& entry : fs::directory_iterator(folder)) names[nameOf(entry.path().filename())];
  return names;
}

std::vector<std::string> temporaryNamesIn(const fs::path& folder, const std::string& container) {
  return temporaryNamesAmong(namesIn(folder), container);
}

// How the new container is made: unnamed until it is complete where the
// file system allows, or named from the start, as where /proc is missing.
enum class NewFile { kUnnamed, kNamed };

std::ostream& operator<<(std::ostream& out, NewFile file) {
  return out << (file == NewFile::kUnnamed ? "unnamed" : "named");
}

// Empty when the runs can make the new container that way here, otherwise
// why not.
std::string cannotMake(NewFile file, const ScratchFolder& folder) {
  if (file == NewFile::kUnnamed) {
    return unnamedFilesWorkIn(folder.path()) ? "" : "no unnamed files here";
  }
  // The sanitizers' runtime reads /proc as the program starts and ends.
  if (underAddressSanitizer()) return "the sanitizers need /proc";
  return canHideProc() ? "" : "cannot hide /proc from the program here";
}

// A program without /proc cannot name an unnamed file, so it makes a named
// one.
void makeIn(NewFile file, RunOptions& options) {
  if (file == NewFile::kNamed) {
    options.inChildBeforeExec = [] {
      if (!hideProc()) ::_exit(125);
    };
  }
}

// A folder whose names can be made but not removed or renamed: the rename
// over the container fails, and so does the removal of the temporary name,
// which the program then names on a line of its own. The next container,
// elsewhere, is packed.
class PackRemoval : public ::testing::TestWithParam<NewFile> {};

TEST_P(PackRemoval, AnUnremovableNameIsNamedOnTheNextLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for the append-only flag";
  const ScratchFolder folder;
  if (const std::string why = cannotMake(GetParam(), folder); !why.empty()) GTEST_SKIP() << why;
  fs::create_directory(folder / "kept");
  putSamplePieces(folder, "kept/x");
  folder.put("kept/x.bin", "x as it was");
  folder.put(small().pieces("y"));
  AppendOnlyFolder appendOnly(folder / "kept");
  if (!appendOnly.available()) GTEST_SKIP() << "no append-only folders here";
  const FolderContents before = contentsOf(folder / "kept");
  RunOptions options;
  makeIn(GetParam(), options);

  const RunResult result = runPackBinary(folder.path(), {"-q", "kept/x.bin", "y.bin"}, options);
  appendOnly.release();

  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(std::regex_match(
      result.err, std::regex("dolmer-pack: kept/x\\.bin: replacing the container: Operation not "
                             "permitted\n"
                             "dolmer-pack: kept/x\\.bin: removing the temporary file "
                             "kept/x\\.bin\\.[A-Za-z0-9]{6}: Operation not permitted\n")))
      << result.err;
  const std::vector<std::string> left = temporaryNamesIn(folder / "kept", "x.bin");
  ASSERT_EQ(left.size(), 1U);
  EXPECT_NE(result.err.find("kept/" + left.front() + ":"), std::string::npos)
      << "the message names another file than the one left";
  EXPECT_EQ(contentsOf(folder / "kept"), merged(before, {{left.front(), sampleBytes()}}));
  EXPECT_EQ(readFile(folder / "y.bin"), small().bytes);
}

INSTANTIATE_TEST_SUITE_P(NewFiles, PackRemoval,
                         ::testing::Values(NewFile::kUnnamed, NewFile::kNamed),
                         [](const ::testing::TestParamInfo<NewFile>& info) {
                           return info.param == NewFile::kUnnamed ? "Unnamed" : "Named";
                         });

// The longest name the file system takes is 255 bytes; the temporary name is
// the container's name cut to 248, between two UTF-8 characters, "." and six
// random ones. The name that cannot be removed shows it.
TEST(PackLongName, TheTemporaryNameIsTheContainersCutBetweenCharacters) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for the append-only flag";
  const ScratchFolder folder;
  if (::pathconf(folder.path().c_str(), _PC_NAME_MAX) != 255) GTEST_SKIP() << "names not 255";
  std::string base = "u";
  for (int k = 0; k < 83; ++k) base += utf8(u8"\u20ac");
  const std::string container = base + ".bin";
  ASSERT_EQ(container.size(), 254U);
  putSamplePieces(folder, base);
  folder.put(container, "as it was");
  AppendOnlyFolder appendOnly(folder.path());
  if (!appendOnly.available()) GTEST_SKIP() << "no append-only folders here";

  const RunResult result = runPackBinary(folder.path(), {container});
  appendOnly.release();

  const std::string head = "dolmer-pack: " + container +
                           ": replacing the container: Operation not permitted\n"
                           "dolmer-pack: " +
                           container + ": removing the temporary file " + container.substr(0, 247) +
                           ".";
  const std::string tail = ": Operation not permitted\n";
  EXPECT_EQ(result.exitStatus, 1);
  ASSERT_EQ(result.err.size(), head.size() + 6 + tail.size()) << result.err;
  EXPECT_EQ(result.err.substr(0, head.size()), head);
  EXPECT_EQ(result.err.substr(head.size() + 6), tail);
  const std::string left = container.substr(0, 247) + "." + result.err.substr(head.size(), 6);
  EXPECT_EQ(folder.contents(),
            merged({{container, "as it was"}, {left, sampleBytes()}}, samplePieces(base)));
}

// --- Signals in the middle of a large container.

constexpr std::uint64_t kLargePiece = std::uint64_t{64} << 20;

// Pieces 1 to 4 and 6 to 11 empty, piece 5 a hole of kLargePiece bytes,
// which costs the disk nothing, and piece 12 one byte.
void putLargePieces(const ScratchFolder& folder, const std::string& baseName) {
  for (int k = 1; k <= kPieceCount; ++k) folder.put(pieceName(baseName, k), k == 12 ? "y" : "");
  fs::resize_file(folder / pieceName(baseName, 5), kLargePiece);
}

// The offset table those pieces pack into.
std::string largeTable() {
  std::string table;
  for (int k = 1; k <= kPieceCount; ++k) {
    const std::uint64_t entry = kOffsetTableSize + (k > 5 ? kLargePiece : 0);
    for (int shift = 24; shift >= 0; shift -= 8) table += static_cast<char>(entry >> shift);
  }
  return table;
}

// What the program's descriptor of its new container leads to, once the
// offset table is in: the one it holds open for writing on a file in the
// folder, unnamed files included (they show there under a name of their
// own), with bytes written. Empty when it holds none.
std::optional<fs::path> newContainerOf(pid_t child, const fs::path& folder) {
  return fileWrittenIn(child, folder);
}

// Stops the program, as a ^Z would, once it writes its new container, and
// leaves it stopped; false when it ended first, or was past the new
// container by the time the stop took hold.
bool stopWhileWriting(pid_t child, const fs::path& folder) {
  return stopWhile(child, [&] { return newContainerOf(child, folder).has_value(); });
}

struct SignalCase {
  std::string name;
  int signal;
  bool ignored;  // as under nohup or in a background job
  NewFile file;
  bool temporaryLeft;
};

void PrintTo(const SignalCase& row, std::ostream* out) { *out << row.name; }

class PackSignal : public ::testing::TestWithParam<SignalCase> {};

// The program is stopped as soon as the offset table is in its new
// container, with the large piece under way or to come, and then sent the
// signal. An unnamed new container shows nowhere even then, and
// whatever ends the program takes it along; a named one is removed by the
// program before the signal ends it, except after SIGKILL, which cannot be
// caught. An ignored signal stays ignored and the container is packed.
TEST_P(PackSignal, LeavesNothingBehindOrKeepsBeingIgnored) {
  const SignalCase& row = GetParam();
  const ScratchFolder folder;
  if (const std::string why = cannotMake(row.file, folder); !why.empty()) GTEST_SKIP() << why;
  putLargePieces(folder, "x");
  folder.put("x.bin", "x as it was");
  const FolderContents before = namesIn(folder.path());
  const FileSnapshot container(folder.path(), {"x.bin"});
  bool stopped = false;
  FolderContents whileStopped;
  RunOptions options;
  options.limits = {{RLIMIT_CORE, 0}};  // SIGQUIT and its kin would leave a core file
  if (row.ignored) options.ignoredSignals = {row.signal};
  makeIn(row.file, options);
  options.whileRunning = [&](pid_t child) {
    stopped = stopWhileWriting(child, folder.path());
    if (stopped) whileStopped = namesIn(folder.path());
    ::kill(child, row.signal);
    ::kill(child, SIGCONT);
  };

  const RunResult result = runPackBinary(folder.path(), {"-q", "x.bin"}, options);

  ASSERT_TRUE(stopped) << "the program was not caught with its new container open: " << result.err;
  if (row.file == NewFile::kUnnamed) {
    EXPECT_EQ(whileStopped, before) << "the new container has a name while it is written";
  } else {
    EXPECT_EQ(temporaryNamesAmong(whileStopped, "x.bin").size(), 1U)
        << "no named temporary file while it is written";
  }
  EXPECT_EQ(result.exitStatus, row.ignored ? 0 : 128 + row.signal);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(temporaryNamesIn(folder.path(), "x.bin").size(), row.temporaryLeft ? 1U : 0U);
  if (row.ignored) {
    EXPECT_EQ(fs::file_size(folder / "x.bin"), kOffsetTableSize + kLargePiece + 1);
    EXPECT_EQ(readFile(folder / "x.bin").substr(0, kOffsetTableSize), largeTable());
  } else {
    EXPECT_TRUE(container.changes().empty());
  }
  if (!row.temporaryLeft) {
    EXPECT_EQ(namesIn(folder.path()), before);
  }
}

std::vector<SignalCase> signalCases() {
  const int realTime = SIGRTMIN + 2;
  std::vector<SignalCase> rows;
  for (const NewFile file : {NewFile::kUnnamed, NewFile::kNamed}) {
    const std::string kind = file == NewFile::kUnnamed ? "Unnamed" : "Named";
    const bool named = file == NewFile::kNamed;
    rows.push_back({kind + "Quit", SIGQUIT, false, file, false});
    rows.push_back({kind + "User1", SIGUSR1, false, file, false});
    rows.push_back({kind + "Terminate", SIGTERM, false, file, false});
    rows.push_back({kind + "RealTime", realTime, false, file, false});
    rows.push_back({kind + "Kill", SIGKILL, false, file, named});
    rows.push_back({kind + "IgnoredHangUp", SIGHUP, true, file, false});
    rows.push_back({kind + "IgnoredUser2", SIGUSR2, true, file, false});
  }
  rows.push_back({"UnnamedInterrupt", SIGINT, false, NewFile::kUnnamed, false});
  rows.push_back({"UnnamedHangUp", SIGHUP, false, NewFile::kUnnamed, false});
  rows.push_back({"UnnamedAlarm", SIGALRM, false, NewFile::kUnnamed, false});
  rows.push_back({"NamedInterrupt", SIGINT, false, NewFile::kNamed, false});
  rows.push_back({"NamedHangUp", SIGHUP, false, NewFile::kNamed, false});
  rows.push_back({"NamedAlarm", SIGALRM, false, NewFile::kNamed, false});
  rows.push_back({"NamedIgnoredTerminate", SIGTERM, true, NewFile::kNamed, false});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Signals, PackSignal, ::testing::ValuesIn(signalCases()), rowName);

// --- Two packs of one container.

// The container that pieces base01.m ... base12.m in the folder pack into.
std::string packedFrom(const ScratchFolder& folder, const std::string& base) {
  std::string table;
  std::string body;
  for (int k = 1; k <= kPieceCount; ++k) {
    const std::uint64_t entry = kOffsetTableSize + body.size();
    for (int shift = 24; shift >= 0; shift -= 8) table += static_cast<char>(entry >> shift);
    body += readFile(folder / pieceName(base, k));
  }
  return table + body;
}

// The system call the program waits in, as /proc shows it; -1 while it
// runs.
long systemCallOf(pid_t process) {
  std::ifstream file("/proc/" + std::to_string(process) + "/syscall");
  long number = -1;
  return file >> number ? number : -1;
}

bool systemCallsVisible() { return systemCallOf(::getpid()) >= 0; }

// Whether one of the program's descriptors leads to the file of that inode.
bool holdsOpen(pid_t child, ino_t inode) {
  std::error_code error;
  const fs::path descriptors = "/proc/" + std::to_string(child) + "/fd";
  for (fs::directory_iterator entry(descriptors, error), end; !error && entry != end;
       entry.increment(error)) {
    struct stat status {};
    if (::stat(entry->path().c_str(), &status) == 0 && status.st_ino == inode) return true;
  }
  return false;
}

ino_t inodeOf(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throwSystemError("stat");
  return status.st_ino;
}

// Waits until the program waits in flock with the file of that inode open;
// false when it ended first.
bool waitUntilWaitingForLock(pid_t child, ino_t inode) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!hasExited(child) && std::chrono::steady_clock::now() < deadline) {
    if (systemCallOf(child) == __NR_flock && holdsOpen(child, inode)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// What another pack would hold: flock on its own open of the file.
UniqueFd lockedOpen(const fs::path& path) {
  UniqueFd opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!opened.valid() || ::flock(opened.get(), LOCK_EX) != 0) throwSystemError("flock");
  return opened;
}

// The test holds the lock as a first pack would; the program waits for it,
// and a piece changed before the lock is given back is packed as it is
// then.
TEST(PackLock, ASecondPackWaitsForTheLockAndReadsThePiecesAsTheyAreThen) {
  if (!systemCallsVisible()) GTEST_SKIP() << "/proc shows no system calls here";
  const ScratchFolder folder;
  putSamplePieces(folder, "x");
  folder.put("x.bin", "x as it was");
  UniqueFd held = lockedOpen(folder / "x.bin");
  const ino_t inode = inodeOf(folder / "x.bin");
  bool waited = false;
  RunOptions options;
  options.whileRunning = [&](pid_t child) {
    waited = waitUntilWaitingForLock(child, inode);
    folder.put("x03.m", "changed while another pack held the lock");
    held.reset();
  };

  const RunResult result = runPackBinary(folder.path(), {"-q", "x.bin"}, options);

  EXPECT_TRUE(waited) << "the program did not wait for the lock";
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(readFile(folder / "x.bin"), packedFrom(folder, "x"));
}

// While the program waits, the first pack puts a new container in place
// and, as a third pack would, another one locks that: the program's lock
// is then on a file the name no longer leads to, and it waits for the new
// file's lock instead.
TEST(PackLock, ALockOnAFileReplacedWhileWaitingIsTakenAgainOnTheNewFile) {
  if (!systemCallsVisible()) GTEST_SKIP() << "/proc shows no system calls here";
  const ScratchFolder folder;
  putSamplePieces(folder, "x");
  folder.put("x.bin", "x as it was");
  UniqueFd oldHeld = lockedOpen(folder / "x.bin");
  const ino_t oldInode = inodeOf(folder / "x.bin");
  folder.put("new.bin", "the first pack's container");
  UniqueFd newHeld = lockedOpen(folder / "new.bin");
  const ino_t newInode = inodeOf(folder / "new.bin");
  bool waitedOld = false;
  bool waitedNew = false;
  RunOptions options;
  options.whileRunning = [&](pid_t child) {
    waitedOld = waitUntilWaitingForLock(child, oldInode);
    fs::rename(folder / "new.bin", folder / "x.bin");
    oldHeld.reset();
    waitedNew = waitUntilWaitingForLock(child, newInode);
    folder.put("x05.m", "changed while the third pack held the lock");
    newHeld.reset();
  };

  const RunResult result = runPackBinary(folder.path(), {"-q", "x.bin"}, options);

  EXPECT_TRUE(waitedOld) << "the program did not wait for the first lock";
  EXPECT_TRUE(waitedNew) << "the program did not wait for the new file's lock";
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(readFile(folder / "x.bin"), packedFrom(folder, "x"));
}

// The lock is held while the new container is written, and given back
// when the program ends.
TEST(PackLock, IsHeldWhileTheNewContainerIsWritten) {
  const ScratchFolder folder;
  putLargePieces(folder, "x");
  folder.put("x.bin", "x as it was");
  bool stopped = false;
  int lockWhileWriting = 0;
  RunOptions options;
  options.whileRunning = [&](pid_t child) {
    stopped = stopWhileWriting(child, folder.path());
    const UniqueFd other(::open((folder / "x.bin").c_str(), O_RDONLY | O_CLOEXEC));
    lockWhileWriting = ::flock(other.get(), LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    ::kill(child, SIGCONT);
  };

  const RunResult result = runPackBinary(folder.path(), {"-q", "x.bin"}, options);

  ASSERT_TRUE(stopped) << "the program was not caught with its new container open: " << result.err;
  EXPECT_EQ(lockWhileWriting, EWOULDBLOCK) << "another pack could take the lock";
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(fs::file_size(folder / "x.bin"), kOffsetTableSize + kLargePiece + 1);
  const UniqueFd after(::open((folder / "x.bin").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(::flock(after.get(), LOCK_EX | LOCK_NB), 0);
}

// A dry run writes nothing and takes no lock: it ends while another pack
// holds one. The watchdog ends a run that waits.
TEST(PackLock, ADryRunTakesNoLock) {
  const ScratchFolder folder;
  putSamplePieces(folder, "x");
  folder.put("x.bin", "x as it was");
  const UniqueFd held = lockedOpen(folder / "x.bin");
  bool waited = false;
  RunOptions options;
  options.whileRunning = killedIfItWaits(waited);

  const RunResult result = runPackBinary(folder.path(), {"--dry-run", "-q", "x.bin"}, options);

  EXPECT_FALSE(waited) << "the dry run waited for the lock";
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(readFile(folder / "x.bin"), "x as it was");
}

class PackRefusedLock : public ::testing::TestWithParam<int> {};

// A file system that has no flock (some network file systems) gets the
// pack as before, with a warning; the status stays 0.
TEST_P(PackRefusedLock, PacksWithAWarning) {
  if (!systemCallFiltersAvailable()) GTEST_SKIP() << "no system call filter for this machine";
  const ScratchFolder folder;
  putSamplePieces(folder, "x");
  folder.put("x.bin", "x as it was");
  RunOptions options;
  const int error = GetParam();
  options.inChildBeforeExec = [error] {
    if (!refuseSystemCall(__NR_flock, error)) ::_exit(125);
  };

  const RunResult result = runPackBinary(folder.path(), {"-q", "x.bin"}, options);

  EXPECT_EQ(result.err, std::string("dolmer-pack: x.bin: warning: cannot lock the container (") +
                            std::strerror(error) +
                            "); packing without the lock, so another dolmer-pack may pack it "
                            "at the same time\n");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(readFile(folder / "x.bin"), sampleBytes());
}

INSTANTIATE_TEST_SUITE_P(Errors, PackRefusedLock, ::testing::Values(ENOLCK, EOPNOTSUPP, EINVAL),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == ENOLCK       ? "NoLocks"
                                              : info.param == EOPNOTSUPP ? "NotSupported"
                                                                         : "Invalid");
                         });

// A container the user may replace but not read cannot be opened for the
// lock: packed all the same, with a warning.
TEST(PackLock, AContainerThatCannotBeReadIsPackedWithAWarning) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  const ScratchFolder folder;
  fs::permissions(folder.path(), fs::perms::all);
  if (const std::string why = missingCapability({Capability::kChown, Capability::kFowner});
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  putSamplePieces(folder, "x");
  folder.put("x.bin", "x as it was");
  ASSERT_EQ(::chown((folder / "x.bin").c_str(), kNobody.uid, kNobody.gid), 0);
  fs::permissions(folder / "x.bin", fs::perms::owner_write);
  RunOptions options;
  options.user = kNobody;
  if (runPackBinary(folder.path(), {"--version"}, options).exitStatus != 0) {
    GTEST_SKIP() << "user nobody cannot run the program here";
  }

  const RunResult result = runPackBinary(folder.path(), {"-q", "x.bin"}, options);

  EXPECT_EQ(result.err,
            "dolmer-pack: x.bin: warning: cannot lock the container (Permission denied); "
            "packing without the lock, so another dolmer-pack may pack it at the same time\n");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(fs::status(folder / "x.bin").permissions(), fs::perms::owner_write);
  fs::permissions(folder / "x.bin", fs::perms::owner_read, fs::perm_options::add);
  EXPECT_EQ(readFile(folder / "x.bin"), sampleBytes());
}

struct MeanwhileCase {
  const char* name;
  bool containerBefore;  // otherwise the pack makes the first one
  NewFile file;
};

class PackMeanwhile : public ::testing::TestWithParam<MeanwhileCase> {};

// Another program, or another pack that took no lock, puts a container in
// place while this pack writes: the pack fails and that container stays,
// with nothing left beside it. Where there was no container, the new one
// takes the name without replacing anything, so two first packs cannot
// both succeed.
TEST_P(PackMeanwhile, AContainerPutInPlaceMeanwhileIsNotReplaced) {
  const MeanwhileCase& row = GetParam();
  const ScratchFolder folder;
  if (const std::string why = cannotMake(row.file, folder); !why.empty()) GTEST_SKIP() << why;
  putLargePieces(folder, "x");
  if (row.containerBefore) folder.put("x.bin", "x as it was");
  bool stopped = false;
  RunOptions options;
  makeIn(row.file, options);
  options.whileRunning = [&](pid_t child) {
    stopped = stopWhileWriting(child, folder.path());
    folder.put("other.bin", "the other pack's container");
    fs::rename(folder / "other.bin", folder / "x.bin");
    ::kill(child, SIGCONT);
  };

  const RunResult result = runPackBinary(folder.path(), {"-q", "x.bin"}, options);

  ASSERT_TRUE(stopped) << "the program was not caught with its new container open: " << result.err;
  EXPECT_EQ(result.err, std::string("dolmer-pack: x.bin: replacing the container: it was ") +
                            (row.containerBefore ? "replaced" : "created") +
                            " while being packed\n");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(fs::file_size(folder / "x.bin"), 26U) << "x.bin was replaced";
  EXPECT_TRUE(temporaryNamesIn(folder.path(), "x.bin").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackMeanwhile,
    ::testing::Values(MeanwhileCase{"UnnamedReplaced", true, NewFile::kUnnamed},
                      MeanwhileCase{"UnnamedCreated", false, NewFile::kUnnamed},
                      MeanwhileCase{"NamedReplaced", true, NewFile::kNamed},
                      MeanwhileCase{"NamedCreated", false, NewFile::kNamed}),
    [](const ::testing::TestParamInfo<MeanwhileCase>& info) { return info.param.name; });

// --- Attributes the file system does not take.

struct RefusedAttributeCase {
  const char* name;
  std::string attribute;
  std::string value;
  bool packed;      // an ordinary attribute is left out with a warning
  std::string err;  // after "dolmer-pack: x.bin: "
};

void PrintTo(const RefusedAttributeCase& row, std::ostream* out) { *out << row.name; }

class PackRefusedAttribute : public ::testing::TestWithParam<RefusedAttributeCase> {};

// An ordinary attribute is left out with a warning; the others fail the
// container.
TEST_P(PackRefusedAttribute, IsWarnedOfOrFailsTheContainer) {
  const RefusedAttributeCase& row = GetParam();
  if (!systemCallFiltersAvailable()) GTEST_SKIP() << "no system call filter for this machine";
  const ScratchFolder folder;
  putSamplePieces(folder, "x");
  folder.put("x.bin", "x as it was");
  fs::permissions(folder / "x.bin", fs::perms(0664));
  if (!setAttribute(folder / "x.bin", row.attribute, row.value)) {
    GTEST_SKIP() << row.attribute << " cannot be set here: " << std::strerror(errno);
  }
  const FolderContents before = folder.contents();
  const FileSnapshot container(folder.path(), {"x.bin"});
  RunOptions options;
  // A file system that takes no attribute of that kind answers so.
  options.inChildBeforeExec = [] {
    if (!refuseSystemCall(__NR_fsetxattr, EOPNOTSUPP)) ::_exit(125);
  };

  const RunResult result = runPackBinary(folder.path(), {"-q", "x.bin"}, options);

  EXPECT_EQ(result.err, "dolmer-pack: x.bin: " + row.err + "\n");
  EXPECT_EQ(result.exitStatus, row.packed ? 0 : 1);
  if (row.packed) {
    EXPECT_EQ(folder.contents(), merged({{"x.bin", sampleBytes()}}, before));
    EXPECT_EQ(attributeOf(folder / "x.bin", row.attribute), std::nullopt);
  } else {
    EXPECT_TRUE(container.changes().empty());
    EXPECT_EQ(folder.contents(), before) << "a temporary file was left";
    EXPECT_EQ(attributeOf(folder / "x.bin", row.attribute), row.value);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, PackRefusedAttribute,
    ::testing::Values(
        RefusedAttributeCase{"Ordinary", "user.origin", "kept", true,
                             "warning: extended attribute user.origin not kept: Operation not "
                             "supported"},
        RefusedAttributeCase{"AccessControlList", "system.posix_acl_access",
                             aclBytes({{kAclUserObject, 6, kAclNoId},
                                       {kAclUser, 6, 65534},
                                       {kAclGroupObject, 0, kAclNoId},
                                       {kAclMask, 6, kAclNoId},
                                       {kAclOther, 4, kAclNoId}}),
                             false,
                             "keeping the container's attributes: system.posix_acl_access: "
                             "Operation not supported"},
        RefusedAttributeCase{"SecurityLabel", "security.selinux", "system_u:object_r:tmp_t:s0",
                             false,
                             "keeping the container's attributes: security.selinux: Operation "
                             "not supported"},
        RefusedAttributeCase{"SmackLabel", "security.SMACK64", "_", false,
                             "keeping the container's attributes: security.SMACK64: Operation "
                             "not supported"}),
    rowName);

// A folder's default access control list gives the new file one that the
// container never had, user:65534:rwx; where the system refuses to remove
// it, the container stays as it was and nothing is left, whether the new
// file had a name or not, and the next container, in a folder without a
// default list, is packed.
class PackInheritedAcl : public ::testing::TestWithParam<NewFile> {};

INSTANTIATE_TEST_SUITE_P(NewFiles, PackInheritedAcl,
                         ::testing::Values(NewFile::kUnnamed, NewFile::kNamed),
                         [](const auto& info) {
                           return info.param == NewFile::kUnnamed ? "Unnamed" : "Named";
                         });

TEST_P(PackInheritedAcl, ThatCannotBeRemovedFailsTheContainer) {
  if (!systemCallFiltersAvailable()) GTEST_SKIP() << "no system call filter for this machine";
  const ScratchFolder folder;
  if (const std::string why = cannotMake(GetParam(), folder); !why.empty()) GTEST_SKIP() << why;
  fs::create_directory(folder / "box");
  putSamplePieces(folder, "box/x");
  folder.put("box/x.bin", "x as it was");
  fs::permissions(folder / "box/x.bin", fs::perms(0640));
  folder.put(small().pieces("y"));
  const std::string defaultList = aclBytes({{kAclUserObject, 7, kAclNoId},
                                            {kAclUser, 7, 65534},
                                            {kAclGroupObject, 5, kAclNoId},
                                            {kAclMask, 7, kAclNoId},
                                            {kAclOther, 5, kAclNoId}});
  if (!setAttribute(folder / "box", "system.posix_acl_default", defaultList)) {
    GTEST_SKIP() << "no default access control lists here: " << std::strerror(errno);
  }
  const FolderContents before = contentsOf(folder / "box");
  const FileSnapshot container(folder.path(), {"box/x.bin"});
  RunOptions options;
  makeIn(GetParam(), options);
  const std::function<void()> hide = options.inChildBeforeExec;
  options.inChildBeforeExec = [&] {
    if (hide) hide();
    if (!refuseSystemCall(__NR_fremovexattr, EPERM)) ::_exit(125);
  };

  const RunResult result = runPackBinary(folder.path(), {"-q", "box/x.bin", "y.bin"}, options);

  EXPECT_EQ(result.err,
            "dolmer-pack: box/x.bin: keeping the container's attributes: "
            "system.posix_acl_access: Operation not permitted\n");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(container.changes().empty());
  EXPECT_EQ(attributeOf(folder / "box/x.bin", "system.posix_acl_access"), std::nullopt);
  EXPECT_EQ(contentsOf(folder / "box"), before) << "a temporary file was left";
  EXPECT_EQ(readFile(folder / "y.bin"), small().bytes);
}

// --- The steps of the new container refused by the system.

struct RefusedStepCase {
  std::string name;
  std::uint32_t call;
  int error;
  NewFile file;
  std::string err;  // after "dolmer-pack: x.bin: "
};

void PrintTo(const RefusedStepCase& row, std::ostream* out) { *out << row.name; }

class PackRefusedStep : public ::testing::TestWithParam<RefusedStepCase> {};

// Each step's failure is worded by the step and names the container, never
// a temporary file, whether the new file had a name or not; the container
// stays as it was and nothing is left beside it.
TEST_P(PackRefusedStep, IsWordedByTheStepLeavesNothing) {
  const RefusedStepCase& row = GetParam();
  if (!systemCallFiltersAvailable()) GTEST_SKIP() << "no system call filter for this machine";
  const ScratchFolder folder;
  if (const std::string why = cannotMake(row.file, folder); !why.empty()) GTEST_SKIP() << why;
  putSamplePieces(folder, "x");
  folder.put("x.bin", "x as it was");
  const FolderContents before = folder.contents();
  const FileSnapshot container(folder.path(), {"x.bin"});
  RunOptions options;
  makeIn(row.file, options);
  const std::function<void()> hide = options.inChildBeforeExec;
  options.inChildBeforeExec = [&] {
    if (hide) hide();
    if (!refuseSystemCall(row.call, row.error)) ::_exit(125);
  };

  const RunResult result = runPackBinary(folder.path(), {"-q", "x.bin"}, options);

  EXPECT_EQ(result.err, "dolmer-pack: x.bin: " + row.err + "\n");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(container.changes().empty());
  EXPECT_EQ(folder.contents(), before) << "a temporary file was left";
}

// Where the kernel has no renameat, the C library calls renameat2.
#ifdef __NR_renameat
constexpr std::uint32_t kRenameCall = __NR_renameat;
#else
constexpr std::uint32_t kRenameCall = __NR_renameat2;
#endif

std::vector<RefusedStepCase> refusedStepCases() {
  std::vector<RefusedStepCase> rows;
  for (const NewFile file : {NewFile::kUnnamed, NewFile::kNamed}) {
    const std::string kind = file == NewFile::kUnnamed ? "Unnamed" : "Named";
    rows.push_back({kind + "Owner", __NR_fchown, EIO, file,
                    "keeping the container's attributes: x.bin: Input/output error"});
    rows.push_back({kind + "AttributeList", __NR_flistxattr, EIO, file,
                    "keeping the container's attributes: x.bin: Input/output error"});
    rows.push_back({kind + "Mode", __NR_fchmod, EIO, file,
                    "keeping the container's attributes: x.bin: Input/output error"});
    rows.push_back(
        {kind + "Flush", __NR_fsync, EIO, file, "flushing the new container: Input/output error"});
    rows.push_back({kind + "Rename", kRenameCall, EXDEV, file,
                    "replacing the container: Invalid cross-device link"});
  }
  rows.push_back({"UnnamedNaming", __NR_linkat, ENOSPC, NewFile::kUnnamed,
                  "replacing the container: No space left on device"});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Steps, PackRefusedStep, ::testing::ValuesIn(refusedStepCases()), rowName);

// --- Another user's link in a shared folder.

// With fs.protected_symlinks at 1 the kernel refuses to follow a link in a
// sticky folder that everyone may write to, when neither the user nor the
// folder's owner owns the link, dangling or not. dolmer-pack follows the
// container's links itself, and must refuse the same: the file the link
// leads to is a victim's, in a folder the user may write to, and stays
// untouched. At 0 the links are followed. The program runs with the
// setting of the test's own, whatever the machine's is.
class PackProtectedLink : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own links as other users";
    if (const std::string why = protectedSymlinksCannotBeSet(); !why.empty()) {
      GTEST_SKIP() << "the program's fs.protected_symlinks cannot be set: " << why;
    }
    fs::permissions(folder.path(), fs::perms(0755));
    if (const std::string why = cannotWorkAs(kNobody, folder.path()); !why.empty()) {
      GTEST_SKIP() << why;
    }
    if (const std::string why = missingCapability({Capability::kChown, Capability::kFowner});
        !why.empty()) {
      GTEST_SKIP() << why;
    }
    fs::create_directory(folder / "shared");
    fs::permissions(folder / "shared", fs::perms(01777));
    fs::create_directory(folder / "victims");
    fs::permissions(folder / "victims", fs::perms(0777));
    folder.put("victims/victim.bin", "the victim's");
    ASSERT_EQ(::chown((folder / "victims/victim.bin").c_str(), kNobody.uid, kNobody.gid), 0);
    constexpr uid_t kAnotherUser = 1234;
    for (const auto& [link, target] : {std::pair{"theirs", "../victims/victim.bin"},
                                       std::pair{"dangling", "../victims/new.bin"}}) {
      putSamplePieces(folder, std::string("shared/") + link);
      const fs::path path = folder / (std::string("shared/") + link + ".bin");
      fs::create_symlink(target, path);
      ASSERT_EQ(::lchown(path.c_str(), kAnotherUser, kAnotherUser), 0);
    }
    victims = contentsOf(folder / "victims");
    shared = contentsOf(folder / "shared");
  }

  // Packs both links as nobody, with the setting at that value.
  [[nodiscard]] RunResult packWithSetting(int setting) const {
    RunOptions options;
    options.user = kNobody;
    options.protectedSymlinks = setting;
    return runPackBinary(folder.path(), {"-q", "shared/theirs.bin", "shared/dangling.bin"},
                         options);
  }

  const ScratchFolder folder;
  FolderContents victims;
  FolderContents shared;
};

TEST_F(PackProtectedLink, AnotherUsersLinkInASharedFolderIsRefused) {
  const FileSnapshot victim(folder.path(), {"victims/victim.bin"});

  const RunResult result = packWithSetting(1);

  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err,
            "dolmer-pack: shared/theirs.bin: Permission denied\n"
            "dolmer-pack: shared/dangling.bin: Permission denied\n");
  EXPECT_TRUE(victim.changes().empty());
  EXPECT_EQ(contentsOf(folder / "victims"), victims);
  EXPECT_EQ(contentsOf(folder / "shared"), shared);
}

// The same links with the setting off: the file a link leads to is
// replaced, a dangling link's is made, and the links stay.
TEST_F(PackProtectedLink, AnotherUsersLinkInASharedFolderIsFollowedWithTheSettingOff) {
  const RunResult result = packWithSetting(0);

  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(contentsOf(folder / "victims"),
            (FolderContents{{"victim.bin", sampleBytes()}, {"new.bin", sampleBytes()}}));
  EXPECT_EQ(contentsOf(folder / "shared"), shared);
}

// --- Another user's links, followed by root.

// A symbolic link at name to target, owned by the user.
void putLinkOf(uid_t user, const fs::path& name, const fs::path& target) {
  fs::create_symlink(target, name);
  ASSERT_EQ(::lchown(name.c_str(), user, user), 0);
}

// In a folder of user 65534's, that user's links would have root read a
// file only root may read into the user's container, or replace a file of
// root's with pieces the user chose. Root follows neither: the container
// stays, nothing is written, and the next container is packed. Root's own
// link in the same folder is followed.
TEST(PackForeignLink, RootFollowsNoLinkOfAnotherUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own links as other users";
  if (const std::string why =
          missingCapability({Capability::kChown, Capability::kFowner, Capability::kDacOverride});
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  const ScratchFolder folder;
  fs::permissions(folder.path(), fs::perms(0755));
  folder.put("secret", "only root may read this");
  fs::permissions(folder / "secret", fs::perms(0600));
  folder.put("roots.bin", "root's own file");
  fs::permissions(folder / "roots.bin", fs::perms(0600));
  fs::create_directory(folder / "theirs");
  ASSERT_EQ(::chown((folder / "theirs").c_str(), kNobody.uid, kNobody.gid), 0);
  putSamplePieces(folder, "theirs/x");
  fs::remove(folder / "theirs/x05.m");
  putLinkOf(kNobody.uid, folder / "theirs/x05.m", "../secret");
  folder.put("theirs/x.bin", "x as it was");
  ASSERT_EQ(::chown((folder / "theirs/x.bin").c_str(), kNobody.uid, kNobody.gid), 0);
  // A link of root's that leads on to a link of theirs is theirs too.
  putSamplePieces(folder, "theirs/w");
  fs::remove(folder / "theirs/w03.m");
  fs::create_symlink("w03.link", folder / "theirs/w03.m");
  putLinkOf(kNobody.uid, folder / "theirs/w03.link", "../secret");
  folder.put("theirs/w.bin", "w as it was");
  putSamplePieces(folder, "theirs/y");
  putLinkOf(kNobody.uid, folder / "theirs/y.bin", "../roots.bin");
  folder.put(small().pieces("theirs/z"));
  fs::create_symlink("z.target", folder / "theirs/z.bin");
  const FolderContents before = folder.contents();
  const FolderContents theirs = contentsOf(folder / "theirs");
  const FileSnapshot untouched(folder.path(),
                               {"secret", "roots.bin", "theirs/x.bin", "theirs/w.bin"});

  const RunResult result = runPackBinary(
      folder.path(), {"-q", "theirs/x.bin", "theirs/w.bin", "theirs/y.bin", "theirs/z.bin"});

  EXPECT_EQ(result.err,
            "dolmer-pack: theirs/x.bin: theirs/x05.m: a link owned by another user (65534) is "
            "not followed\n"
            "dolmer-pack: theirs/w.bin: theirs/w03.m: a link owned by another user (65534) is "
            "not followed\n"
            "dolmer-pack: theirs/y.bin: a link owned by another user (65534) is not followed\n");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(untouched.changes().empty());
  EXPECT_EQ(folder.contents(), before);
  EXPECT_EQ(contentsOf(folder / "theirs"), merged({{"z.target", small().bytes}}, theirs));
}

}  // namespace
}  // namespace dolmer::testing
