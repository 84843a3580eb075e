// How the fuzzers' contract checkers stop: a breach says what broke on
// standard error and traps, which libFuzzer reports as a crash with the
// input that caused it.
#pragma once

#include <iostream>

namespace dolmer::fuzzing {

[[noreturn]] inline void breach(const char* what) {
  std::cerr << "contract breach: " << what << std::endl;
  __builtin_trap();
}

inline void require(bool holds, const char* what) {
  if (!holds) breach(what);
}

}  // namespace dolmer::fuzzing
