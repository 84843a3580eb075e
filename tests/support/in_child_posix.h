// Part of an in-process test run in a child process of its own, for what
// the test process itself must not become: another user, or a process that
// sees no /proc. The child's findings come back as text. Header only.
// POSIX only.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>

#include "unique_fd.h"

namespace dolmer::testing {

// Switches the process to the user, for good; false when it may not.
inline bool becomeUser(uid_t uid, gid_t gid) {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 &&
         ::setresuid(uid, uid, uid) == 0;
}

// Runs body in a child and returns what it found: empty when all was as
// the test expects, otherwise what was not. An exception that leaves body,
// or a child that ends otherwise, is a finding too.
inline std::string inChild(const std::function<std::string()>& body) {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) throwSystemError("pipe2");
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  const pid_t child = ::fork();
  if (child < 0) throwSystemError("fork");
  if (child == 0) {
    readEnd.reset();
    std::string findings;
    try {
      findings = body();
    } catch (const std::exception& failure) {
      findings = std::string("exception: ") + failure.what();
    }
    for (std::size_t at = 0; at < findings.size();) {
      const ssize_t written = ::write(writeEnd.get(), findings.data() + at, findings.size() - at);
      if (written <= 0) break;
      at += static_cast<std::size_t>(written);
    }
    std::_Exit(0);
  }
  writeEnd.reset();
  std::string findings;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = ::read(readEnd.get(), buffer.data(), buffer.size());
    if (got > 0) {
      findings.append(buffer.data(), static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    findings += "the child ended with status " + std::to_string(status);
  }
  return findings;
}

}  // namespace dolmer::testing
