// The message of the failure a piece of code raises, so a table of cases can
// compare it with the text the failure boundary would print.
#pragma once

#include <optional>
#include <string>

#include "core/system_failure.h"

namespace dolmer::testing {

// The message of the Failure that `action` raises, or "" when it raises none.
// Every failure these tests expect has a non-empty message.
template <typename Failure, typename Action>
std::string messageOf(Action action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure.message();
  }
  return "";
}

// The SystemFailure that `action` raises, or nothing when it raises none.
template <typename Action>
std::optional<SystemFailure> systemFailureOf(Action action) {
  try {
    action();
  } catch (const SystemFailure& failure) {
    return failure;
  }
  return std::nullopt;
}

}  // namespace dolmer::testing
