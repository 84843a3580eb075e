// Descriptors the tests own, and errno as an exception. POSIX only.
#pragma once

#include <cerrno>
#include <system_error>

#include "platform/posix/unique_fd.h"

namespace dolmer::testing {

// A descriptor the test opens itself, owned as the platform owns its own.
using dolmer::UniqueFd;

// errno as an exception, for the set-up of a test.
[[noreturn]] inline void throwSystemError(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace dolmer::testing
