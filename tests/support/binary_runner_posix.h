// The runner of the built programs on POSIX, with the conditions a test can
// set up for the child between fork and exec: its environment, resource
// limits, ignored signals, the user it runs as, and work done while it runs.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "binary_runner.h"

namespace dolmer::testing {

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
// lowered, the link setting's mount namespace made, user switched,
// `inChildBeforeExec` (which may use descriptors the test opened and may
// make only calls that are safe after fork), and every descriptor but 0, 1
// and 2 closed. The program is opened before fork and started from that
// descriptor, so a user who cannot reach the build folder runs it all the
// same.
struct RunOptions {
  // The program to start; empty for the built dolmer.
  std::filesystem::path program;
  StandardOutput output = StandardOutput::kCaptured;
  // LC_ALL=C, so system error texts are the English ones.
  std::vector<std::string> environment = {"LC_ALL=C"};
  std::vector<int> ignoredSignals;
  std::vector<ResourceLimit> limits;
  std::optional<UserIdentity> user;
  // The value of fs.protected_symlinks that the program reads, where set:
  // the child gets a mount namespace of its own in which a file holding
  // the value lies over /proc/sys/fs/protected_symlinks. The machine's
  // setting, and with it the kernel's rule, stay as they are. Needs what
  // protectedSymlinksCannotBeSet() checks.
  std::optional<int> protectedSymlinks;
  std::function<void()> inChildBeforeExec;
  // Runs on a thread of its own from the start of the program until it
  // returns; the run waits for it before it reaps the program, so it may
  // signal and inspect the program's process (without reaping it).
  std::function<void(pid_t)> whileRunning;
};

RunResult runDolmer(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                    const RunOptions& options);

// Runs the built dolmer-pack, dolmer-list or dolmer-cut the same way.
RunResult runPackBinary(const std::filesystem::path& folder,
                        const std::vector<std::string>& arguments, RunOptions options);
RunResult runListBinary(const std::filesystem::path& folder,
                        const std::vector<std::string>& arguments, RunOptions options);
RunResult runCutBinary(const std::filesystem::path& folder,
                       const std::vector<std::string>& arguments, RunOptions options);

// Why a test cannot run a program as the user in the folder, or work there
// as them itself: not root, no switch to that user, or a folder they
// cannot reach by its path. Every folder on the way to the scratch folders
// must let them search it, which a private temporary folder ($TMPDIR) does
// not. Empty when the test can.
std::string cannotWorkAs(const UserIdentity& user, const std::filesystem::path& folder);

// Why RunOptions::protectedSymlinks cannot be had here (not root, no
// mount namespaces); empty when it can.
std::string protectedSymlinksCannotBeSet();

// Whether the program has ended, for work done while it runs: the process
// is not reaped.
bool hasExited(pid_t child);

// Where a file in folder leads that the program holds open for writing
// with bytes written into it, unnamed files included (they show there under
// a name of their own): what it is writing now. Empty when it holds none.
// Linux only: read from /proc.
std::optional<std::filesystem::path> fileWrittenIn(pid_t child,
                                                   const std::filesystem::path& folder);

// Stops the program, as a ^Z would, once writing() holds, and leaves it
// stopped; false when it ended first, or writing() no longer held by the
// time the stop took hold (the program then goes on). Gives up after 60 s.
bool stopWhile(pid_t child, const std::function<bool()>& writing);

// A whileRunning for a program that must not wait: where it has not ended
// after 30 s, it is killed and waited is set, so that the test fails and
// goes on.
std::function<void(pid_t)> killedIfItWaits(bool& waited);

}  // namespace dolmer::testing
