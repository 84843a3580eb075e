// How every call of the seam fails: one value, raised as an exception, that
// says what kind of failure it was, which of two files it concerns where a
// call touches two, and the system's own error number. The text is worded
// only when a program prints it, so that raising a failure needs no memory:
// a program that is refused memory says the same lines as one that is not.
//
// The programs turn a SystemFailure into their own failure kinds (a
// FileException "NAME: text", an OpenException, a WriteException) where
// they make the call, deciding by its kind and side whose fault it is.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "core/failures.h"

namespace dolmer {

// What went wrong, as the programs tell failures apart.
enum class FailureKind : std::uint8_t {
  kMissing,     // nothing at the name, or a folder on the way is missing
  kNotRegular,  // a folder, a FIFO, a socket or a device where a file was needed
  kTooLarge,    // larger than the system or the container format takes
  kNoSpace,     // the disk or the user's quota is full
  kInUse,       // another program holds the file open or locked
  kRefused,     // permission denied, a read-only file system, a rule of the program's
  kBadName,     // a name the system cannot take
  kOther,
};

// Which file a call that touches two of them failed on.
enum class FailureSide : std::uint8_t {
  kTarget,  // the file the call works on: the one opened, created, written
  kSource,  // the file it reads from, in a copy
};

// How the error numbers of one source of failures become text. Each is a
// static object, so a failure points at its wording without owning it.
class FailureWording {
 public:
  // The text for code, in the user's language where the system has one.
  [[nodiscard]] virtual std::string text(std::int64_t code) const = 0;

 protected:
  FailureWording() = default;
  FailureWording(const FailureWording&) = default;
  FailureWording& operator=(const FailureWording&) = default;
  ~FailureWording() = default;
};

class SystemFailure final : public std::exception {
 public:
  SystemFailure(FailureKind kind, std::int64_t code, const FailureWording& wording,
                FailureSide side = FailureSide::kTarget) noexcept
      : kind_(kind), side_(side), code_(code), wording_(&wording) {}
  // A failure about something the caller did not name and cannot know: an
  // extended attribute of the file, by its name. Only these few hold memory.
  SystemFailure(FailureKind kind, std::int64_t code, const FailureWording& wording,
                std::string subject)
      : kind_(kind),
        side_(FailureSide::kTarget),
        code_(code),
        wording_(&wording),
        subject_(std::move(subject)) {}

  // A failure about no file at all: a name that cannot even be handed to
  // the system. Its text is the whole message, with no name in front.
  struct AboutNoFile {};
  SystemFailure(AboutNoFile /*tag*/, FailureKind kind, std::int64_t code,
                const FailureWording& wording) noexcept
      : SystemFailure(kind, code, wording) {
    aboutNoFile_ = true;
  }

  [[nodiscard]] FailureKind kind() const noexcept { return kind_; }
  [[nodiscard]] FailureSide side() const noexcept { return side_; }
  [[nodiscard]] std::int64_t code() const noexcept { return code_; }
  // The same failure, said of the other file of a copy.
  [[nodiscard]] SystemFailure onSide(FailureSide side) const {
    SystemFailure moved = *this;
    moved.side_ = side;
    return moved;
  }

  // What the failure is about where it is not the file of the call; empty
  // otherwise, and the caller names the file.
  [[nodiscard]] const std::string& subject() const noexcept { return subject_; }
  // Whether the failure is about no file, and names none (AboutNoFile).
  [[nodiscard]] bool aboutNoFile() const noexcept { return aboutNoFile_; }

  // Whether this is the same failure as other: the same number of the
  // same source of failures, whatever the side or the subject.
  [[nodiscard]] bool sameAs(const SystemFailure& other) const noexcept {
    return code_ == other.code_ && wording_ == other.wording_;
  }

  // The system's text for the failure, worded now.
  [[nodiscard]] std::string text() const { return wording_->text(code_); }

  [[nodiscard]] const char* what() const noexcept override { return "system failure"; }

 private:
  FailureKind kind_;
  FailureSide side_;
  std::int64_t code_;
  const FailureWording* wording_;
  std::string subject_;
  bool aboutNoFile_ = false;
};

// Failures by the programs' own rules rather than the system's, worded by
// the programs the same on every platform.
enum class OwnReason : std::int64_t {
  kNotRegular,         // "not a regular file"
  kShrank,             // "file shrank while being read"
  kReplacedMeanwhile,  // "it was replaced while being packed"
  kCreatedMeanwhile,   // "it was created while being packed"
  kEmptyName,          // "an empty name names no file"
  kContainerItself,    // "the container itself": a piece name that leads to it
  kNotAStream,         // "not a regular file, a pipe or a character device"
};
[[nodiscard]] SystemFailure ownFailure(OwnReason reason) noexcept;
// Root does not follow a symbolic link of another user's: "a link owned by
// another user (OWNER) is not followed".
[[nodiscard]] SystemFailure foreignLinkFailure(std::uint64_t owner) noexcept;

// The FileException "NAME: text" a program raises for a failure of a call
// about the file it calls name: the failure's subject in place of name
// where it has one, and the text alone for a failure about no file.
[[nodiscard]] FileException fileFailure(const std::string& name, const SystemFailure& failure);

// Runs call, a call of the seam about the file the caller calls name, and
// returns what it returns; a SystemFailure it raises is raised again as the
// FileException of fileFailure(name, failure).
template <typename Call>
decltype(auto) aboutFile(const std::string& name, Call&& call) {
  try {
    return std::forward<Call>(call)();
  } catch (const SystemFailure& failure) {
    throw fileFailure(name, failure);
  }
}

}  // namespace dolmer
