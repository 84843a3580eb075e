// The built dolmer-list on the real file system, beside the built dolmer,
// in what only POSIX systems have: it leaves every file and folder as it
// found them, times included; a FIFO never makes it wait; output that
// cannot be written; and its JSON stays valid for names that hold control
// characters or are not UTF-8. What every system shares is in
// list_end_to_end_test.cpp.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "binary_runner_posix.h"
#include "capabilities.h"
#include "container.h"
#include "list_end_to_end.h"
#include "scratch_folder.h"
#include "unique_fd.h"

namespace dolmer::testing {
namespace {

// --- Times.

struct EntryTimes {
  std::uintmax_t size = 0;
  std::timespec modified{};
  std::timespec changed{};
  std::timespec accessed{};
};

bool operator==(const std::timespec& a, const std::timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

EntryTimes timesOf(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) ADD_FAILURE() << "cannot stat " << path;
  return {static_cast<std::uintmax_t>(status.st_size), status.st_mtim, status.st_ctim,
          status.st_atim};
}

// Every entry below the folder, and the folder itself, by its path.
std::vector<fs::path> entriesOf(const fs::path& folder) {
  std::vector<fs::path> entries = {folder};
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    entries.push_back(entry.path());
  }
  return entries;
}

// Moves the access time of every entry a day behind its modification time,
// so that a plain read shows even under relatime, which updates the access
// time only when it lies behind the modification time.
void backdateAccessTimes(const std::vector<fs::path>& entries) {
  for (const fs::path& path : entries) {
    const EntryTimes times = timesOf(path);
    constexpr std::time_t kDay = std::time_t{24} * 60 * 60;
    const std::array<std::timespec, 2> set = {std::timespec{times.modified.tv_sec - kDay, 0},
                                              std::timespec{0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), set.data(), AT_SYMLINK_NOFOLLOW), 0) << path;
  }
}

// Whether a plain read moves the access time on this file system, after
// backdateAccessTimes; a file system mounted noatime keeps none to check.
bool readsMoveAccessTimes(const ScratchFolder& folder) {
  folder.put("probe", "probe");
  backdateAccessTimes({folder / "probe"});
  const std::timespec before = timesOf(folder / "probe").accessed;
  static_cast<void>(readFile(folder / "probe"));
  const bool moved = !(timesOf(folder / "probe").accessed == before);
  fs::remove(folder / "probe");
  return moved;
}

// What every entry of a folder looked like, to be checked after a run.
class TimesSnapshot final {
 public:
  explicit TimesSnapshot(const ScratchFolder& folder) : folder_(folder.path()) {
    const std::vector<fs::path> entries = entriesOf(folder_);
    backdateAccessTimes(entries);
    for (const fs::path& path : entries) times_[path] = timesOf(path);
  }

  // Fails the test for every entry that moved, appeared or went. The
  // entries are looked at before their folders are read again, since
  // reading a folder moves its access time.
  void expectUnchanged(bool withAccessTimes) const {
    for (const auto& [path, before] : times_) {
      ASSERT_TRUE(fs::exists(fs::symlink_status(path))) << path << " went";
      const EntryTimes after = timesOf(path);
      EXPECT_EQ(after.size, before.size) << path;
      EXPECT_TRUE(after.modified == before.modified) << path << ": modification time";
      EXPECT_TRUE(after.changed == before.changed) << path << ": change time";
      if (withAccessTimes) {
        EXPECT_TRUE(after.accessed == before.accessed) << path << ": access time";
      }
    }
    EXPECT_EQ(entriesOf(folder_).size(), times_.size()) << "entries appeared";
  }

 private:
  fs::path folder_;
  std::map<fs::path, EntryTimes> times_;
};

TEST(ListEndToEnd, WritesNothingAndLeavesEveryTimeAsItWas) {
  const ScratchFolder folder("list-writes-nothing");
  folder.put("c.bin", evenContainer());
  OffsetTable refusedEntries = evenlySpaced(48, kPieceLength);
  refusedEntries[4] = 5000;
  folder.put("refused.bin", containerWith(refusedEntries, kContainerSize));
  folder.put("short.bin", "tiny");
  fs::create_directory(folder / "data.2024");
  folder.put("data.2024/x.bin", evenContainer());
  ASSERT_EQ(runDolmer(folder.path(), {"c.bin", "refused.bin"}).exitStatus, 0);
  folder.put("refused09.m", "left from an earlier cut");
  folder.put("c03.m", "changed since the cut");
  const bool withAccessTimes = readsMoveAccessTimes(folder);
  const FolderContents contents = folder.contents();

  const std::vector<std::string> containers = {"c.bin", "refused.bin", "short.bin",
                                               "data.2024/x.bin", "none.bin"};
  const std::vector<std::vector<std::string>> optionSets = {
      {}, {"--json"}, {"--compare"}, {"-d", "--json"}};
  for (const std::vector<std::string>& options : optionSets) {
    SCOPED_TRACE(::testing::PrintToString(options));
    const TimesSnapshot snapshot(folder);
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), containers.begin(), containers.end());
    const RunResult result = runListBinary(folder.path(), arguments);
    // With --compare, trouble.
    const bool comparing = !options.empty() && options.front() != "--json";
    EXPECT_EQ(result.exitStatus, comparing ? 2 : 1) << "none.bin cannot be read";
    EXPECT_NE(result.out, "");
    snapshot.expectUnchanged(withAccessTimes);
    EXPECT_EQ(folder.contents(), contents);
  }
  if (!withAccessTimes) GTEST_SKIP() << "this file system keeps no access times to check";
}

// --- FIFOs.

constexpr auto kPatience = std::chrono::seconds(20);

// Options that end the program when it is still running after kPatience,
// and record that it had to.
RunOptions withTimeout(bool& timedOut) {
  RunOptions options;
  options.whileRunning = [&timedOut](pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!hasExited(child)) {
      if (std::chrono::steady_clock::now() > deadline) {
        timedOut = true;
        ::kill(child, SIGKILL);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  return options;
}

TEST(ListEndToEnd, AFifoNeverMakesItWait) {
  const ScratchFolder folder("list-fifo");
  folder.put("c.bin", evenContainer());
  ASSERT_EQ(runDolmer(folder.path(), {"c.bin"}).exitStatus, 0);
  fs::remove(folder / "c05.m");
  ASSERT_EQ(::mkfifo((folder / "c05.m").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((folder / "pipe.bin").c_str(), 0600), 0);

  bool timedOut = false;
  const RunResult piece =
      runListBinary(folder.path(), {"--compare", "--json", "c.bin"}, withTimeout(timedOut));
  ASSERT_FALSE(timedOut) << "waited on the FIFO named as a piece";
  EXPECT_EQ(compareArrayIn(piece.out), compareArrayOf({{5, {"not a regular file", std::nullopt}}}));
  EXPECT_EQ(piece.exitStatus, 2) << "a FIFO has no bytes to compare";

  // dolmer goes by the size of the directory entry, 0 for a FIFO, and
  // finds it too short without opening it.
  const RunResult container =
      runListBinary(folder.path(), {"--compare", "--json", "pipe.bin"}, withTimeout(timedOut));
  ASSERT_FALSE(timedOut) << "waited on the FIFO named as the container";
  EXPECT_EQ(container.out, R"({"container":"pipe.bin","size":0,"status":"too short","catch":null,)"
                           R"("canonical":false,"round_trip":"none","naming":"dolmer","pieces":[],)"
                           R"("compare":[]})"
                           "\n");
  EXPECT_EQ(container.exitStatus, 0);
  EXPECT_EQ(runDolmer(folder.path(), {"pipe.bin"}).out, "length too short!\n");
}

TEST(ListEndToEnd, OutputThatCannotBeWrittenFailsTheRun) {
  if (!canProvide(StandardOutput::kFullDevice)) GTEST_SKIP() << "no /dev/full";
  const ScratchFolder folder("list-full");
  folder.put("c.bin", evenContainer());
  RunOptions options;
  options.output = StandardOutput::kFullDevice;
  const RunResult result = runListBinary(folder.path(), {"c.bin"}, options);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err, "dolmer-list: write error: No space left on device\n");

  // With --compare a write error is trouble, even after a difference;
  // quiet writes nothing, so nothing fails.
  ASSERT_EQ(runDolmer(folder.path(), {"c.bin"}).exitStatus, 0);
  const RunResult same = runListBinary(folder.path(), {"--compare", "c.bin"}, options);
  EXPECT_EQ(same.exitStatus, 2);
  EXPECT_EQ(same.err, "dolmer-list: write error: No space left on device\n");
  folder.put("c04.m", "changed");
  const RunResult differs = runListBinary(folder.path(), {"--compare", "c.bin"}, options);
  EXPECT_EQ(differs.exitStatus, 2);
  const RunResult quiet = runListBinary(folder.path(), {"-q", "--compare", "c.bin"}, options);
  EXPECT_EQ(quiet.exitStatus, 1);
  EXPECT_EQ(quiet.err, "");
}

// --- A reader that has gone.

// The names of the files in the watched folder that were opened.
std::set<std::string> openedNames(int watch) {
  std::set<std::string> names;
  alignas(inotify_event) std::array<char, 65536> events{};
  for (;;) {
    const ssize_t got = ::read(watch, events.data(), events.size());
    if (got <= 0) return names;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events.data() + at);
      if (event->len > 0) names.emplace(event->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

// As with `dolmer-list --compare c*.bin | head -1`: once the reader has
// gone, the run says so once and ends. The containers are looked at a few
// dozen ahead of the output, no more: the last hundred are never opened.
TEST(ListEndToEnd, AReaderThatHasGoneEndsTheRunAndItsReads) {
  const ScratchFolder folder("list-gone-reader");
  std::vector<std::string> arguments = {"--compare"};
  constexpr int kContainers = 200;
  for (int k = 0; k < kContainers; ++k) {
    const std::string name = "c" + std::to_string(k) + ".bin";
    folder.put(name, evenContainer());
    arguments.push_back(name);
  }
  const UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_GE(watch.get(), 0);
  ASSERT_GE(::inotify_add_watch(watch.get(), folder.path().c_str(), IN_OPEN), 0);

  RunOptions options;
  options.output = StandardOutput::kPipeClosedAfterFirstLine;
  const RunResult result = runListBinary(folder.path(), arguments, options);
  EXPECT_EQ(result.exitStatus, 2) << "a write error is trouble for --compare";
  EXPECT_EQ(result.err, "dolmer-list: write error: Broken pipe\n");
  const std::set<std::string> opened = openedNames(watch.get());
  EXPECT_TRUE(opened.contains("c0.bin"));
  for (int k = kContainers / 2; k < kContainers; ++k) {
    EXPECT_FALSE(opened.contains("c" + std::to_string(k) + ".bin")) << k;
  }
}

// --- Other users' links.

// In a folder of user 65534's, that user's links at the container's name
// and at a piece file's would have dolmer, run by root, read root's file
// or write a piece into it. Run by root, dolmer-list warns of each, in the
// table and in JSON; run by that user, it has nothing to warn of.
TEST(ListEndToEnd, WarnsRootOfAnotherUsersLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own links as other users";
  if (const std::string why =
          missingCapability({Capability::kChown, Capability::kDacOverride, Capability::kSetUser});
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  constexpr uid_t kNobody = 65534;
  const ScratchFolder folder("list-foreign-links");
  fs::permissions(folder.path(), fs::perms(0755));
  folder.put("stored.bin", evenContainer());
  folder.put("secret", "root's");
  fs::create_directory(folder / "theirs");
  ASSERT_EQ(::chown((folder / "theirs").c_str(), kNobody, kNobody), 0);
  for (const auto& [link, target] :
       {std::pair{"theirs/c.bin", "../stored.bin"}, std::pair{"theirs/c05.m", "../secret"}}) {
    fs::create_symlink(target, folder / link);
    ASSERT_EQ(::lchown((folder / link).c_str(), kNobody, kNobody), 0);
  }
  const std::string warnings =
      "warning: theirs/c.bin: a link owned by another user (65534), which dolmer follows when "
      "root runs it\n"
      "warning: theirs/c05.m: a link owned by another user (65534), which dolmer follows when "
      "root runs it\n";
  const std::string links = R"(,"foreign_links":[{"file":"theirs/c.bin","owner":65534},)"
                            R"({"file":"theirs/c05.m","owner":65534}]})";

  const RunResult table = runListBinary(folder.path(), {"theirs/c.bin"}, RunOptions());
  const RunResult json = runListBinary(folder.path(), {"--json", "theirs/c.bin"}, RunOptions());

  EXPECT_EQ(table.exitStatus, 0) << table.err;
  ASSERT_GE(table.out.size(), warnings.size());
  EXPECT_EQ(table.out.substr(table.out.size() - warnings.size()), warnings);
  EXPECT_EQ(json.exitStatus, 0) << json.err;
  ASSERT_GE(json.out.size(), links.size() + 1);
  EXPECT_EQ(json.out.substr(json.out.size() - links.size() - 1), links + "\n");

  RunOptions theirs;
  theirs.user = UserIdentity{kNobody, kNobody};
  const RunResult byThem = runListBinary(folder.path(), {"--json", "theirs/c.bin"}, theirs);
  EXPECT_NE(byThem.out.find(R"("container":"theirs/c.bin")"), std::string::npos) << byThem.err;
  EXPECT_EQ(byThem.out.find("foreign_links"), std::string::npos) << byThem.out;

  // dolmer, run by root, follows them, and the comparison goes where dolmer
  // went: the piece through their link is root's file.
  EXPECT_EQ(runDolmer(folder.path(), {"theirs/c.bin"}).exitStatus, 0);
  const RunResult compared =
      runListBinary(folder.path(), {"--compare", "theirs/c.bin"}, RunOptions());
  EXPECT_EQ(compared.exitStatus, 0) << compared.out << compared.err;
  EXPECT_NE(compared.out.find("12 of 12 piece files the same"), std::string::npos) << compared.out;
}

// --- Names in JSON.

struct NameCase {
  const char* name;
  std::string container;
  // The JSON text of the object up to the end of piece 1's file field.
  std::string jsonHead;
};

TEST(ListEndToEnd, JsonStaysValidForAnyName) {
  const std::string replacement = "\xEF\xBF\xBD";
  const std::string tail = R"(,"size":400,"status":"ok","catch":null,"canonical":true,)"
                           R"("round_trip":"exact","naming":"dolmer","pieces":[{"piece":1,)";
  const std::vector<NameCase> cases = {
      {"a control character",
       "a\x01"
       "b.bin",
       R"({"container":"a\u0001b.bin")" + tail + R"("file":"a\u0001b01.m")"},
      {"a quote and a backslash", "q\"\\.bin",
       R"({"container":"q\"\\.bin")" + tail + R"("file":"q\"\\01.m")"},
      {"bytes that are not UTF-8", "\xFF\xFE.bin",
       R"({"container":")" + replacement + replacement + R"(.bin","container_bytes":"//4uYmlu")" +
           tail + R"("file":")" + replacement + replacement + R"(01.m","file_bytes":"//4wMS5t")"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchFolder folder("list-json-names");
    writeFile(folder.path() / fs::path(c.container), evenContainer());

    const RunResult result = runListBinary(folder.path(), {"--json", c.container});

    EXPECT_EQ(result.out.substr(0, c.jsonHead.size()), c.jsonHead);
    for (const char byte : result.out.substr(0, result.out.size() - 1)) {
      EXPECT_GE(static_cast<unsigned char>(byte), 0x20) << "a raw control byte in the JSON";
    }
    EXPECT_EQ(result.out.back(), '\n');
    EXPECT_EQ(result.exitStatus, 0);
  }
}

}  // namespace
}  // namespace dolmer::testing
