// The message of the failure a piece of code raises, so a table of cases can
// compare it with the text the failure boundary would print.
#pragma once

#include <string>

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

}  // namespace dolmer::testing
