// End-to-end tests: the built dolmer binary, run as a child process in a
// scratch folder of its own, against the real file system and real file
// descriptors. Each test reads what the program printed and which files it
// left behind.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Files and folders

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Every entry of a folder by name: a regular file by its contents, a
// directory or symlink by a marker, so one comparison covers which files
// exist, which do not, and what they hold.
using FolderContents = std::map<std::string, std::string>;

std::string directoryMarker() { return "<directory>"; }
std::string symlinkMarker(const fs::path& target) { return "<symlink to " + target.string() + ">"; }

FolderContents contentsOf(const fs::path& folder) {
  FolderContents contents;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const fs::file_status status = entry.symlink_status();
    std::string description;
    if (fs::is_symlink(status)) {
      description = symlinkMarker(fs::read_symlink(entry.path()));
    } else if (fs::is_directory(status)) {
      description = directoryMarker();
    } else {
      description = readFile(entry.path());
    }
    contents.emplace(entry.path().filename().string(), std::move(description));
  }
  return contents;
}

// A fresh folder under TMPDIR (or /tmp), removed with everything in it when
// the test ends, so tests can run side by side.
class ScratchFolder final {
 public:
  ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/dolmer-end-to-end-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

  const fs::path& path() const { return path_; }
  void put(const std::string& name, std::string_view bytes) const {
    writeFile(path_ / name, bytes);
  }
  FolderContents contents() const { return contentsOf(path_); }

 private:
  fs::path path_;
};

// ---------------------------------------------------------------------------
// Running the binary

class UniqueFd final {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

[[noreturn]] void throwSystemError(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

struct Pipe {
  UniqueFd readEnd;
  UniqueFd writeEnd;
};

// Close-on-exec on both ends: the child keeps only the descriptors it is
// given as 0, 1 and 2, so closing the parent's read end leaves the pipe
// without any reader.
Pipe makePipe() {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) throwSystemError("pipe2");
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

UniqueFd openDevice(const char* path, int flags) {
  const int fd = ::open(path, flags | O_CLOEXEC);
  if (fd < 0) throwSystemError(path);
  return UniqueFd(fd);
}

enum class StandardOutput {
  kCaptured,                  // a pipe, read to its end
  kDevFull,                   // every write fails with ENOSPC
  kPipeClosedAfterFirstLine,  // a pipe whose reader goes away after one line
  kClosed,                    // descriptor 1 not open at all
};

struct RunResult {
  std::string out;
  std::string err;
  // The exit code, or 128 + the signal number when a signal ended the
  // program, as shells report it.
  int exitStatus = -1;
};

// The smallest pipe Linux offers: once the reader has closed, the program
// cannot have got more than this into the pipe, so any longer output makes
// it write into a pipe without a reader.
constexpr int kSmallPipeCapacity = 4096;

void shrinkPipe(const Pipe& pipe) {
  if (::fcntl(pipe.writeEnd.get(), F_SETPIPE_SZ, kSmallPipeCapacity) < 0) {
    throwSystemError("F_SETPIPE_SZ");
  }
}

struct ChildStreams {
  int in;
  int out;  // -1: standard output closed
  int err;
};

// Runs in the forked child, so it uses only calls that are safe there.
[[noreturn]] void becomeDolmer(const ChildStreams& streams, const char* folder,
                               const std::vector<char*>& argv, const std::vector<char*>& envp) {
  if (::dup2(streams.in, STDIN_FILENO) < 0 || ::dup2(streams.err, STDERR_FILENO) < 0 ||
      ::chdir(folder) != 0) {
    ::_exit(126);
  }
  if (streams.out < 0) {
    ::close(STDOUT_FILENO);
  } else if (::dup2(streams.out, STDOUT_FILENO) < 0) {
    ::_exit(126);
  }
  ::execve(DOLMER_BINARY, argv.data(), envp.data());
  constexpr std::string_view kExecFailed = "execve of " DOLMER_BINARY " failed\n";
  [[maybe_unused]] const ssize_t ignored =
      ::write(STDERR_FILENO, kExecFailed.data(), kExecFailed.size());
  ::_exit(127);
}

// Reads standard output and standard error side by side until both end, so
// neither pipe can fill and stall the program. With firstLineOnly, standard
// output is read byte by byte up to its first line end and then closed.
void drainOutputs(UniqueFd out, UniqueFd err, bool firstLineOnly, RunResult& result) {
  std::array<pollfd, 2> watched{{{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}}};
  std::array<UniqueFd*, 2> owners{&out, &err};
  std::array<std::string*, 2> texts{&result.out, &result.err};
  while (watched[0].fd >= 0 || watched[1].fd >= 0) {
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throwSystemError("poll");
    }
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      const bool byteByByte = i == 0 && firstLineOnly;
      std::array<char, 4096> buffer{};
      const ssize_t got = ::read(watched[i].fd, buffer.data(), byteByByte ? 1 : buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) texts[i]->append(buffer.data(), static_cast<std::size_t>(got));
      if (got <= 0 || (byteByByte && buffer[0] == '\n')) {
        owners[i]->reset();
        watched[i].fd = -1;
      }
    }
  }
}

int waitForExit(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throwSystemError("waitpid");
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The child's end of its standard output and, when there is one, the end
// the test reads.
struct OutputEnds {
  UniqueFd forChild;
  UniqueFd forReading;
};

OutputEnds standardOutputEnds(StandardOutput output) {
  switch (output) {
    case StandardOutput::kDevFull:
      return {openDevice("/dev/full", O_WRONLY), UniqueFd()};
    case StandardOutput::kClosed:
      return {};
    case StandardOutput::kPipeClosedAfterFirstLine: {
      Pipe pipe = makePipe();
      shrinkPipe(pipe);
      return {std::move(pipe.writeEnd), std::move(pipe.readEnd)};
    }
    case StandardOutput::kCaptured:
      break;
  }
  Pipe pipe = makePipe();
  return {std::move(pipe.writeEnd), std::move(pipe.readEnd)};
}

// Runs dolmer with the given arguments in folder, with LC_ALL=C unless an
// environment is given, so system error texts are the English ones, and
// standard input on /dev/null.
RunResult runDolmer(const fs::path& folder, std::vector<std::string> arguments,
                    StandardOutput output = StandardOutput::kCaptured,
                    std::vector<std::string> environment = {"LC_ALL=C"}) {
  arguments.insert(arguments.begin(), DOLMER_BINARY);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const std::string folderText = folder.string();

  const UniqueFd devNull = openDevice("/dev/null", O_RDONLY);
  OutputEnds out = standardOutputEnds(output);
  Pipe err = makePipe();
  const ChildStreams streams{devNull.get(), out.forChild.get(), err.writeEnd.get()};

  const pid_t child = ::fork();
  if (child < 0) throwSystemError("fork");
  if (child == 0) becomeDolmer(streams, folderText.c_str(), argv, envp);

  out.forChild.reset();
  err.writeEnd.reset();
  RunResult result;
  drainOutputs(std::move(out.forReading), std::move(err.readEnd),
               output == StandardOutput::kPipeClosedAfterFirstLine, result);
  result.exitStatus = waitForExit(child);
  return result;
}

// ---------------------------------------------------------------------------
// Containers and their pieces

constexpr int kPieceCount = 12;
constexpr std::array<std::string_view, kPieceCount> kIndexTexts = {
    "01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12"};

std::string pieceName(const std::string& baseName, int pieceIndex) {
  return baseName + std::string(kIndexTexts[static_cast<std::size_t>(pieceIndex - 1)]) + ".m";
}

using OffsetTable = std::array<std::uint32_t, kPieceCount>;
constexpr std::size_t kOffsetTableSize = 4 * kPieceCount;

// The offset table, big-endian, then a body whose every byte holds the low
// byte of its own offset, so a piece cut one byte off does not match. A size
// below the table's size keeps only the first bytes of the table.
std::string containerWith(const OffsetTable& entries, std::size_t size) {
  std::string bytes;
  for (const std::uint32_t entry : entries) {
    for (const int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<char>(entry >> shift));
  }
  for (std::size_t offset = bytes.size(); offset < size; ++offset) {
    bytes.push_back(static_cast<char>(offset));
  }
  bytes.resize(size);
  return bytes;
}

// The bytes of pieces 1 to pieceCount of a container, as piece files of the
// given base name.
FolderContents piecesOf(const std::string& container, const OffsetTable& entries,
                        const std::string& baseName, int pieceCount) {
  FolderContents pieces;
  for (int k = 1; k <= pieceCount; ++k) {
    const std::size_t start = entries[static_cast<std::size_t>(k - 1)];
    const std::size_t end =
        k < kPieceCount ? entries[static_cast<std::size_t>(k)] : container.size();
    pieces[pieceName(baseName, k)] = container.substr(start, end - start);
  }
  return pieces;
}

std::string joinLines(std::span<const std::string_view> lines) {
  std::string text;
  for (const std::string_view line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

// Entries already in `into` win over those of the same name in `more`.
FolderContents merged(FolderContents into, const FolderContents& more) {
  into.insert(more.begin(), more.end());
  return into;
}

// examples/sample.bin: 512 bytes of text cut by this table.
constexpr std::size_t kSampleSize = 512;
constexpr OffsetTable kSampleEntries = {0x30, 0x40,  0x58,  0x80,  0xA0,  0xC0,
                                        0xE0, 0x100, 0x120, 0x140, 0x180, 0x1C0};
constexpr std::array<std::string_view, kPieceCount> kSampleReport = {
    "cur : 00030 next : 00040 - length : 0010", "cur : 00040 next : 00058 - length : 0018",
    "cur : 00058 next : 00080 - length : 0028", "cur : 00080 next : 000a0 - length : 0020",
    "cur : 000a0 next : 000c0 - length : 0020", "cur : 000c0 next : 000e0 - length : 0020",
    "cur : 000e0 next : 00100 - length : 0020", "cur : 00100 next : 00120 - length : 0020",
    "cur : 00120 next : 00140 - length : 0020", "cur : 00140 next : 00180 - length : 0040",
    "cur : 00180 next : 001c0 - length : 0040", "cur : 001c0 next : 00200 - length : 0040"};

std::string sampleBytes() { return readFile(DOLMER_SAMPLE); }

FolderContents samplePieces(const std::string& baseName) {
  return piecesOf(sampleBytes(), kSampleEntries, baseName, kPieceCount);
}

void expectCleanRun(const RunResult& result, const std::string& expectedOut) {
  EXPECT_EQ(result.out, expectedOut);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 0);
}

// ---------------------------------------------------------------------------
// A well-formed container

TEST(EndToEndWholeContainer, SampleReportsAndWritesAllTwelvePiecesAndLeavesTheContainerAlone) {
  const std::string sample = sampleBytes();
  ASSERT_EQ(sample.size(), kSampleSize);
  const ScratchFolder folder;
  folder.put("sample.bin", sample);

  const RunResult result = runDolmer(folder.path(), {"sample.bin"});

  expectCleanRun(result, joinLines(kSampleReport));
  EXPECT_EQ(folder.contents(), merged({{"sample.bin", sample}}, samplePieces("sample")));
}

TEST(EndToEndWholeContainer, TableAndOneByteGiveElevenEmptyPiecesAndALastByte) {
  OffsetTable allAtTableEnd{};
  allAtTableEnd.fill(kOffsetTableSize);
  const std::string container = containerWith(allAtTableEnd, kOffsetTableSize + 1);
  const ScratchFolder folder;
  folder.put("c.bin", container);

  const RunResult result = runDolmer(folder.path(), {"c.bin"});

  std::vector<std::string_view> report(11, "cur : 00030 next : 00030 - length : 0000");
  report.push_back("cur : 00030 next : 00031 - length : 0001");
  expectCleanRun(result, joinLines(report));
  FolderContents expected{{"c.bin", container}};
  for (int k = 1; k < kPieceCount; ++k) expected[pieceName("c", k)] = "";
  expected[pieceName("c", kPieceCount)] = container.substr(kOffsetTableSize);
  EXPECT_EQ(folder.contents(), expected);
}

// ---------------------------------------------------------------------------
// Arguments turned away before any piece, each followed by a good container

struct RejectedArgumentCase {
  const char* name;
  const char* argument;
  std::optional<std::size_t> fileSize;  // none: no such file
  const char* expectedLine;
};

void PrintTo(const RejectedArgumentCase& row, std::ostream* out) { *out << row.name; }

class EndToEndRejectedArgument : public ::testing::TestWithParam<RejectedArgumentCase> {};

TEST_P(EndToEndRejectedArgument, PrintsOneLineCreatesNoPieceFileAndGoesOn) {
  const RejectedArgumentCase& row = GetParam();
  const ScratchFolder folder;
  FolderContents before{{"next.bin", sampleBytes()}};
  if (row.fileSize) {
    OffsetTable entries{};
    entries.fill(kOffsetTableSize);
    before[row.argument] = containerWith(entries, *row.fileSize);
  }
  for (const auto& [name, bytes] : before) folder.put(name, bytes);

  const RunResult result = runDolmer(folder.path(), {row.argument, "next.bin"});

  expectCleanRun(result, std::string(row.expectedLine) + "\n" + joinLines(kSampleReport));
  EXPECT_EQ(folder.contents(), merged(before, samplePieces("next")));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EndToEndRejectedArgument,
    ::testing::Values(RejectedArgumentCase{"MissingFile", "missing.bin", std::nullopt,
                                           "catch missing.bin: No such file or directory"},
                      RejectedArgumentCase{"EmptyFile", "empty.bin", 0, "length too short!"},
                      RejectedArgumentCase{"OffsetTableOnly", "table.bin", kOffsetTableSize,
                                           "length too short!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EndToEndRejectedArgument, DirectoryIsJudgedByItsRecordedSize) {
  const ScratchFolder folder;
  fs::create_directory(folder.path() / "DIR");
  folder.put("next.bin", sampleBytes());
  struct stat entry {};
  ASSERT_EQ(::stat((folder.path() / "DIR").c_str(), &entry), 0);
  const std::string expectedLine = static_cast<std::uintmax_t>(entry.st_size) > kOffsetTableSize
                                       ? "catch DIR: Is a directory"
                                       : "length too short!";

  const RunResult result = runDolmer(folder.path(), {"DIR", "next.bin"});

  expectCleanRun(result, expectedLine + "\n" + joinLines(kSampleReport));
  EXPECT_EQ(folder.contents(), merged({{"DIR", directoryMarker()}, {"next.bin", sampleBytes()}},
                                      samplePieces("next")));
  EXPECT_TRUE(fs::is_empty(folder.path() / "DIR"));
}

// ---------------------------------------------------------------------------
// A container that fails part-way, followed by a good one

struct FailingContainerCase {
  const char* name;
  OffsetTable entries;
  // Report lines up to and including the failing piece, the last one.
  std::vector<std::string_view> report;
};

void PrintTo(const FailingContainerCase& row, std::ostream* out) { *out << row.name; }

constexpr std::size_t kFailingContainerSize = 0x80;
std::string oldContent() { return std::string(200, '#'); }  // longer than any piece

class EndToEndFailingContainer : public ::testing::TestWithParam<FailingContainerCase> {};

// Before the run, a01.m and the piece files of the failing piece and the one
// after it hold old content: the first must be emptied before it is
// written, the failing one left empty, the later one untouched.
TEST_P(EndToEndFailingContainer, KeepsEarlierPiecesEmptiesTheFailingOneAndGoesOn) {
  const FailingContainerCase& row = GetParam();
  const int failingPiece = static_cast<int>(row.report.size());
  const std::string container = containerWith(row.entries, kFailingContainerSize);
  const ScratchFolder folder;
  FolderContents before{{"a.bin", container}, {"b.bin", sampleBytes()}};
  for (const int k : {1, failingPiece, failingPiece + 1}) {
    if (k <= kPieceCount) before[pieceName("a", k)] = oldContent();
  }
  for (const auto& [name, bytes] : before) folder.put(name, bytes);

  const RunResult result = runDolmer(folder.path(), {"a.bin", "b.bin"});

  expectCleanRun(result, joinLines(row.report) + "catch ArrayBoundsError dolmer(36)\n" +
                             joinLines(kSampleReport));
  FolderContents expected = merged(piecesOf(container, row.entries, "a", failingPiece - 1), before);
  expected[pieceName("a", failingPiece)] = "";
  EXPECT_EQ(folder.contents(), merged(expected, samplePieces("b")));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EndToEndFailingContainer,
    ::testing::Values(
        FailingContainerCase{
            "StartAtContainerEnd",
            {0x30, 0x38, 0x40, 0x50, 0x60, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},
            {"cur : 00030 next : 00038 - length : 0008", "cur : 00038 next : 00040 - length : 0008",
             "cur : 00040 next : 00050 - length : 0010", "cur : 00050 next : 00060 - length : 0010",
             "cur : 00060 next : 00080 - length : 0020",
             "cur : 00080 next : 00080 - length : 0000"}},
        FailingContainerCase{
            "LastPieceEmptyAtContainerEnd",
            {0x30, 0x38, 0x40, 0x48, 0x50, 0x58, 0x60, 0x68, 0x70, 0x74, 0x78, 0x80},
            {"cur : 00030 next : 00038 - length : 0008", "cur : 00038 next : 00040 - length : 0008",
             "cur : 00040 next : 00048 - length : 0008", "cur : 00048 next : 00050 - length : 0008",
             "cur : 00050 next : 00058 - length : 0008", "cur : 00058 next : 00060 - length : 0008",
             "cur : 00060 next : 00068 - length : 0008", "cur : 00068 next : 00070 - length : 0008",
             "cur : 00070 next : 00074 - length : 0004", "cur : 00074 next : 00078 - length : 0004",
             "cur : 00078 next : 00080 - length : 0008",
             "cur : 00080 next : 00080 - length : 0000"}},
        FailingContainerCase{
            "PieceReachesPastContainerEnd",
            {0x30, 0x38, 0x40, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90},
            {"cur : 00030 next : 00038 - length : 0008", "cur : 00038 next : 00040 - length : 0008",
             "cur : 00040 next : 00090 - length : 0050"}},
        FailingContainerCase{
            "PieceEndsBeforeItStarts",
            {0x30, 0x60, 0x40, 0x50, 0x50, 0x50, 0x50, 0x50, 0x50, 0x50, 0x50, 0x50},
            {"cur : 00030 next : 00060 - length : 0030",
             "cur : 00060 next : 00040 - length : ffffffffffffffe0"}},
        FailingContainerCase{
            "FirstStartWithTopBitSet",
            {0x80000000, 0x40, 0x50, 0x60, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70},
            {"cur : ffffffff80000000 next : 00040 - length : 80000040"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A piece file that cannot be written, followed by another container

struct BlockedPieceFileCase {
  const char* name;
  const char* symlinkTarget;  // empty: x03.m is a directory instead
  const char* catchLine;
};

void PrintTo(const BlockedPieceFileCase& row, std::ostream* out) { *out << row.name; }

constexpr int kBlockedPiece = 3;  // x03.m

class EndToEndBlockedPieceFile : public ::testing::TestWithParam<BlockedPieceFileCase> {};

TEST_P(EndToEndBlockedPieceFile, ReportsTheFailureAndGoesOnWithTheNextContainer) {
  const BlockedPieceFileCase& row = GetParam();
  const std::string target = row.symlinkTarget;
  if (target.starts_with("/dev/") && !fs::exists(target)) GTEST_SKIP() << "no " << target;
  const ScratchFolder folder;
  folder.put("x.bin", sampleBytes());
  folder.put("y.bin", sampleBytes());
  const fs::path blocked = folder.path() / pieceName("x", kBlockedPiece);
  std::string blockedMarker;
  if (target.empty()) {
    fs::create_directory(blocked);
    blockedMarker = directoryMarker();
  } else {
    fs::create_symlink(target, blocked);
    blockedMarker = symlinkMarker(target);
  }

  const RunResult result = runDolmer(folder.path(), {"x.bin", "y.bin"});

  expectCleanRun(result, joinLines(std::span(kSampleReport).first(kBlockedPiece)) + row.catchLine +
                             "\n" + joinLines(kSampleReport));
  FolderContents expected = merged(piecesOf(sampleBytes(), kSampleEntries, "x", kBlockedPiece - 1),
                                   {{"x.bin", sampleBytes()},
                                    {"y.bin", sampleBytes()},
                                    {pieceName("x", kBlockedPiece), blockedMarker}});
  EXPECT_EQ(folder.contents(), merged(expected, samplePieces("y")));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EndToEndBlockedPieceFile,
    ::testing::Values(
        BlockedPieceFileCase{"SymlinkToFullDevice", "/dev/full", "catch unable to write to stream"},
        BlockedPieceFileCase{"Directory", "", "catch Cannot open or create file 'x03.m'"},
        BlockedPieceFileCase{"SymlinkIntoMissingFolder", "no-such-folder/x03.m",
                             "catch Cannot open or create file 'x03.m'"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Standard output that cannot take the report

struct UnwritableOutputCase {
  const char* name;
  StandardOutput output;
  const char* capturedOut;
};

void PrintTo(const UnwritableOutputCase& row, std::ostream* out) { *out << row.name; }

class EndToEndUnwritableOutput : public ::testing::TestWithParam<UnwritableOutputCase> {};

// Thirty containers print some 14 KiB, far more than the pipe holds, so the
// program goes on writing after the reader has gone. With descriptor 1
// closed, the first file the program opens would get that number, and the
// report would land in it.
constexpr int kManyContainers = 30;

TEST_P(EndToEndUnwritableOutput, StillWritesEveryPieceFileAndExitsWithZero) {
  const UnwritableOutputCase& row = GetParam();
  if (row.output == StandardOutput::kDevFull && !fs::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full";
  }
  const ScratchFolder folder;
  std::vector<std::string> arguments;
  FolderContents expected;
  for (int i = 0; i < kManyContainers; ++i) {
    const std::string baseName = "c" + std::to_string(i);
    arguments.push_back(baseName + ".bin");
    folder.put(arguments.back(), sampleBytes());
    expected = merged(expected, samplePieces(baseName));
    expected[arguments.back()] = sampleBytes();
  }

  const RunResult result = runDolmer(folder.path(), arguments, row.output);

  expectCleanRun(result, row.capturedOut);
  EXPECT_EQ(folder.contents(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EndToEndUnwritableOutput,
    ::testing::Values(UnwritableOutputCase{"FullDevice", StandardOutput::kDevFull, ""},
                      UnwritableOutputCase{"PipeClosedAfterFirstLine",
                                           StandardOutput::kPipeClosedAfterFirstLine,
                                           "cur : 00030 next : 00040 - length : 0010\n"},
                      UnwritableOutputCase{"ClosedDescriptor", StandardOutput::kClosed, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The argument list as a whole

TEST(EndToEndArguments, NoContainerNamesPrintNothingAndExitWithZero) {
  const ScratchFolder folder;

  const RunResult result = runDolmer(folder.path(), {});

  expectCleanRun(result, "");
  EXPECT_TRUE(folder.contents().empty());
}

TEST(EndToEndArguments, ExitStatusIsZeroWhenEveryArgumentFails) {
  const ScratchFolder folder;
  OffsetTable startsPastTheEnd{};
  startsPastTheEnd.fill(0x1000);
  const std::string late = containerWith(startsPastTheEnd, 64);
  folder.put("late.bin", late);
  folder.put("short.bin", "tiny");

  const RunResult result = runDolmer(folder.path(), {"missing.bin", "short.bin", "late.bin"});

  expectCleanRun(result,
                 "catch missing.bin: No such file or directory\n"
                 "length too short!\n"
                 "cur : 01000 next : 01000 - length : 0000\n"
                 "catch ArrayBoundsError dolmer(36)\n");
  EXPECT_EQ(folder.contents(),
            (FolderContents{{"late.bin", late}, {"short.bin", "tiny"}, {"late01.m", ""}}));
}

// ---------------------------------------------------------------------------
// The user's language

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80       ? 1
                               : lead >> 5 == 6  ? 2
                               : lead >> 4 == 14 ? 3
                               : lead >> 3 == 30 ? 4
                                                 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// System texts follow LC_MESSAGES and come out as UTF-8 even though the
// character type stays that of the C locale. Russian shows it: without the
// conversion the C library would spell its texts in transliterated ASCII.
TEST(EndToEndLanguage, SystemTextsComeInTheUsersLanguageAsUtf8) {
  if (!fs::exists("/usr/share/locale/ru/LC_MESSAGES/libc.mo") ||
      std::system("command -v localedef >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no Russian texts of the C library or no localedef on this machine";
  }
  const ScratchFolder folder;
  const fs::path locales = folder.path() / "locales";
  fs::create_directory(locales);
  const std::string build =
      "localedef -i ru_RU -f UTF-8 '" + (locales / "ru_RU.UTF-8").string() + "' >/dev/null 2>&1";
  if (std::system(build.c_str()) != 0) GTEST_SKIP() << "localedef cannot build ru_RU.UTF-8";

  const RunResult result = runDolmer(folder.path(), {"missing.bin"}, StandardOutput::kCaptured,
                                     {"LANG=ru_RU.UTF-8", "LOCPATH=" + locales.string()});

  const std::string prefix = "catch missing.bin: ";
  ASSERT_TRUE(result.out.starts_with(prefix)) << result.out;
  const std::string text = result.out.substr(prefix.size());
  EXPECT_NE(text, "No such file or directory\n");
  EXPECT_TRUE(isValidUtf8(text)) << text;
  EXPECT_NE(text.find("\xd0"), std::string::npos) << "expected Cyrillic letters: " << text;
  EXPECT_EQ(text.find('?'), std::string::npos) << text;
  EXPECT_EQ(result.exitStatus, 0);
}

}  // namespace
