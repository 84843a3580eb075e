// What the tests of the built dolmer binary share: scratch folders and what
// they hold, containers and their pieces, snapshots of files a run must leave
// alone, and a runner that starts the binary as a child process under the
// conditions a test sets up: where standard output goes, resource limits,
// ignored signals, the user it runs as, and work done while it runs.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dolmer::testing {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Files and folders

std::string readFile(const fs::path& path);
void writeFile(const fs::path& path, std::string_view bytes);

// Every entry of a folder by name: a regular file by its contents, a
// directory, FIFO or symlink by a marker, so one comparison covers which
// files exist, which do not, and what they hold. Entries named in leftOut
// (containers too big to hold in memory, checked by a FileSnapshot) are
// listed by a marker too.
using FolderContents = std::map<std::string, std::string>;

std::string directoryMarker();
std::string fifoMarker();
std::string leftOutMarker();
std::string symlinkMarker(const fs::path& target);
FolderContents contentsOf(const fs::path& folder, const std::vector<std::string>& leftOut = {});

// A fresh folder under TMPDIR (or /tmp), removed with everything in it when
// the test ends, so tests can run side by side.
class ScratchFolder final {
 public:
  ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder();

  [[nodiscard]] const fs::path& path() const { return path_; }
  void put(const std::string& name, std::string_view bytes) const;
  [[nodiscard]] FolderContents contents(const std::vector<std::string>& leftOut = {}) const {
    return contentsOf(path_, leftOut);
  }

 private:
  fs::path path_;
};

// ---------------------------------------------------------------------------
// Files a run must leave alone

// Each file's size, modification time and a digest of its bytes. Taking the
// snapshot first moves every modification time to a fixed moment in the
// past, so a write during the run shows even within one clock tick. The
// digest reads only the data regions of sparse files: holes are zeros.
class FileSnapshot final {
 public:
  FileSnapshot(fs::path folder, std::vector<std::string> names);

  // One line per file that is no longer as it was: its name and what moved.
  [[nodiscard]] std::vector<std::string> changes() const;

 private:
  struct State {
    std::uintmax_t size = 0;
    std::timespec modified{};
    std::uint64_t digest = 0;
  };
  enum class Backdate { kFirst, kNo };
  // Empty when there is no such file.
  static std::optional<State> stateOf(const fs::path& path, Backdate backdate);

  fs::path folder_;
  std::map<std::string, State> states_;
};

// ---------------------------------------------------------------------------
// Containers and their pieces

inline constexpr int kPieceCount = 12;
inline constexpr std::size_t kOffsetTableSize = std::size_t{4} * kPieceCount;
using OffsetTable = std::array<std::uint32_t, kPieceCount>;

std::string pieceName(const std::string& baseName, int pieceIndex);

// The byte at `offset` of every container the tests make, past the offset
// table: a hash of the offset, so a piece that is cut, shifted or written
// twice over does not match, whatever the distance.
char bodyByteAt(std::uint64_t offset);

// The offset table, big-endian, then body bytes. A size below the table's
// size keeps only the first bytes of the table.
std::string containerWith(const OffsetTable& entries, std::size_t size);

// The bytes of pieces 1 to pieceCount of a container, as piece files of the
// given base name.
FolderContents piecesOf(const std::string& container, const OffsetTable& entries,
                        const std::string& baseName, int pieceCount);

std::string joinLines(std::span<const std::string_view> lines);

// Entries already in `into` win over those of the same name in `more`.
FolderContents merged(FolderContents into, const FolderContents& more);

// examples/sample.bin: 512 bytes of text cut by this table.
inline constexpr std::size_t kSampleSize = 512;
inline constexpr OffsetTable kSampleEntries = {0x30, 0x40,  0x58,  0x80,  0xA0,  0xC0,
                                               0xE0, 0x100, 0x120, 0x140, 0x180, 0x1C0};
inline constexpr std::array<std::string_view, kPieceCount> kSampleReport = {
    "cur : 00030 next : 00040 - length : 0010", "cur : 00040 next : 00058 - length : 0018",
    "cur : 00058 next : 00080 - length : 0028", "cur : 00080 next : 000a0 - length : 0020",
    "cur : 000a0 next : 000c0 - length : 0020", "cur : 000c0 next : 000e0 - length : 0020",
    "cur : 000e0 next : 00100 - length : 0020", "cur : 00100 next : 00120 - length : 0020",
    "cur : 00120 next : 00140 - length : 0020", "cur : 00140 next : 00180 - length : 0040",
    "cur : 00180 next : 001c0 - length : 0040", "cur : 001c0 next : 00200 - length : 0040"};

std::string sampleBytes();
FolderContents samplePieces(const std::string& baseName);

// ---------------------------------------------------------------------------
// Running the binary

class UniqueFd final {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept;
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  void reset();

 private:
  int fd_ = -1;
};

[[noreturn]] void throwSystemError(const char* what);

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

struct ResourceLimit {
  int resource;  // RLIMIT_FSIZE, RLIMIT_AS, RLIMIT_NOFILE, ...
  rlim_t value;  // soft and hard limit alike
};

struct UserIdentity {
  uid_t uid;
  gid_t gid;
};

// How the child is set up between fork and exec, in this order: standard
// streams and working folder, signal mask cleared, signals ignored, limits
// lowered, user switched, `inChildBeforeExec` (which may use descriptors
// the test opened and may make only calls that are safe after fork), and
// every descriptor but 0, 1 and 2 closed.
struct RunOptions {
  StandardOutput output = StandardOutput::kCaptured;
  // LC_ALL=C, so system error texts are the English ones.
  std::vector<std::string> environment = {"LC_ALL=C"};
  std::vector<int> ignoredSignals;
  std::vector<ResourceLimit> limits;
  std::optional<UserIdentity> user;
  std::function<void()> inChildBeforeExec;
  // Runs on a thread of its own from the start of the program until it
  // returns; the run waits for it before it reaps the program, so it may
  // signal and inspect the program's process (without reaping it).
  std::function<void(pid_t)> whileRunning;
};

// Runs dolmer with the given arguments in folder, standard input on
// /dev/null, and returns what it printed and how it ended.
RunResult runDolmer(const fs::path& folder, std::vector<std::string> arguments,
                    const RunOptions& options);
RunResult runDolmer(const fs::path& folder, std::vector<std::string> arguments,
                    StandardOutput output = StandardOutput::kCaptured,
                    std::vector<std::string> environment = {"LC_ALL=C"});

void expectCleanRun(const RunResult& result, const std::string& expectedOut);

}  // namespace dolmer::testing
