#include "seccomp_write_faults.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace dolmer::testing {

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kAuditArch = 0;  // no filter for this machine: skipped
#endif

// Safe after fork: installs the filter with a listener for the calls it
// hands to the test, and returns the listener descriptor, or -1.
int installListener(std::span<sock_filter> code) {
  const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return static_cast<int>(
      ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

// Safe after fork: returns the listener descriptor of a filter that hands
// every openat to the test, or -1.
int installOpenFilter() {
  std::array<sock_filter, 6> code{{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
  }};
  return installListener(code);
}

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
  return installListener(code);
}

// Safe after fork: returns the listener descriptor of a filter that hands
// the test every write, pwrite64 and fallocate to a descriptor above 2 and
// every copy_file_range, or -1.
int installDiskFullFilter() {
  std::array<sock_filter, 11> code{{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 0, 7),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_copy_file_range, 6, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwrite64, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fallocate, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)),  // low half of the fd
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, STDERR_FILENO + 1, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
  }};
  return installListener(code);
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

// The name an openat was given, up to its first NUL or as far as the
// program's memory reads.
std::string openedName(pid_t child, const seccomp_data& call) {
  std::string name(4096, '\0');
  iovec local{name.data(), name.size()};
  iovec remote{reinterpret_cast<void*>(call.args[1]),  // NOLINT(performance-no-int-to-ptr)
               name.size()};
  const ssize_t got = ::process_vm_readv(child, &local, 1, &remote, 1, 0);
  name.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return name.substr(0, name.find('\0'));
}

}  // namespace

bool FirstOpenHold::available() { return PieceWriteFaults::available(); }

FirstOpenHold::FirstOpenHold(std::string name, std::function<void()> change)
    : name_(std::move(name)), change_(std::move(change)) {
  std::array<int, 2> ends{};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) {
    throwSystemError("socketpair");
  }
  testEnd_ = UniqueFd(ends[0]);
  programEnd_ = UniqueFd(ends[1]);
}

void FirstOpenHold::armIn(RunOptions& options, std::function<void(pid_t)> afterwards) {
  options.inChildBeforeExec = [this] {
    const int listener = installOpenFilter();
    if (listener < 0) ::_exit(125);
    sendDescriptor(programEnd_.get(), listener);
    ::close(listener);
  };
  options.whileRunning = [this, afterwards = std::move(afterwards)](pid_t child) {
    programEnd_.reset();  // so the receive ends if the child goes without sending
    const UniqueFd listener = receiveDescriptor(testEnd_.get());
    if (listener.get() < 0) return;
    // The answers come from a thread of their own, so that afterwards may
    // wait for the program while its later opens are still answered.
    std::thread answering([&] {
      for (;;) {
        pollfd watched{listener.get(), POLLIN, 0};
        if (::poll(&watched, 1, 20) > 0 && (watched.revents & POLLIN) != 0) {
          seccomp_notif request{};
          if (::ioctl(listener.get(), SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) continue;
          if (!held_ && openedName(child, request.data) == name_) {
            change_();
            held_ = true;
          }
          seccomp_notif_resp response{};
          response.id = request.id;
          response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
          ::ioctl(listener.get(), SECCOMP_IOCTL_NOTIF_SEND, &response);
        } else if ((watched.revents & POLLHUP) != 0 || hasExited(child)) {
          return;
        }
      }
    });
    if (afterwards) afterwards(child);
    answering.join();
  };
}

bool DiskFullAt::available() { return PieceWriteFaults::available(); }

DiskFullAt::DiskFullAt(std::uint64_t room) : room_(room) {
  std::array<int, 2> ends{};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) {
    throwSystemError("socketpair");
  }
  testEnd_ = UniqueFd(ends[0]);
  programEnd_ = UniqueFd(ends[1]);
}

void DiskFullAt::armIn(RunOptions& options) {
  options.inChildBeforeExec = [this] {
    const int listener = installDiskFullFilter();
    if (listener < 0) ::_exit(125);
    sendDescriptor(programEnd_.get(), listener);
    ::close(listener);
  };
  options.whileRunning = [this](pid_t child) {
    programEnd_.reset();  // so the receive ends if the child goes without sending
    const UniqueFd listener = receiveDescriptor(testEnd_.get());
    const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    if (listener.get() < 0 || pidfd.get() < 0) return;
    for (;;) {
      pollfd watched{listener.get(), POLLIN, 0};
      if (::poll(&watched, 1, 20) > 0 && (watched.revents & POLLIN) != 0) {
        answer(listener.get(), child, pidfd.get());
      } else if ((watched.revents & POLLHUP) != 0 || hasExited(child)) {
        return;
      }
    }
  };
}

void DiskFullAt::answer(int listener, pid_t child, int pidfd) {
  seccomp_notif request{};
  if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) return;
  const seccomp_data& call = request.data;
  const bool copy = call.nr == __NR_copy_file_range;
  const auto descriptorOf = [&](std::uint64_t argument) {
    return UniqueFd(
        static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, static_cast<int>(argument), 0)));
  };
  const UniqueFd file = descriptorOf(copy ? call.args[2] : call.args[0]);
  seccomp_notif_resp response{};
  response.id = request.id;
  response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  const std::uint64_t asked = copy ? call.args[4] : call.args[2];
  if (call.nr == __NR_fallocate) {
    // Room kept for later writes: refused once none is left.
    if (room_ == 0 && isRegularFile(file.get())) {
      response.flags = 0;
      response.error = -ENOSPC;
      ++refusals_;
    }
  } else if (isRegularFile(file.get()) && asked > 0) {
    response.flags = 0;
    const std::uint64_t count = std::min(asked, room_);
    ssize_t done = -1;
    // A write or a copy between file positions is made here, in part where
    // the room ends; any other call only as a whole, as made.
    const bool madeHere = call.nr == __NR_write || (copy && call.args[1] == 0 && call.args[3] == 0);
    if (count == 0 || (!madeHere && count < asked)) {
      errno = ENOSPC;
    } else if (!madeHere) {
      response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      room_ -= count;
      written_ += count;
    } else if (call.nr == __NR_write) {
      std::string bytes(count, '\0');
      iovec local{bytes.data(), bytes.size()};
      iovec remote{reinterpret_cast<void*>(call.args[1]),  // NOLINT(performance-no-int-to-ptr)
                   bytes.size()};
      if (::process_vm_readv(child, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(count)) {
        done = ::write(file.get(), bytes.data(), bytes.size());
      }
    } else {
      const UniqueFd source = descriptorOf(call.args[0]);
      done = ::copy_file_range(source.get(), nullptr, file.get(), nullptr, count,
                               static_cast<unsigned int>(call.args[5]));
    }
    if (response.flags == 0 && done >= 0) {
      response.val = done;
      room_ -= static_cast<std::uint64_t>(done);
      written_ += static_cast<std::uint64_t>(done);
    } else if (response.flags == 0) {
      response.error = -errno;
      refusals_ += errno == ENOSPC ? 1 : 0;
    }
  }
  ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
}

bool systemCallFiltersAvailable() { return kAuditArch != 0; }

bool refuseSystemCall(std::uint32_t number, int error) {
  std::array<sock_filter, 6> code{{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 1),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  }};
  const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

bool PieceWriteFaults::available() {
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

PieceWriteFaults::PieceWriteFaults() {
  std::array<int, 2> ends{};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) {
    throwSystemError("socketpair");
  }
  testEnd_ = UniqueFd(ends[0]);
  programEnd_ = UniqueFd(ends[1]);
}

// The child installs the filter and sends its listener over the socket;
// the test answers every write the filter hands it until the child ends.
void PieceWriteFaults::armIn(RunOptions& options) {
  options.inChildBeforeExec = [this] {
    const int listener = installPieceWriteFilter();
    if (listener < 0) ::_exit(125);
    sendDescriptor(programEnd_.get(), listener);
    ::close(listener);
  };
  options.whileRunning = [this](pid_t child) {
    programEnd_.reset();  // so the receive ends if the child goes without sending
    injectPieceWriteFaults(testEnd_.get(), child, injected_);
  };
}

}  // namespace dolmer::testing
