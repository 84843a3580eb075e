// The fault matrix: the built dolmer binary under faults that the operating
// system really produces, each in a scratch folder of its own. A full disk,
// a file size limit that cuts a write short, a write the kernel splits,
// memory refused, piece files the user may not create, a small descriptor
// limit, containers beyond 2 and 4 GiB. Every run must print exactly the
// expected lines, keep every piece it completed before the fault, go on with
// the next argument, exit with 0, and leave the containers' bytes and
// modification times as they were.
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "process_runner.h"

#if defined(__SANITIZE_ADDRESS__)
#define DOLMER_TESTS_UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DOLMER_TESTS_UNDER_ADDRESS_SANITIZER 1
#endif
#endif

namespace dolmer::testing {
namespace {

// The binary is built with the same flags as this test. AddressSanitizer
// reserves terabytes of address space at start-up, so a program under it
// cannot run with an address-space limit at all.
#ifdef DOLMER_TESTS_UNDER_ADDRESS_SANITIZER
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// The report line of one piece, from the printf template the report follows.
std::string reportLineOf(std::uint64_t start, std::uint64_t end) {
  std::array<char, 128> line{};
  static_cast<void>(std::snprintf(line.data(), line.size(),
                                  "cur : %05" PRIx64 " next : %05" PRIx64 " - length : %04" PRIx64,
                                  start, end, end - start));
  return line.data();
}

// The report lines of pieces 1 to pieceCount of a container with these
// entries and this size.
std::string reportOf(const OffsetTable& entries, std::uint64_t size, int pieceCount) {
  std::string text;
  for (int k = 1; k <= pieceCount; ++k) {
    const std::uint64_t end = k < kPieceCount ? entries[static_cast<std::size_t>(k)] : size;
    text += reportLineOf(entries[static_cast<std::size_t>(k - 1)], end) + "\n";
  }
  return text;
}

void expectUntouched(const FileSnapshot& containers) {
  EXPECT_EQ(containers.changes(), std::vector<std::string>{});
}

// A table whose entries start at `first` and lie pieceLength apart: pieces
// 1 to 11 have pieceLength bytes each, piece 12 the rest of the container.
constexpr OffsetTable evenlySpaced(std::uint32_t first, std::uint32_t pieceLength) {
  OffsetTable entries{};
  for (std::size_t k = 0; k < entries.size(); ++k) {
    entries[k] = first + static_cast<std::uint32_t>(k) * pieceLength;
  }
  return entries;
}

std::string oldContent() {
  std::string content(300, '#');
  return content;
}

// A container of `size` bytes that holds its offset table and, from
// `tailStart` on, the body bytes up to its end; the rest is a hole, so it
// takes next to no disk space. False when the file system refuses the size.
bool makeSparseContainer(const fs::path& path, const OffsetTable& entries, std::uint64_t size,
                         std::uint64_t tailStart) {
  const std::string table = containerWith(entries, kOffsetTableSize);
  std::string tail;
  for (std::uint64_t offset = tailStart; offset < size; ++offset) tail += bodyByteAt(offset);
  const UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.get() < 0) throwSystemError("open");
  if (::ftruncate(file.get(), static_cast<off_t>(size)) != 0) return false;
  if (::pwrite(file.get(), table.data(), table.size(), 0) != static_cast<ssize_t>(table.size()) ||
      ::pwrite(file.get(), tail.data(), tail.size(), static_cast<off_t>(tailStart)) !=
          static_cast<ssize_t>(tail.size())) {
    throwSystemError("pwrite");
  }
  return true;
}

// ---------------------------------------------------------------------------
// A piece that cannot be written in full

// x.bin: piece 1 has 16 bytes, piece 2 none, piece 3 has 5000, and the rest
// 16 each. The write of piece 3 is the one that fails; y.bin comes next,
// and its pieces hold at most 64 bytes.
constexpr OffsetTable kWriteFaultEntries = {0x30,   0x40,   0x40,   0x13c8, 0x13d8, 0x13e8,
                                            0x13f8, 0x1408, 0x1418, 0x1428, 0x1438, 0x1448};
constexpr std::size_t kWriteFaultSize = 0x1458;
constexpr std::size_t kPieceThreeLength = 5000;

class FaultMatrixPieceWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.put("x.bin", container);
    folder.put("y.bin", sampleBytes());
    // The piece after the failing one: it must not be touched.
    folder.put("x04.m", oldContent());
  }

  RunResult run(const RunOptions& options) {
    const FileSnapshot containers(folder.path(), {"x.bin", "y.bin"});
    RunResult result = runDolmer(folder.path(), {"x.bin", "y.bin"}, options);
    expectUntouched(containers);
    return result;
  }

  // Pieces 1 and 2 complete, piece 3 as given, 4 untouched, no later piece
  // of x, all of y.
  void expectStoppedInPieceThree(const RunResult& result, const std::string& pieceTwo,
                                 const std::string& pieceThree) const {
    expectCleanRun(result, reportOf(kWriteFaultEntries, kWriteFaultSize, 3) +
                               "catch unable to write to stream\n" + joinLines(kSampleReport));
    FolderContents expected = merged({{"x.bin", container},
                                      {"y.bin", sampleBytes()},
                                      {"x02.m", pieceTwo},
                                      {"x03.m", pieceThree},
                                      {"x04.m", oldContent()}},
                                     piecesOf(container, kWriteFaultEntries, "x", 1));
    EXPECT_EQ(folder.contents(), merged(expected, samplePieces("y")));
  }

  [[nodiscard]] std::string pieceThree() const {
    return container.substr(kWriteFaultEntries[2], kPieceThreeLength);
  }

  const ScratchFolder folder;
  const std::string container = containerWith(kWriteFaultEntries, kWriteFaultSize);
};

// A device that is always full refuses the first byte. The empty piece 2
// goes to it too and passes: an empty piece makes no write at all.
TEST_F(FaultMatrixPieceWrite, FullDeviceFailsTheFirstNonEmptyPiece) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  fs::create_symlink("/dev/full", folder.path() / "x02.m");
  fs::create_symlink("/dev/full", folder.path() / "x03.m");

  const RunResult result = run({});

  expectStoppedInPieceThree(result, symlinkMarker("/dev/full"), symlinkMarker("/dev/full"));
}

// A file size limit below the piece's length, with SIGXFSZ ignored, is a
// disk that fills part-way: the first block write stops at the limit and
// reports fewer bytes, the next fails with EFBIG. The file keeps exactly
// the bytes up to the limit.
class FaultMatrixFileSizeLimit : public FaultMatrixPieceWrite,
                                 public ::testing::WithParamInterface<rlim_t> {};

TEST_P(FaultMatrixFileSizeLimit, KeepsTheBytesUpToTheLimitAndGoesOn) {
  const rlim_t limit = GetParam();
  ASSERT_LT(limit, kPieceThreeLength);
  RunOptions options;
  options.ignoredSignals = {SIGXFSZ};
  options.limits = {{RLIMIT_FSIZE, limit}};

  const RunResult result = run(options);

  expectStoppedInPieceThree(result, "", pieceThree().substr(0, limit));
}

// 64: every piece of y still fits; 4096: a page; 4999: one byte short.
INSTANTIATE_TEST_SUITE_P(Limits, FaultMatrixFileSizeLimit, ::testing::Values(64, 4096, 4999),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

// A shell's `ulimit -f` leaves SIGXFSZ at its default, which would end the
// program on the write that crosses the limit: the report lines still
// buffered and every later container would be lost. The program ignores the
// signal itself, so the write fails and the container costs one catch line.
TEST_F(FaultMatrixPieceWrite, FileSizeLimitFromTheShellIsAFailedWrite) {
  constexpr rlim_t kLimit = 4096;
  RunOptions options;
  options.limits = {{RLIMIT_FSIZE, kLimit}};

  const RunResult result = run(options);

  expectStoppedInPieceThree(result, "", pieceThree().substr(0, kLimit));
}

// ---------------------------------------------------------------------------
// A write the kernel splits
//
// The program installs no signal handler, so no signal can make its write
// fail with EINTR: a handler would be reset by exec, an ignored signal is
// dropped before it interrupts anything, and one whose default is to ignore
// (SIGCHLD, SIGWINCH, SIGURG, SIGCONT) likewise. A write to a regular file
// is not cut short by a stop either; only a fatal signal ends it early. A
// write to a pipe is: when the program is stopped while it waits for room
// in the pipe, the kernel returns the bytes written so far, and after the
// SIGCONT the program must write the rest itself. So piece 12 goes into a
// FIFO whose reader takes it 4 KiB at a time and stops and continues the
// program after each chunk, as a user's ^Z and fg would.

// Pieces 1 to 11 have 16 bytes each; piece 12, 64 MiB, goes into the FIFO.
constexpr OffsetTable kSplitWriteEntries = evenlySpaced(0x30, 0x10);
constexpr std::uint64_t kSplitPieceLength = 64 * kMiB;
constexpr std::uint64_t kSplitWriteSize = kSplitWriteEntries[11] + kSplitPieceLength;
constexpr std::size_t kFifoChunk = 4096;

struct FifoReading {
  std::string bytes;
  int stops = 0;
  // The program's write calls so far, once the piece has arrived.
  std::optional<long> writeCalls;
};

bool hasExited(pid_t child) {
  siginfo_t info{};
  return ::waitid(P_PID, child, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
}

// Waits until the stop has taken hold, without reaping the child.
void stopAndContinue(pid_t child) {
  ::kill(child, SIGSTOP);
  siginfo_t info{};
  while (::waitid(P_PID, child, &info, WSTOPPED | WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  ::kill(child, SIGCONT);
}

// The kernel's count of the process's write system calls, where it keeps one.
std::optional<long> writeCallsOf(pid_t child) {
  std::ifstream io("/proc/" + std::to_string(child) + "/io");
  std::string key;
  long value = 0;
  while (io >> key >> value) {
    if (key == "syscw:") return value;
  }
  return std::nullopt;
}

void readWhileStoppingTheWriter(int fifo, pid_t child, FifoReading& reading) {
  std::vector<char> chunk(kFifoChunk);
  for (;;) {
    pollfd watched{fifo, POLLIN, 0};
    const int ready = ::poll(&watched, 1, 20);
    const ssize_t got = ready > 0 ? ::read(fifo, chunk.data(), chunk.size()) : -1;
    if (got > 0) {
      reading.bytes.append(chunk.data(), static_cast<std::size_t>(got));
      stopAndContinue(child);
      ++reading.stops;
      continue;
    }
    // Before the program opens the FIFO a read finds no writer either.
    const bool writerDone = got == 0 && !reading.bytes.empty();
    if (writerDone || hasExited(child)) break;
  }
  reading.writeCalls = writeCallsOf(child);
}

TEST(FaultMatrixSplitWrite, APieceSplitByStopsArrivesWholeInAFifo) {
  const ScratchFolder folder;
  const std::string container = containerWith(kSplitWriteEntries, kSplitWriteSize);
  folder.put("x.bin", container);
  folder.put("y.bin", sampleBytes());
  const fs::path fifoPath = folder.path() / "x12.m";
  ASSERT_EQ(::mkfifo(fifoPath.c_str(), 0600), 0);
  // Opened before the program starts, so the program's open does not wait.
  const UniqueFd fifo(::open(fifoPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_GE(fifo.get(), 0);
  ASSERT_GE(::fcntl(fifo.get(), F_SETPIPE_SZ, static_cast<int>(kFifoChunk)), 0);
  const FileSnapshot containers(folder.path(), {"x.bin", "y.bin"});
  FifoReading reading;
  RunOptions options;
  options.whileRunning = [&](pid_t child) {
    readWhileStoppingTheWriter(fifo.get(), child, reading);
  };

  const RunResult result = runDolmer(folder.path(), {"x.bin", "y.bin"}, options);

  expectCleanRun(result, reportOf(kSplitWriteEntries, kSplitWriteSize, kPieceCount) +
                             joinLines(kSampleReport));
  EXPECT_EQ(reading.bytes.size(), kSplitPieceLength);
  EXPECT_TRUE(reading.bytes == container.substr(kSplitWriteEntries[11]))
      << "piece 12 arrived changed";
  FolderContents expected = merged({{"x.bin", container}, {"y.bin", sampleBytes()}},
                                   piecesOf(container, kSplitWriteEntries, "x", 11));
  expected["x12.m"] = fifoMarker();
  EXPECT_EQ(folder.contents(), merged(expected, samplePieces("y")));
  expectUntouched(containers);
  // The premise: the stops really did cut piece 12 into many block writes.
  EXPECT_GT(reading.stops, 1000);
  if (reading.writeCalls) {
    EXPECT_GT(*reading.writeCalls, 100) << "the kernel wrote piece 12 in one go";
  }
}

// ---------------------------------------------------------------------------
// Interrupted and partial writes to regular files, injected
//
// No signal can do to a write to a regular file what the stops above do to
// a write to a pipe, and none can make a write fail with EINTR. A seccomp
// filter can: installed in the child before exec, it hands every write to a
// descriptor above 2 (the piece files) to this test, which answers the
// first of every three with EINTR, writes half of the second into the file
// itself and reports that half, and lets the third through. Each piece
// then needs its interrupted write repeated and its partial write finished.

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kAuditArch = 0;  // no filter for this machine: skipped
#endif

// Safe after fork: returns the listener descriptor, or -1.
int installPieceWriteFilter() {
  std::array<sock_filter, 8> code{{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)),  // low half of the fd
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, STDERR_FILENO + 1, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
  }};
  const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return static_cast<int>(
      ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

// A one-byte message with room for one descriptor, as SCM_RIGHTS carries it.
// It points into itself, so it is set up where it lives and never moved.
struct DescriptorMessage {
  DescriptorMessage() {
    message.msg_iov = &payload;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
  }
  DescriptorMessage(const DescriptorMessage&) = delete;
  DescriptorMessage& operator=(const DescriptorMessage&) = delete;

  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
  char byte = 0;
  iovec payload{&byte, 1};
  msghdr message{};
};

// Safe after fork.
void sendDescriptor(int socket, int fd) {
  DescriptorMessage sending;
  cmsghdr* header = CMSG_FIRSTHDR(&sending.message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
  [[maybe_unused]] const ssize_t sent = ::sendmsg(socket, &sending.message, 0);
}

// An empty UniqueFd when the other side went away without sending one.
UniqueFd receiveDescriptor(int socket) {
  DescriptorMessage receiving;
  if (::recvmsg(socket, &receiving.message, MSG_CMSG_CLOEXEC) <= 0) return {};
  const cmsghdr* header = CMSG_FIRSTHDR(&receiving.message);
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return {};
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(header), sizeof(int));
  return UniqueFd(fd);
}

// Whether this kernel lets a process hand its writes to a listener.
bool canInjectWriteFaults() {
  if (kAuditArch == 0) return false;
  seccomp_notif_sizes sizes{};
  if (::syscall(__NR_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0 ||
      sizes.seccomp_notif != sizeof(seccomp_notif) ||
      sizes.seccomp_notif_resp != sizeof(seccomp_notif_resp)) {
    return false;
  }
  const pid_t child = ::fork();
  if (child == 0) ::_exit(installPieceWriteFilter() >= 0 ? 0 : 1);
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

struct InjectedFaults {
  int interruptions = 0;
  int partialWrites = 0;
  int passedThrough = 0;
  [[nodiscard]] int pieceWrites() const { return interruptions + partialWrites + passedThrough; }
};

// Writes the first half of what the program asked to write, into its file
// through a copy of its descriptor, which shares the file offset.
std::optional<std::uint64_t> writeHalfFor(pid_t child, int file, const seccomp_data& call) {
  const std::uint64_t half = call.args[2] / 2;
  if (half == 0) return std::nullopt;
  std::string bytes(half, '\0');
  iovec local{bytes.data(), bytes.size()};
  // The address of the bytes in the program's memory, not in ours.
  iovec remote{reinterpret_cast<void*>(call.args[1]),  // NOLINT(performance-no-int-to-ptr)
               bytes.size()};
  if (::process_vm_readv(child, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(half) ||
      ::write(file, bytes.data(), bytes.size()) != static_cast<ssize_t>(half)) {
    ADD_FAILURE() << "could not write on the program's behalf: " << std::strerror(errno);
    return std::nullopt;
  }
  return half;
}

bool isRegularFile(int fd) {
  struct stat status {};
  return fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// Of every three writes to a piece file, the first is interrupted, the
// second written in part and the third let through.
void injectFault(pid_t child, int file, const seccomp_data& call, seccomp_notif_resp& response,
                 InjectedFaults& faults) {
  switch (faults.pieceWrites() % 3) {
    case 0:
      response.error = -EINTR;
      ++faults.interruptions;
      return;
    case 1:
      if (const std::optional<std::uint64_t> written = writeHalfFor(child, file, call)) {
        response.val = static_cast<std::int64_t>(*written);
        ++faults.partialWrites;
        return;
      }
      break;
  }
  response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  ++faults.passedThrough;
}

// Writes to anything but a regular file pass untouched: the sanitizers'
// runtime probes memory by writing it into a pipe.
void answerWrite(int listener, pid_t child, int pidfd, InjectedFaults& faults) {
  seccomp_notif request{};
  if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) return;
  const UniqueFd file(static_cast<int>(
      ::syscall(SYS_pidfd_getfd, pidfd, static_cast<int>(request.data.args[0]), 0)));
  seccomp_notif_resp response{};
  response.id = request.id;
  if (isRegularFile(file.get())) {
    injectFault(child, file.get(), request.data, response, faults);
  } else {
    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  }
  ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
}

void injectPieceWriteFaults(int socket, pid_t child, InjectedFaults& faults) {
  const UniqueFd listener = receiveDescriptor(socket);
  const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
  if (listener.get() < 0 || pidfd.get() < 0) return;
  for (;;) {
    pollfd watched{listener.get(), POLLIN, 0};
    if (::poll(&watched, 1, 20) > 0 && (watched.revents & POLLIN) != 0) {
      answerWrite(listener.get(), child, pidfd.get(), faults);
    } else if ((watched.revents & POLLHUP) != 0 || hasExited(child)) {
      return;
    }
  }
}

TEST(FaultMatrixInjectedWriteFaults, InterruptedAndPartialWritesStillGiveWholePieces) {
  if (!canInjectWriteFaults()) GTEST_SKIP() << "no seccomp user notification on this system";
  const ScratchFolder folder;
  folder.put("x.bin", sampleBytes());
  folder.put("y.bin", sampleBytes());
  const FileSnapshot containers(folder.path(), {"x.bin", "y.bin"});
  std::array<int, 2> ends{};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()), 0);
  const UniqueFd testEnd(ends[0]);
  UniqueFd programEnd(ends[1]);
  InjectedFaults faults;
  RunOptions options;
  options.inChildBeforeExec = [&] {
    const int listener = installPieceWriteFilter();
    if (listener < 0) ::_exit(125);
    sendDescriptor(programEnd.get(), listener);
    ::close(listener);
  };
  options.whileRunning = [&](pid_t child) {
    programEnd.reset();  // so the receive ends if the child goes without sending
    injectPieceWriteFaults(testEnd.get(), child, faults);
  };

  const RunResult result = runDolmer(folder.path(), {"x.bin", "y.bin"}, options);

  expectCleanRun(result, joinLines(kSampleReport) + joinLines(kSampleReport));
  EXPECT_EQ(folder.contents(),
            merged(merged({{"x.bin", sampleBytes()}, {"y.bin", sampleBytes()}}, samplePieces("x")),
                   samplePieces("y")));
  expectUntouched(containers);
  // Every one of the 24 pieces met both faults, then wrote its rest.
  EXPECT_EQ(faults.interruptions, 2 * kPieceCount);
  EXPECT_EQ(faults.partialWrites, 2 * kPieceCount);
  EXPECT_EQ(faults.passedThrough, 2 * kPieceCount);
}

// ---------------------------------------------------------------------------
// Memory refused

// The program needs less than 8 MiB of address space to start; the limit
// leaves room for a 64 MiB container but not for a second copy of it.
constexpr rlim_t kAddressSpaceLimit = 96 * kMiB;
constexpr std::uint64_t kFittingContainerSize = 64 * kMiB;
constexpr std::uint64_t kOversizedContainerSize = 256 * kMiB;

class FaultMatrixMemoryLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kUnderAddressSanitizer) {
      GTEST_SKIP() << "AddressSanitizer cannot start under an address-space limit";
    }
    folder.put("y.bin", sampleBytes());
    options.limits = {{RLIMIT_AS, kAddressSpaceLimit}};
  }

  const ScratchFolder folder;
  RunOptions options;
};

TEST_F(FaultMatrixMemoryLimit, ContainerBeyondTheLimitPrintsAnEmptyCatchAndGoesOn) {
  ASSERT_TRUE(makeSparseContainer(folder.path() / "x.bin", kSampleEntries, kOversizedContainerSize,
                                  kOversizedContainerSize - 4096));
  const FileSnapshot containers(folder.path(), {"x.bin", "y.bin"});

  const RunResult result = runDolmer(folder.path(), {"x.bin", "y.bin"}, options);

  expectCleanRun(result, "catch \n" + joinLines(kSampleReport));
  EXPECT_EQ(folder.contents({"x.bin"}),
            merged({{"x.bin", leftOutMarker()}, {"y.bin", sampleBytes()}}, samplePieces("y")));
  expectUntouched(containers);
}

// Memory enough for the container is enough for its pieces: they are
// written straight from the one buffer, never copied.
TEST_F(FaultMatrixMemoryLimit, ContainerWithinTheLimitIsCutInFull) {
  const OffsetTable entries = evenlySpaced(0x30, 0x100);
  const std::string container = containerWith(entries, kFittingContainerSize);
  folder.put("x.bin", container);
  const FileSnapshot containers(folder.path(), {"x.bin", "y.bin"});

  const RunResult result = runDolmer(folder.path(), {"x.bin", "y.bin"}, options);

  expectCleanRun(result,
                 reportOf(entries, kFittingContainerSize, kPieceCount) + joinLines(kSampleReport));
  const FolderContents expected = merged({{"x.bin", container}, {"y.bin", sampleBytes()}},
                                         piecesOf(container, entries, "x", kPieceCount));
  EXPECT_TRUE(folder.contents() == merged(expected, samplePieces("y")))
      << "a piece file is missing or differs";
  expectUntouched(containers);
}

// ---------------------------------------------------------------------------
// Piece files the user may not create

// Root passes every permission check, so refusals show only for an ordinary
// user: run as root, the test runs the program as nobody.
constexpr UserIdentity kNobody{65534, 65534};

std::optional<UserIdentity> ordinaryUser() {
  if (::geteuid() != 0) return std::nullopt;
  return kNobody;
}

bool canBecome(const UserIdentity& user) {
  const pid_t child = ::fork();
  if (child == 0) {
    const bool switched = ::setgroups(0, nullptr) == 0 &&
                          ::setresgid(user.gid, user.gid, user.gid) == 0 &&
                          ::setresuid(user.uid, user.uid, user.uid) == 0;
    ::_exit(switched ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Whether a user who is neither owner nor in the group can get to the path.
bool othersCanReach(const fs::path& path) {
  for (fs::path at = path.parent_path(); !at.empty(); at = at.parent_path()) {
    struct stat status {};
    if (::stat(at.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) return false;
    if (at == at.root_path()) break;
  }
  return true;
}

void makeReadOnly(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

// False for a user that is not root and yet writes to read-only files, as
// one with CAP_DAC_OVERRIDE does.
bool heldToPermissions() {
  const ScratchFolder probe;
  probe.put("read-only", "");
  makeReadOnly(probe.path() / "read-only");
  const UniqueFd file(::open((probe.path() / "read-only").c_str(), O_WRONLY | O_CLOEXEC));
  return file.get() < 0;
}

enum class Refusal { kReadOnlyPieceFile, kReadOnlyFolder };

struct RefusedCreationCase {
  const char* name;
  Refusal refusal;
  const char* argument;  // in a folder of its own for kReadOnlyFolder
  int failingPiece;
  const char* catchLine;
};

void PrintTo(const RefusedCreationCase& row, std::ostream* out) { *out << row.name; }

class FaultMatrixRefusedCreation : public ::testing::TestWithParam<RefusedCreationCase> {};

TEST_P(FaultMatrixRefusedCreation, NamesTheFileKeepsEarlierPiecesAndGoesOn) {
  const RefusedCreationCase& row = GetParam();
  const std::optional<UserIdentity> user = ordinaryUser();
  if (user && !canBecome(*user)) GTEST_SKIP() << "cannot switch to user " << user->uid;
  if (!user && !heldToPermissions()) GTEST_SKIP() << "this user is not held to permissions";
  const ScratchFolder folder;
  // The program's user creates y's pieces here.
  fs::permissions(folder.path(), fs::perms::all);
  if (user && !(othersCanReach(folder.path() / "x") && othersCanReach(DOLMER_BINARY))) {
    GTEST_SKIP() << "user " << user->uid << " cannot reach " << folder.path() << " or "
                 << DOLMER_BINARY;
  }
  const fs::path argument = row.argument;
  const fs::path place = argument.parent_path();  // empty: the folder itself
  const std::string baseName = argument.stem().string();
  const std::string blocked = pieceName(baseName, row.failingPiece);
  if (!place.empty()) fs::create_directory(folder.path() / place);
  folder.put(row.argument, sampleBytes());
  folder.put("y.bin", sampleBytes());
  if (row.refusal == Refusal::kReadOnlyPieceFile) {
    folder.put(place / blocked, oldContent());
    makeReadOnly(folder.path() / place / blocked);
  } else {
    makeReadOnly(folder.path() / place);
  }
  const FileSnapshot containers(folder.path(), {row.argument, "y.bin"});
  RunOptions options;
  options.user = user;

  const RunResult result = runDolmer(folder.path(), {row.argument, "y.bin"}, options);
  fs::permissions(folder.path() / place, fs::perms::owner_all, fs::perm_options::add);

  const auto reportBefore =
      std::span(kSampleReport).first(static_cast<std::size_t>(row.failingPiece));
  expectCleanRun(result, joinLines(reportBefore) + row.catchLine + "\n" + joinLines(kSampleReport));
  FolderContents expectedHere = merged({{"y.bin", sampleBytes()}}, samplePieces("y"));
  FolderContents expectedInPlace =
      piecesOf(sampleBytes(), kSampleEntries, baseName, row.failingPiece - 1);
  expectedInPlace[argument.filename()] = sampleBytes();
  if (row.refusal == Refusal::kReadOnlyPieceFile) expectedInPlace[blocked] = oldContent();
  if (place.empty()) {
    EXPECT_EQ(folder.contents(), merged(expectedHere, expectedInPlace));
  } else {
    expectedHere[place] = directoryMarker();
    EXPECT_EQ(folder.contents(), expectedHere);
    EXPECT_EQ(contentsOf(folder.path() / place), expectedInPlace);
  }
  expectUntouched(containers);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FaultMatrixRefusedCreation,
    ::testing::Values(RefusedCreationCase{"ReadOnlyPieceFile", Refusal::kReadOnlyPieceFile, "x.bin",
                                          3, "catch Cannot open or create file 'x03.m'"},
                      RefusedCreationCase{"ReadOnlyFolder", Refusal::kReadOnlyFolder, "ro/x.bin", 1,
                                          "catch Cannot open or create file 'ro/x01.m'"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Few descriptors, many containers

// With 16 descriptors, 3 of them standard streams, one descriptor kept open
// per piece runs out in the second container, one per container in the
// fourteenth.
constexpr rlim_t kDescriptorLimit = 16;
constexpr int kManyContainers = 10000;

// Containers of 49 to 100 bytes whose pieces 1 to 11 are empty and whose
// piece 12 holds the body: every piece still costs a descriptor. Container
// i is a hard link to the file of its size, and empty pieces take no disk
// block, which makes the folder quick to delete again.
constexpr OffsetTable kBodyInLastPiece = evenlySpaced(kOffsetTableSize, 0);
constexpr int kContainerSizes = 52;

// Where two long texts first differ, line by line.
std::string firstDifference(const std::string& actual, const std::string& expected) {
  std::istringstream actualLines(actual);
  std::istringstream expectedLines(expected);
  std::string actualLine;
  std::string expectedLine;
  for (int number = 1;; ++number) {
    const bool moreActual = static_cast<bool>(std::getline(actualLines, actualLine));
    const bool moreExpected = static_cast<bool>(std::getline(expectedLines, expectedLine));
    if (!moreActual && !moreExpected) return "no difference";
    if (moreActual != moreExpected || actualLine != expectedLine) {
      return "line " + std::to_string(number) + " is \"" + (moreActual ? actualLine : "(none)") +
             "\", expected \"" + (moreExpected ? expectedLine : "(none)") + "\"";
    }
  }
}

TEST(FaultMatrixDescriptors, TenThousandContainersUnderSixteenDescriptors) {
  const ScratchFolder folder;
  std::vector<std::string> arguments;
  std::string report;
  FolderContents expected;
  for (int i = 0; i < kManyContainers; ++i) {
    const std::size_t size = kOffsetTableSize + 1 + static_cast<std::size_t>(i % kContainerSizes);
    const std::string container = containerWith(kBodyInLastPiece, size);
    const std::string baseName = "c" + std::to_string(i);
    arguments.push_back(baseName + ".bin");
    if (i < kContainerSizes) {
      folder.put(arguments.back(), container);
    } else {
      fs::create_hard_link(folder.path() / arguments[static_cast<std::size_t>(i % kContainerSizes)],
                           folder.path() / arguments.back());
    }
    report += reportOf(kBodyInLastPiece, size, kPieceCount);
    expected =
        merged(std::move(expected), piecesOf(container, kBodyInLastPiece, baseName, kPieceCount));
    expected[arguments.back()] = container;
  }
  const FileSnapshot containers(folder.path(), arguments);
  RunOptions options;
  options.limits = {{RLIMIT_NOFILE, kDescriptorLimit}};

  const RunResult result = runDolmer(folder.path(), arguments, options);

  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.out == report) << firstDifference(result.out, report);
  EXPECT_TRUE(folder.contents() == expected) << "a piece file is missing or differs";
  expectUntouched(containers);
}

// ---------------------------------------------------------------------------
// Containers beyond 2 and 4 GiB

std::uint64_t availableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib >> unit) {
    if (key == "MemAvailable:") return kib * 1024;
  }
  return 0;
}

std::uint64_t freeSpaceAt(const fs::path& folder) {
  struct statvfs status {};
  if (::statvfs(folder.c_str(), &status) != 0) return 0;
  return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
}

// 3 GiB: read in three requests, since Linux moves at most 0x7ffff000 bytes
// per read. Every entry lies in the last 64 KiB, beyond 2 GiB, so every
// entry has its top bit set and is printed widened with sign; piece 12 ends
// at the container size, which is not, so its length wraps to 9 digits. The
// pieces still hold the right bytes: only the low 32 bits address them.
constexpr std::uint64_t kThreeGiB = 3 * kGiB;
constexpr std::uint64_t kTailStart = kThreeGiB - 0x10000;
constexpr OffsetTable kTailEntries = evenlySpaced(kTailStart, 0x1000);
constexpr std::array<std::string_view, kPieceCount> kTailReport = {
    "cur : ffffffffbfff0000 next : ffffffffbfff1000 - length : 1000",
    "cur : ffffffffbfff1000 next : ffffffffbfff2000 - length : 1000",
    "cur : ffffffffbfff2000 next : ffffffffbfff3000 - length : 1000",
    "cur : ffffffffbfff3000 next : ffffffffbfff4000 - length : 1000",
    "cur : ffffffffbfff4000 next : ffffffffbfff5000 - length : 1000",
    "cur : ffffffffbfff5000 next : ffffffffbfff6000 - length : 1000",
    "cur : ffffffffbfff6000 next : ffffffffbfff7000 - length : 1000",
    "cur : ffffffffbfff7000 next : ffffffffbfff8000 - length : 1000",
    "cur : ffffffffbfff8000 next : ffffffffbfff9000 - length : 1000",
    "cur : ffffffffbfff9000 next : ffffffffbfffa000 - length : 1000",
    "cur : ffffffffbfffa000 next : ffffffffbfffb000 - length : 1000",
    "cur : ffffffffbfffb000 next : c0000000 - length : 100005000"};

// Room for the 3 GiB buffer with some to spare for whatever else runs.
constexpr std::uint64_t kMemoryForThreeGiB = kThreeGiB + kGiB;

std::string tailPiece(std::uint64_t start, std::uint64_t end) {
  std::string bytes;
  for (std::uint64_t offset = start; offset < end; ++offset) bytes += bodyByteAt(offset);
  return bytes;
}

// Checked after the fact: a file system that does not keep holes would have
// written the whole size to disk.
bool isSparse(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 &&
         static_cast<std::uint64_t>(status.st_blocks) * 512 < 16 * kMiB;
}

TEST(FaultMatrixBigContainer, ThreeGiBContainerIsReadWholeAndCutNearItsEnd) {
  if (availableMemory() < kMemoryForThreeGiB) {
    GTEST_SKIP() << "needs " << kMemoryForThreeGiB / kMiB << " MiB of available memory, has "
                 << availableMemory() / kMiB;
  }
  const ScratchFolder folder;
  if (freeSpaceAt(folder.path()) < 64 * kMiB) GTEST_SKIP() << "less than 64 MiB free on disk";
  if (!makeSparseContainer(folder.path() / "big.bin", kTailEntries, kThreeGiB, kTailStart)) {
    GTEST_SKIP() << "the file system refuses a 3 GiB file";
  }
  if (!isSparse(folder.path() / "big.bin")) GTEST_SKIP() << "the file system keeps no holes";
  folder.put("y.bin", sampleBytes());
  const FileSnapshot containers(folder.path(), {"big.bin", "y.bin"});

  const RunResult result = runDolmer(folder.path(), {"big.bin", "y.bin"});

  expectCleanRun(result, joinLines(kTailReport) + joinLines(kSampleReport));
  FolderContents expected =
      merged({{"big.bin", leftOutMarker()}, {"y.bin", sampleBytes()}}, samplePieces("y"));
  for (int k = 1; k <= kPieceCount; ++k) {
    const std::uint64_t end =
        k < kPieceCount ? kTailEntries[static_cast<std::size_t>(k)] : kThreeGiB;
    expected[pieceName("big", k)] = tailPiece(kTailEntries[static_cast<std::size_t>(k - 1)], end);
  }
  EXPECT_EQ(folder.contents({"big.bin"}), expected);
  expectUntouched(containers);
}

// The container size is a 32-bit count: a file of 4 GiB or more is refused
// before any memory is asked for. The address-space limit makes a program
// that tried anyway fail fast instead of taking 4 GiB.
class FaultMatrixTooBigContainer : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(FaultMatrixTooBigContainer, IsRefusedAsFileTooLargeAndCreatesNoPieceFile) {
  const ScratchFolder folder;
  if (!makeSparseContainer(folder.path() / "huge.bin", kSampleEntries, GetParam(),
                           GetParam() - 16)) {
    GTEST_SKIP() << "the file system refuses a file of " << GetParam() << " bytes";
  }
  folder.put("y.bin", sampleBytes());
  const FileSnapshot containers(folder.path(), {"huge.bin", "y.bin"});
  RunOptions options;
  if (!kUnderAddressSanitizer) options.limits = {{RLIMIT_AS, 1 * kGiB}};

  const RunResult result = runDolmer(folder.path(), {"huge.bin", "y.bin"}, options);

  expectCleanRun(result, "catch huge.bin: File too large\n" + joinLines(kSampleReport));
  EXPECT_EQ(folder.contents({"huge.bin"}),
            merged({{"huge.bin", leftOutMarker()}, {"y.bin", sampleBytes()}}, samplePieces("y")));
  expectUntouched(containers);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FaultMatrixTooBigContainer,
                         ::testing::Values(4 * kGiB, 4 * kGiB + 1), [](const auto& info) {
                           return info.param == 4 * kGiB ? std::string("FourGiB")
                                                         : std::string("FourGiBAndOneByte");
                         });

}  // namespace
}  // namespace dolmer::testing
