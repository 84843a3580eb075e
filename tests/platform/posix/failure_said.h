// What a failure of the POSIX platform says, as a value a table of cases
// can compare with what it expects: its kind, its text as it is worded when
// printed, what it is about where the caller cannot name it, and which file
// of a copy it is of. Header only.
#pragma once

#include <cstring>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>

#include "core/system_failure.h"

namespace dolmer::testing {

struct FailureSaid {
  FailureKind kind = FailureKind::kOther;
  std::string text;
  std::string subject;
  FailureSide side = FailureSide::kTarget;
  friend bool operator==(const FailureSaid&, const FailureSaid&) = default;
};

// A failure of the kind given that says text, about subject where it is
// about something the caller did not name.
inline FailureSaid said(FailureKind kind, std::string text, std::string subject = {}) {
  FailureSaid failure;
  failure.kind = kind;
  failure.text = std::move(text);
  failure.subject = std::move(subject);
  return failure;
}

// The failure of the system's error number code, of the kind given.
inline FailureSaid systemSaid(FailureKind kind, int code) {
  return said(kind, std::strerror(code));
}

// What failure says.
inline FailureSaid saidBy(const SystemFailure& failure) {
  return {failure.kind(), failure.text(), failure.subject(), failure.side()};
}

// What the SystemFailure that action raises says; nothing where it raises
// none.
template <typename Action>
std::optional<FailureSaid> failureOf(Action action) {
  try {
    action();
  } catch (const SystemFailure& failure) {
    return saidBy(failure);
  }
  return std::nullopt;
}

inline const char* kindName(FailureKind kind) {
  switch (kind) {
    case FailureKind::kMissing:
      return "missing";
    case FailureKind::kNotRegular:
      return "not regular";
    case FailureKind::kTooLarge:
      return "too large";
    case FailureKind::kNoSpace:
      return "no space";
    case FailureKind::kInUse:
      return "in use";
    case FailureKind::kRefused:
      return "refused";
    case FailureKind::kBadName:
      return "bad name";
    case FailureKind::kOther:
      return "other";
  }
  return "?";
}

inline std::ostream& operator<<(std::ostream& out, const FailureSaid& said) {
  out << kindName(said.kind) << " '" << said.text << "'";
  if (!said.subject.empty()) out << " about '" << said.subject << "'";
  return out << (said.side == FailureSide::kSource ? " of the source" : "");
}

// For a child's findings: what was said, where it was not what was expected.
inline std::string describe(const std::optional<FailureSaid>& said) {
  if (!said) return "no failure";
  std::ostringstream text;
  text << *said;
  return text.str();
}

}  // namespace dolmer::testing
