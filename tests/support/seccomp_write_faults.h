// Interrupted and partial writes to regular files, injected. No signal can
// make a write to a regular file fail with EINTR or stop it part-way; a
// seccomp filter can. Installed in the child before exec, it hands every
// write to a descriptor above 2 (the piece files) to this test, which
// answers the first of every three with EINTR, writes half of the second
// into the file itself and reports that half, and lets the third through.
// Linux only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "binary_runner_posix.h"
#include "unique_fd.h"

namespace dolmer::testing {

// Whether system calls can be filtered on this machine's architecture.
bool systemCallFiltersAvailable();

// Has every later call of one system call by this process fail with error,
// as the file system or the kernel would refuse it; false when the filter
// cannot be installed. Safe after fork, in the child before exec.
bool refuseSystemCall(std::uint32_t number, int error);

struct InjectedFaults {
  int interruptions = 0;
  int partialWrites = 0;
  int passedThrough = 0;
  [[nodiscard]] int pieceWrites() const { return interruptions + partialWrites + passedThrough; }
};

class PieceWriteFaults final {
 public:
  // Whether this kernel lets a process hand its writes to a listener.
  static bool available();

  PieceWriteFaults();

  // Installs the filter in the child and answers its writes while it runs.
  void armIn(RunOptions& options);

  [[nodiscard]] const InjectedFaults& injected() const { return injected_; }

 private:
  UniqueFd testEnd_;
  UniqueFd programEnd_;
  InjectedFaults injected_;
};

// A disk that fills up once `room` bytes have gone into regular files
// above descriptor 2: the test makes every write and kernel copy
// (copy_file_range) into such a file on the program's behalf, as far as
// the room left allows, so the disk is full at exactly that byte, and
// answers ENOSPC once no room is left (pwrite64 and fallocate too). Every
// other call passes untouched.
class DiskFullAt final {
 public:
  // Whether this kernel lets a process hand its writes to a listener.
  static bool available();

  explicit DiskFullAt(std::uint64_t room);

  // Installs the filter in the child and answers its writes while it runs.
  void armIn(RunOptions& options);

  // The bytes that went in, and the calls answered ENOSPC.
  [[nodiscard]] std::uint64_t written() const { return written_; }
  [[nodiscard]] int refusals() const { return refusals_; }

 private:
  void answer(int listener, pid_t child, int pidfd);

  std::uint64_t room_;
  std::uint64_t written_ = 0;
  int refusals_ = 0;
  UniqueFd testEnd_;
  UniqueFd programEnd_;
};

// The program held at its first open of one name while the test changes
// the file system, then let go: the open then finds what the test put
// there. Every openat goes through the test; the others pass untouched.
class FirstOpenHold final {
 public:
  // Whether this kernel lets a process hand its opens to a listener.
  static bool available();

  // change runs while the program waits in its open of name, given exactly
  // as the program spells it.
  FirstOpenHold(std::string name, std::function<void()> change);

  // Installs the filter in the child and answers its opens while it runs;
  // afterwards runs until the program ends (it may release a
  // program that waits on what change put there).
  void armIn(RunOptions& options, std::function<void(pid_t)> afterwards = {});

  [[nodiscard]] bool held() const { return held_.load(); }

 private:
  std::string name_;
  std::function<void()> change_;
  UniqueFd testEnd_;
  UniqueFd programEnd_;
  std::atomic<bool> held_{false};
};

}  // namespace dolmer::testing
