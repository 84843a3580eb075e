// dolmer-pack under the system's own faults: a file size limit that stops the
// temporary file at any byte, a folder the user may not write to, and a
// signal that ends the program while it writes. Each time the container
// stays exactly as it was and no temporary file is left; where the program
// goes on, the next container is packed.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "binary_runner_posix.h"
#include "container.h"
#include "file_snapshot.h"
#include "sample_container.h"
#include "sample_file.h"
#include "scratch_folder.h"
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
      result.err, std::regex(R"(dolmer-pack: x\.bin: x\.bin\.\w{6}: File too large\n)")))
      << result.err;
  EXPECT_TRUE(container.changes().empty());
  EXPECT_EQ(folder.contents(), merged({{"y.bin", small().bytes}}, before))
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
  folder.put(small().pieces("y"));
  folder.put("locked/x.bin", "x as it was");
  fs::permissions(folder.path() / "locked", fs::perms(0555));
  RunOptions options;
  options.user = kNobody;
  const RunResult probe = runPackBinary(folder.path(), {"--version"}, options);
  if (probe.exitStatus != 0) GTEST_SKIP() << "user nobody cannot run the program here";
  const FolderContents before = contentsOf(folder.path() / "locked");
  const FileSnapshot container(folder.path(), {"locked/x.bin"});

  const RunResult result = runPackBinary(folder.path(), {"-q", "locked/x.bin", "y.bin"}, options);

  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(std::regex_match(
      result.err,
      std::regex(R"(dolmer-pack: locked/x\.bin: locked/x\.bin\.XXXXXX: Permission denied\n)")))
      << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(container.changes().empty());
  EXPECT_EQ(contentsOf(folder.path() / "locked"), before);
  EXPECT_EQ(readFile(folder.path() / "y.bin"), small().bytes);
  fs::permissions(folder.path() / "locked", fs::perms::owner_all, fs::perm_options::add);
}

// The longest name the file system takes is 255 bytes; the temporary name is
// the container's name cut to 248, between two UTF-8 characters, "." and six
// random ones. The limit makes the name show in the message.
TEST(PackLongName, TheTemporaryNameIsTheContainersCutBetweenCharacters) {
  const ScratchFolder folder;
  if (::pathconf(folder.path().c_str(), _PC_NAME_MAX) != 255) GTEST_SKIP() << "names not 255";
  std::string base = "u";
  for (int k = 0; k < 83; ++k) base += utf8(u8"\u20ac");
  const std::string container = base + ".bin";
  ASSERT_EQ(container.size(), 254U);
  putSamplePieces(folder, base);
  RunOptions options;
  options.limits = {{RLIMIT_FSIZE, 64}};

  const RunResult result = runPackBinary(folder.path(), {container}, options);

  const std::string head = "dolmer-pack: " + container + ": " + container.substr(0, 247) + ".";
  const std::string tail = ": File too large\n";
  EXPECT_EQ(result.exitStatus, 1);
  ASSERT_EQ(result.err.size(), head.size() + 6 + tail.size()) << result.err;
  EXPECT_EQ(result.err.substr(0, head.size()), head);
  EXPECT_EQ(result.err.substr(head.size() + 6), tail);
  EXPECT_EQ(folder.contents(), samplePieces(base)) << "a temporary file was left";
}

// A piece that is a FIFO with a writer and no data: the program finds it
// empty, makes the temporary file, and then waits in the read that checks
// that the piece has ended, until the writer closes. Opening both ends at
// once does not wait on Linux.
class StalledPiece final {
 public:
  explicit StalledPiece(const fs::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throwSystemError("mkfifo");
    writer_ = UniqueFd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (writer_.get() < 0) throwSystemError("open of the FIFO");
  }

  void release() { writer_.reset(); }

 private:
  UniqueFd writer_;
};

bool hasTemporaryOf(const fs::path& folder, const std::string& container) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(container + ".")) return true;
  }
  return false;
}

// Until the program has made its temporary file; false if it ended first.
bool awaitTemporary(const fs::path& folder, const std::string& container, pid_t child) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline && !hasExited(child)) {
    if (hasTemporaryOf(folder, container)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

struct SignalCase {
  const char* name;
  int signal;
  bool ignored;  // as under nohup or in a background job
  int exitStatus;
  bool temporaryLeft;
};

void PrintTo(const SignalCase& row, std::ostream* out) { *out << row.name; }

class PackSignal : public ::testing::TestWithParam<SignalCase> {};

// Terminating signals remove the temporary file and end the program as the
// signal does; an ignored one stays ignored and the container is packed;
// SIGKILL cannot be caught, and shows that the run did stall with the file
// there.
TEST_P(PackSignal, RemovesTheTemporaryFileOrKeepsBeingIgnored) {
  const SignalCase& row = GetParam();
  const ScratchFolder folder;
  folder.put(small().pieces("x"));
  fs::remove(folder.path() / "x05.m");
  StalledPiece piece(folder.path() / "x05.m");
  folder.put("x.bin", "x as it was");
  const FolderContents before = folder.contents();
  const FileSnapshot container(folder.path(), {"x.bin"});
  bool signalled = false;
  RunOptions options;
  if (row.ignored) options.ignoredSignals = {row.signal};
  options.whileRunning = [&](pid_t child) {
    if (awaitTemporary(folder.path(), "x.bin", child)) signalled = ::kill(child, row.signal) == 0;
    piece.release();
  };

  const RunResult result = runPackBinary(folder.path(), {"-q", "x.bin"}, options);

  ASSERT_TRUE(signalled) << "the program made no temporary file: " << result.err;
  EXPECT_EQ(result.exitStatus, row.exitStatus);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(hasTemporaryOf(folder.path(), "x.bin"), row.temporaryLeft);
  if (row.ignored) {
    EXPECT_EQ(readFile(folder.path() / "x.bin"), small().bytes);
  } else {
    EXPECT_TRUE(container.changes().empty());
  }
  if (!row.ignored && !row.temporaryLeft) {
    EXPECT_EQ(folder.contents(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, PackSignal,
    ::testing::Values(SignalCase{"Terminate", SIGTERM, false, 128 + SIGTERM, false},
                      SignalCase{"Interrupt", SIGINT, false, 128 + SIGINT, false},
                      SignalCase{"HangUp", SIGHUP, false, 128 + SIGHUP, false},
                      SignalCase{"Kill", SIGKILL, false, 128 + SIGKILL, true},
                      SignalCase{"IgnoredTerminate", SIGTERM, true, 0, false},
                      SignalCase{"IgnoredHangUp", SIGHUP, true, 0, false},
                      SignalCase{"IgnoredInterrupt", SIGINT, true, 0, false}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dolmer::testing
