// A user held to file permissions, for runs that must see a refusal. Root
// passes every permission check, so run as root the program runs as
// nobody; otherwise as the test's own user, when it is held to them.
// Linux only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "binary_runner_posix.h"

namespace dolmer::testing {

struct RestrictedUser {
  // The user to switch to; empty: the test's own.
  std::optional<UserIdentity> identity;
  // Why there is none on this machine; empty when there is one.
  std::string unavailable;
};

RestrictedUser restrictedUser();

// Takes the write permission away from everyone.
void makeReadOnly(const std::filesystem::path& path);

}  // namespace dolmer::testing
