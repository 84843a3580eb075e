#include "user_switch.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "scratch_folder.h"
#include "unique_fd.h"

namespace dolmer::testing {

namespace {

constexpr UserIdentity kNobody{65534, 65534};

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

// False for a user that is not root and yet writes to read-only files, as
// one with CAP_DAC_OVERRIDE does.
bool heldToPermissions() {
  const ScratchFolder probe("permissions");
  probe.put("read-only", "");
  makeReadOnly(probe / "read-only");
  const UniqueFd file(::open((probe / "read-only").c_str(), O_WRONLY | O_CLOEXEC));
  return file.get() < 0;
}

}  // namespace

RestrictedUser restrictedUser() {
  if (::geteuid() != 0) {
    if (!heldToPermissions()) return {std::nullopt, "this user is not held to permissions"};
    return {};
  }
  if (!canBecome(kNobody)) {
    return {kNobody, "cannot switch to user " + std::to_string(kNobody.uid) +
                         ": needs CAP_SETUID and CAP_SETGID"};
  }
  return {kNobody, ""};
}

void makeReadOnly(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

}  // namespace dolmer::testing
