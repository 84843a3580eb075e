#include "fifo_stopper.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <vector>

namespace dolmer::testing {

namespace {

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

}  // namespace

FifoStopper::FifoStopper(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) throwSystemError("mkfifo");
  fifo_ = UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fifo_.get() < 0) throwSystemError("open of the FIFO");
  if (::fcntl(fifo_.get(), F_SETPIPE_SZ, static_cast<int>(kChunk)) < 0) {
    throwSystemError("F_SETPIPE_SZ");
  }
}

void FifoStopper::armIn(RunOptions& options) {
  options.whileRunning = [this](pid_t child) { readWhileStopping(child); };
}

void FifoStopper::readWhileStopping(pid_t child) {
  std::vector<char> chunk(kChunk);
  for (;;) {
    pollfd watched{fifo_.get(), POLLIN, 0};
    const int ready = ::poll(&watched, 1, 20);
    const ssize_t got = ready > 0 ? ::read(fifo_.get(), chunk.data(), chunk.size()) : -1;
    if (got > 0) {
      bytes_.append(chunk.data(), static_cast<std::size_t>(got));
      stopAndContinue(child);
      ++stops_;
      continue;
    }
    // Before the program opens the FIFO a read finds no writer either.
    const bool writerDone = got == 0 && !bytes_.empty();
    if (writerDone || hasExited(child)) break;
  }
  writeCalls_ = writeCallsOf(child);
}

}  // namespace dolmer::testing
