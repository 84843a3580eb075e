// What a call of the Windows platform raised, as the program that made the
// call words it: "NAME: text" for the name it passed, the failure's subject
// in its place where it has one, the text alone for a failure about no
// file; and the failure's kind and side, by which the programs decide
// whose fault it is. Windows only.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "core/system_failure.h"

namespace dolmer::windows_testing {

struct Raised {
  FailureKind kind = FailureKind::kOther;
  std::string message;
  FailureSide side = FailureSide::kTarget;
  bool operator==(const Raised&) const = default;
};

inline void PrintTo(const Raised& raised, std::ostream* out) {
  *out << "kind " << static_cast<int>(raised.kind) << " side " << static_cast<int>(raised.side)
       << " \"" << raised.message << "\"";
}

// The SystemFailure that action raises about the file it calls name;
// nothing when it raises none.
template <typename Action>
std::optional<Raised> raisedAbout(const std::string& name, Action action) {
  try {
    action();
  } catch (const SystemFailure& failure) {
    return Raised{failure.kind(), fileFailure(name, failure).message(), failure.side()};
  }
  return std::nullopt;
}

// The line of that failure alone, "" when there is none.
template <typename Action>
std::string messageAbout(const std::string& name, Action action) {
  const std::optional<Raised> raised = raisedAbout(name, action);
  return raised ? raised->message : std::string();
}

}  // namespace dolmer::windows_testing
