#include "core/system_failure.h"

namespace dolmer {
namespace {

class OwnWording final : public FailureWording {
 public:
  [[nodiscard]] std::string text(std::int64_t code) const override {
    switch (static_cast<OwnReason>(code)) {
      case OwnReason::kNotRegular:
        return kNotRegularFileText;
      case OwnReason::kShrank:
        return "file shrank while being read";
      case OwnReason::kReplacedMeanwhile:
        return "it was replaced while being packed";
      case OwnReason::kCreatedMeanwhile:
        return "it was created while being packed";
      case OwnReason::kEmptyName:
        return "an empty name names no file";
      case OwnReason::kContainerItself:
        return "the container itself";
      case OwnReason::kNotAStream:
        return "not a regular file, a pipe or a character device";
    }
    return "unknown failure";
  }
};

class ForeignLinkWording final : public FailureWording {
 public:
  [[nodiscard]] std::string text(std::int64_t owner) const override {
    return "a link owned by another user (" + std::to_string(owner) + ") is not followed";
  }
};

constexpr FailureKind kindOf(OwnReason reason) {
  switch (reason) {
    case OwnReason::kNotRegular:
    case OwnReason::kNotAStream:
      return FailureKind::kNotRegular;
    case OwnReason::kEmptyName:
      return FailureKind::kBadName;
    case OwnReason::kReplacedMeanwhile:
    case OwnReason::kCreatedMeanwhile:
      return FailureKind::kInUse;
    case OwnReason::kContainerItself:
      return FailureKind::kRefused;
    case OwnReason::kShrank:
      break;
  }
  return FailureKind::kOther;
}

const OwnWording kOwnWording;
const ForeignLinkWording kForeignLinkWording;

}  // namespace

SystemFailure ownFailure(OwnReason reason) noexcept {
  return {kindOf(reason), static_cast<std::int64_t>(reason), kOwnWording};
}

SystemFailure foreignLinkFailure(std::uint64_t owner) noexcept {
  return {FailureKind::kRefused, static_cast<std::int64_t>(owner), kForeignLinkWording};
}

FileException fileFailure(const std::string& name, const SystemFailure& failure) {
  if (failure.aboutNoFile()) return FileException::withMessage(failure.text());
  return {failure.subject().empty() ? name : failure.subject(), failure.text()};
}

}  // namespace dolmer
