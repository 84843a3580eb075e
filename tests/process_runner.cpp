/*
 * Starts the dolmer binary as a child process under chosen conditions, and builds or records the
 * file contents its work is compared with. runDolmer readies argument arrays, streams and a plan
 * of borrowed pointers, then forks; the child applies the plan and execs, while the parent drains
 * the pipes and only then reaps it. Folder listings and expected pieces share one map from name to
 * bytes, so they compare directly. A FileSnapshot keeps size, time and digest instead: it is taken
 * before a run and asked for changes afterwards. System call failures in the parent throw, whereas
 * a failed setup in the child shows as an exit status.
 */
#include "process_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace dolmer::testing {

// ---------------------------------------------------------------------------
// Files and folders

// Plain descriptors rather than streams: some tests read a hundred thousand
// small files.
std::string readFile(const fs::path& path) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throw std::runtime_error("cannot read " + path.string());
  std::string bytes;
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    // A signal can interrupt the read before any byte arrives; that is no failure, so the read is
    // tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error("cannot read " + path.string());
    if (got == 0) return bytes;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

void writeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string directoryMarker() { return "<directory>"; }
std::string fifoMarker() { return "<fifo>"; }
std::string leftOutMarker() { return "<left out>"; }
std::string symlinkMarker(const fs::path& target) { return "<symlink to " + target.string() + ">"; }

FolderContents contentsOf(const fs::path& folder, const std::vector<std::string>& leftOut) {
  FolderContents contents;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    // The status of the entry itself, not of what it points to: a link to a folder is listed as a
    // link, and a dangling link is still described.
    const fs::file_status status = entry.symlink_status();
    const std::string name = entry.path().filename().string();
    std::string description;
    // Tested before the kind of entry, so a file named in leftOut is never read into memory.
    if (std::find(leftOut.begin(), leftOut.end(), name) != leftOut.end()) {
      description = leftOutMarker();
    } else if (fs::is_symlink(status)) {
      description = symlinkMarker(fs::read_symlink(entry.path()));
    } else if (fs::is_directory(status)) {
      description = directoryMarker();
    } else if (fs::is_fifo(status)) {
      description = fifoMarker();  // reading it would wait for a writer
    } else {
      description = readFile(entry.path());
    }
    contents.emplace(name, std::move(description));
  }
  return contents;
}

ScratchFolder::ScratchFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. The pattern is a modifiable string because mkdtemp replaces
  // the six X characters in place, which makes it the path of the new folder.
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/dolmer-end-to-end-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throwSystemError("mkdtemp");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  // The overload with an error code does not throw on a file system error, which would end the
  // test program if it left a destructor. A folder that cannot be removed is left behind silently.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void ScratchFolder::put(const std::string& name, std::string_view bytes) const {
  writeFile(path_ / name, bytes);
}

// ---------------------------------------------------------------------------
// Files a run must leave alone

namespace {

// FNV-1a, 64 bits.
class Digest final {
 public:
  void add(std::string_view bytes) {
    for (const char byte : bytes) addByte(static_cast<unsigned char>(byte));
  }
  void add(std::uint64_t number) {
    // Feeds the number lowest byte first, whatever the byte order of the machine: 65536 goes in as
    // 00 00 01 00 00 00 00 00.
    for (int shift = 0; shift < 64; shift += 8) {
      addByte(static_cast<unsigned char>(number >> shift));
    }
  }
  [[nodiscard]] std::uint64_t value() const { return value_; }

 private:
  void addByte(unsigned char byte) { value_ = (value_ ^ byte) * 0x100000001b3; }

  std::uint64_t value_ = 0xcbf29ce484222325;
};

constexpr off_t kDigestBlock = off_t{64} * 1024;

// The bytes of one digest block, shorter at the end of the file.
std::string blockAt(int fd, off_t start, off_t fileSize) {
  // `start` must lie below fileSize, or the difference would not be a valid length. In a file of
  // 100000 bytes, the block at 65536 is 34464 bytes long.
  std::string block(static_cast<std::size_t>(std::min(kDigestBlock, fileSize - start)), '\0');
  std::size_t done = 0;
  while (done < block.size()) {
    // pread takes its own position and leaves the descriptor's offset alone, so it does not
    // interfere with the lseek calls in digestOf.
    const ssize_t got =
        ::pread(fd, block.data() + done, block.size() - done, start + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file now ends before the size it had at fstat. Throwing also keeps the loop
    // from spinning at the end of the file.
    if (got <= 0) throw std::runtime_error("short read while taking a digest");
    done += static_cast<std::size_t>(got);
  }
  return block;
}

// Digests every block that holds a byte other than zero, with its place,
// so the value depends on the bytes alone and not on where the file system
// keeps holes. Blocks in holes are skipped without being read.
std::uint64_t digestOf(int fd, off_t size) {
  Digest digest;
  off_t next = 0;
  while (next < size) {
    // A file that fits in one block is treated as a single data region from 0 to its size, which
    // saves both lseek calls. An empty file never enters the loop and digests to the starting
    // value.
    const off_t data = size <= kDigestBlock ? 0 : ::lseek(fd, next, SEEK_DATA);
    if (data < 0) break;  // ENXIO: nothing but a hole up to the end
    const off_t hole = size <= kDigestBlock ? size : ::lseek(fd, data, SEEK_HOLE);
    // Starts at the block boundary at or below the data and reads whole blocks, even where a hole
    // begins inside one. With data from 70000 to 80000, the block at 65536 is read and `next`
    // becomes 131072, so further data at 100000 is already covered and not digested twice.
    for (off_t at = std::max(next, data / kDigestBlock * kDigestBlock); at < hole;
         at += kDigestBlock) {
      const std::string block = blockAt(fd, at, size);
      if (block.find_first_not_of('\0') != std::string::npos) {
        // The place goes in before the bytes, so the same block moved elsewhere in the file gives
        // another digest.
        digest.add(static_cast<std::uint64_t>(at));
        digest.add(block);
      }
      next = at + kDigestBlock;
    }
  }
  return digest.value();
}

// 2000-01-01, with nanoseconds no clock tick lands on by chance.
constexpr std::timespec kLongAgo{946684800, 123456789};

}  // namespace

FileSnapshot::FileSnapshot(fs::path folder, std::vector<std::string> names)
    : folder_(std::move(folder)) {
  for (std::string& name : names) {
    // The state is taken while `name` still holds its text; it is moved into the map only
    // afterwards.
    const std::optional<State> state = stateOf(folder_ / name, Backdate::kFirst);
    if (!state) throw std::logic_error("no file " + name + " to take a snapshot of");
    states_.emplace(std::move(name), *state);
  }
}

std::optional<FileSnapshot::State> FileSnapshot::stateOf(const fs::path& path, Backdate backdate) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // Only a missing file gives an empty result; any other failure to open, such as a denied
  // permission, throws.
  if (file.get() < 0 && errno == ENOENT) return std::nullopt;
  if (file.get() < 0) throwSystemError("open for a snapshot");
  if (backdate == Backdate::kFirst) {
    // The first entry is the access time, left as it is, and the second the modification time.
    // Setting it comes before fstat, so the recorded time is the one the file system really
    // stored, even if it keeps less precision than was asked for.
    const std::array<std::timespec, 2> times{std::timespec{0, UTIME_OMIT}, kLongAgo};
    if (::futimens(file.get(), times.data()) != 0) throwSystemError("futimens");
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) throwSystemError("fstat");
  return State{static_cast<std::uintmax_t>(status.st_size), status.st_mtim,
               digestOf(file.get(), status.st_size)};
}

std::vector<std::string> FileSnapshot::changes() const {
  std::vector<std::string> changes;
  for (const auto& [name, before] : states_) {
    // Does not backdate again, so asking for changes leaves the modification times in place and
    // can be repeated.
    const std::optional<State> after = stateOf(folder_ / name, Backdate::kNo);
    if (!after) {
      changes.push_back(name + ": gone");
      continue;
    }
    // The three checks are independent: a file that was extended can give a line for its size, one
    // for its time and one for its bytes.
    if (after->size != before.size) {
      changes.push_back(name + ": size " + std::to_string(before.size) + " became " +
                        std::to_string(after->size));
    }
    if (after->modified.tv_sec != before.modified.tv_sec ||
        after->modified.tv_nsec != before.modified.tv_nsec) {
      changes.push_back(name + ": modification time moved");
    }
    if (after->digest != before.digest) changes.push_back(name + ": bytes changed");
  }
  return changes;
}

// ---------------------------------------------------------------------------
// Containers and their pieces

namespace {
// Needs one text for each piece: if kPieceCount grew without new texts here, the added entries
// would be empty and their pieces would share a name.
constexpr std::array<std::string_view, kPieceCount> kIndexTexts = {
    "01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12"};
}

// pieceIndex counts from 1 and must not exceed kPieceCount, as the lookup is unchecked. Base name
// "a" and index 3 give "a03.m".
std::string pieceName(const std::string& baseName, int pieceIndex) {
  return baseName + std::string(kIndexTexts[static_cast<std::size_t>(pieceIndex - 1)]) + ".m";
}

char bodyByteAt(std::uint64_t offset) {
  // The product wraps modulo 2^64 and its top byte is kept, so neighbouring offsets differ widely:
  // offset 1 gives 0x9E and offset 2 gives 0x3C.
  return static_cast<char>((offset * 0x9E3779B97F4A7C15) >> 56);
}

std::string containerWith(const OffsetTable& entries, std::size_t size) {
  std::string bytes;
  bytes.reserve(std::max(size, kOffsetTableSize));
  for (const std::uint32_t entry : entries) {
    // Highest byte first: the entry 0x140 is written as 00 00 01 40.
    for (const int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<char>(entry >> shift));
  }
  for (std::size_t offset = bytes.size(); offset < size; ++offset) {
    bytes.push_back(bodyByteAt(offset));
  }
  // Matters only when size is below the table's 48 bytes. For size 20 the body loop adds nothing
  // and this cuts the table to its first five entries; for size 100 the loop has already added 52
  // body bytes.
  bytes.resize(size);
  return bytes;
}

FolderContents piecesOf(const std::string& container, const OffsetTable& entries,
                        const std::string& baseName, int pieceCount) {
  FolderContents pieces;
  for (int k = 1; k <= pieceCount; ++k) {
    // A piece runs from its own entry to the next one, and the last piece to the end of the
    // container. In the sample, piece 3 runs from 0x58 to 0x80, 40 bytes, and piece 12 from 0x1C0
    // to 512, 64 bytes. Entries must not decrease, because the length is an unsigned difference,
    // and substr throws when a piece starts past the end.
    const std::size_t start = entries[static_cast<std::size_t>(k - 1)];
    const std::size_t end =
        k < kPieceCount ? entries[static_cast<std::size_t>(k)] : container.size();
    pieces[pieceName(baseName, k)] = container.substr(start, end - start);
  }
  return pieces;
}

std::string joinLines(std::span<const std::string_view> lines) {
  std::string text;
  // Each line gets a line end, the last one included; no lines give an empty text.
  for (const std::string_view line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

FolderContents merged(FolderContents into, const FolderContents& more) {
  into.insert(more.begin(), more.end());
  return into;
}

std::string sampleBytes() { return readFile(DOLMER_SAMPLE); }

FolderContents samplePieces(const std::string& baseName) {
  return piecesOf(sampleBytes(), kSampleEntries, baseName, kPieceCount);
}

// ---------------------------------------------------------------------------
// Running the binary

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this check, assigning an object to itself would close its descriptor and lose it.
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  // -1 stands for no descriptor, so a second reset does nothing. Closing the same number twice
  // could hit an unrelated file that had been given it in the meantime.
  fd_ = -1;
}

void throwSystemError(const char* what) {
  // Reads errno here, so call it straight after the failed call, before anything else can
  // overwrite the value.
  throw std::system_error(errno, std::generic_category(), what);
}

namespace {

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

// The smallest pipe Linux offers: once the reader has closed, the program
// cannot have got more than this into the pipe, so any longer output makes
// it write into a pipe without a reader.
constexpr int kSmallPipeCapacity = 4096;

void shrinkPipe(const Pipe& pipe) {
  // On success fcntl returns the capacity actually set, not zero, so only a negative result is a
  // failure.
  if (::fcntl(pipe.writeEnd.get(), F_SETPIPE_SZ, kSmallPipeCapacity) < 0) {
    throwSystemError("F_SETPIPE_SZ");
  }
}

struct ChildStreams {
  int in;
  int out;  // -1: standard output closed
  int err;
};

// Everything the child needs, prepared before fork: after fork the child
// may only make calls that are safe there, so nothing is allocated.
struct ChildPlan {
  ChildStreams streams;
  // The pointers, spans and references from here on borrow from runDolmer's locals and its
  // options, which must stay alive and unchanged until the child has called execve.
  const char* folder;
  char* const* argv;
  char* const* envp;
  std::span<const int> ignoredSignals;
  std::span<const ResourceLimit> limits;
  const std::optional<UserIdentity>& user;
  const std::function<void()>& inChildBeforeExec;
};

// The test sees this as the exit status when a setup step fails, distinct from the 127 that
// follows a failed execve.
constexpr int kChildSetupFailed = 126;

bool takeStreams(const ChildStreams& streams) {
  // The copies dup2 makes do not carry close-on-exec, so they survive execve while the descriptors
  // they were copied from do not.
  if (::dup2(streams.in, STDIN_FILENO) < 0 || ::dup2(streams.err, STDERR_FILENO) < 0) {
    return false;
  }
  if (streams.out < 0) return ::close(STDOUT_FILENO) == 0;
  return ::dup2(streams.out, STDOUT_FILENO) >= 0;
}

bool setSignals(std::span<const int> ignoredSignals) {
  sigset_t none;
  ::sigemptyset(&none);
  // The signal mask is inherited through fork and execve; a signal blocked in the test's thread
  // would otherwise stay blocked in dolmer.
  if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) return false;
  struct sigaction ignore {};
  // An ignored signal stays ignored across execve, whereas a handler function would be reset to
  // the default.
  ignore.sa_handler = SIG_IGN;
  for (const int signal : ignoredSignals) {
    if (::sigaction(signal, &ignore, nullptr) != 0) return false;
  }
  return true;
}

bool lowerLimits(std::span<const ResourceLimit> limits) {
  for (const ResourceLimit& limit : limits) {
    const rlimit value{limit.value, limit.value};
    if (::setrlimit(limit.resource, &value) != 0) return false;
  }
  return true;
}

bool becomeUser(const std::optional<UserIdentity>& user) {
  if (!user) return true;
  // Groups go first and the user last, because giving up a privileged user id also gives up the
  // right to change groups. Real, effective and saved ids are all set, so the program cannot
  // switch back.
  return ::setgroups(0, nullptr) == 0 && ::setresgid(user->gid, user->gid, user->gid) == 0 &&
         ::setresuid(user->uid, user->uid, user->uid) == 0;
}

[[noreturn]] void becomeDolmer(const ChildPlan& plan) {
  // Stops at the first step that fails. Changing folder and setting limits come before the user
  // switch, so they run with the test's own rights. The exit is _exit because exit would run the
  // handlers and flush the stream buffers copied from the parent.
  if (!takeStreams(plan.streams) || ::chdir(plan.folder) != 0 || !setSignals(plan.ignoredSignals) ||
      !lowerLimits(plan.limits) || !becomeUser(plan.user)) {
    ::_exit(kChildSetupFailed);
  }
  if (plan.inChildBeforeExec) plan.inChildBeforeExec();
  // Comes after inChildBeforeExec, which may still need the test's descriptors, and also catches
  // those opened without close-on-exec.
  if (::close_range(STDERR_FILENO + 1, ~0U, 0) != 0) ::_exit(kChildSetupFailed);
  ::execve(DOLMER_BINARY, plan.argv, plan.envp);
  // Reached only if execve failed, since it does not return otherwise. The text is joined at
  // compile time, so nothing is allocated, and it ends up in RunResult::err.
  constexpr std::string_view kExecFailed = "execve of " DOLMER_BINARY " failed\n";
  [[maybe_unused]] const ssize_t ignored =
      ::write(STDERR_FILENO, kExecFailed.data(), kExecFailed.size());
  ::_exit(127);
}

// Reads standard output and standard error side by side until both end, so
// neither pipe can fill and stall the program. With firstLineOnly, standard
// output is read byte by byte up to its first line end and then closed.
void drainOutputs(UniqueFd out, UniqueFd err, bool firstLineOnly, RunResult& result) {
  // poll skips entries with a negative descriptor, so -1 marks a finished stream. Standard output
  // starts out that way when it goes to /dev/full or is closed, and then only standard error is
  // read.
  std::array<pollfd, 2> watched{{{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}}};
  std::array<UniqueFd*, 2> owners{&out, &err};
  std::array<std::string*, 2> texts{&result.out, &result.err};
  std::vector<char> buffer(65536);
  while (watched[0].fd >= 0 || watched[1].fd >= 0) {
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throwSystemError("poll");
    }
    for (std::size_t i = 0; i < watched.size(); ++i) {
      // A writer that closed may show as a hang-up without readable data; any event therefore
      // leads to a read, which then returns 0 for the end.
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      const bool byteByByte = i == 0 && firstLineOnly;
      const ssize_t got = ::read(watched[i].fd, buffer.data(), byteByByte ? 1 : buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) texts[i]->append(buffer.data(), static_cast<std::size_t>(got));
      // For output "a\nb\n" with firstLineOnly, result.out is "a\n" and the rest is dropped.
      // Closing the read end makes later writes raise SIGPIPE, or fail with EPIPE if that signal
      // is ignored.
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
  // A program ended by SIGPIPE, signal 13 on Linux, is reported as 141.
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
      // Both ends stay at -1: takeStreams closes descriptor 1 for it, and drainOutputs has nothing
      // to read there.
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

// execve wants arrays of pointers closed by a null pointer. They point into `texts`, which must
// outlive them and not be changed.
std::vector<char*> nullTerminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

RunResult runDolmer(const fs::path& folder, std::vector<std::string> arguments,
                    const RunOptions& options) {
  // The program's own path becomes argv[0]. It is inserted before the pointers are taken, as
  // inserting later would invalidate them.
  arguments.insert(arguments.begin(), DOLMER_BINARY);
  std::vector<std::string> environment = options.environment;
  const std::vector<char*> argv = nullTerminated(arguments);
  const std::vector<char*> envp = nullTerminated(environment);
  const std::string folderText = folder.string();

  const UniqueFd devNull = openDevice("/dev/null", O_RDONLY);
  OutputEnds out = standardOutputEnds(options.output);
  Pipe err = makePipe();
  const ChildPlan plan{{devNull.get(), out.forChild.get(), err.writeEnd.get()},
                       folderText.c_str(),
                       argv.data(),
                       envp.data(),
                       options.ignoredSignals,
                       options.limits,
                       options.user,
                       options.inChildBeforeExec};

  const pid_t child = ::fork();
  if (child < 0) throwSystemError("fork");
  if (child == 0) becomeDolmer(plan);

  // The parent must drop its copies of the write ends. While one stays open the pipe never reports
  // its end, and drainOutputs would wait forever.
  out.forChild.reset();
  err.writeEnd.reset();
  RunResult result;
  {
    // Joined at the end of this block, before waitForExit: until the child is reaped, its process
    // id cannot pass to another process. Nothing tells whileRunning to stop, so it must return by
    // itself.
    std::jthread companion;
    if (options.whileRunning) companion = std::jthread(options.whileRunning, child);
    drainOutputs(std::move(out.forReading), std::move(err.readEnd),
                 options.output == StandardOutput::kPipeClosedAfterFirstLine, result);
  }
  // Reaping comes after draining; waiting first could hang, with the program blocked on a full
  // pipe that nobody reads.
  result.exitStatus = waitForExit(child);
  return result;
}

RunResult runDolmer(const fs::path& folder, std::vector<std::string> arguments,
                    StandardOutput output, std::vector<std::string> environment) {
  RunOptions options;
  options.output = output;
  options.environment = std::move(environment);
  return runDolmer(folder, std::move(arguments), options);
}

void expectCleanRun(const RunResult& result, const std::string& expectedOut) {
  // EXPECT rather than ASSERT, so a failed run shows its output, its error text and its exit
  // status together.
  EXPECT_EQ(result.out, expectedOut);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 0);
}

}  // namespace dolmer::testing
