// Interrupted and partial writes to regular files, injected. No signal can
// make a write to a regular file fail with EINTR or stop it part-way; a
// seccomp filter can. Installed in the child before exec, it hands every
// write to a descriptor above 2 (the piece files) to this test, which
// answers the first of every three with EINTR, writes half of the second
// into the file itself and reports that half, and lets the third through.
// Linux only.
#pragma once

#include <cstdint>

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

}  // namespace dolmer::testing
