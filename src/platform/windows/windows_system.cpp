#include "platform/windows/windows_system.h"

#include <utility>

#include "platform/windows/system_text.h"

namespace dolmer {
namespace {

// The system's description of the code, in the user's language.
class WindowsWording final : public FailureWording {
 public:
  [[nodiscard]] std::string text(std::int64_t code) const override {
    return systemErrorText(static_cast<DWORD>(code));
  }
};

// One text, whatever the code: the platform's own rules, whose failures
// keep the system's code that stands nearest to them.
class FixedWording final : public FailureWording {
 public:
  explicit FixedWording(const char* text) noexcept : text_(text) {}
  [[nodiscard]] std::string text(std::int64_t /*code*/) const override { return text_; }

 private:
  const char* text_;
};

const WindowsWording kWindowsWording;
const FixedWording kNotUtf8Wording("4invalid UTF-8 sequence");
const FixedWording kStreamWording("a stream cannot be replaced");
const FixedWording kReadOnlyWording("read-only");
const FixedWording kInUseWording("in use by another program");
const FixedWording kNotEncryptedWording("the new file is not encrypted");
const FixedWording kLinkNotFollowedWording("a symbolic link or junction, not followed");

// Not named by every version of the headers.
constexpr DWORD kStoppedOnSymlink = 681;

}  // namespace

SystemFailure windowsFailure(DWORD code, FailureSide side) noexcept {
  return {windowsFailureKind(code), code, kWindowsWording, side};
}

SystemFailure windowsFailure(DWORD code, std::string subject) {
  return {windowsFailureKind(code), code, kWindowsWording, std::move(subject)};
}

void raiseLastError() {
  const DWORD code = ::GetLastError();
  throw windowsFailure(code);
}

void raiseLastError(const char* subject) {
  const DWORD code = ::GetLastError();
  throw windowsFailure(code, subject);
}

// The conversion refuses such a name with ERROR_NO_UNICODE_TRANSLATION.
SystemFailure notUtf8Failure() noexcept {
  return {SystemFailure::AboutNoFile{}, windowsFailureKind(ERROR_NO_UNICODE_TRANSLATION),
          ERROR_NO_UNICODE_TRANSLATION, kNotUtf8Wording};
}

SystemFailure streamFailure() noexcept {
  return {FailureKind::kRefused, ERROR_INVALID_NAME, kStreamWording};
}

// The system refuses the rename over a read-only file with access denied.
SystemFailure readOnlyFailure() noexcept {
  return {FailureKind::kRefused, ERROR_ACCESS_DENIED, kReadOnlyWording};
}

SystemFailure inUseFailure(DWORD code) noexcept {
  return {FailureKind::kInUse, code, kInUseWording};
}

SystemFailure linkNotFollowedFailure() noexcept {
  return {FailureKind::kOther, kStoppedOnSymlink, kLinkNotFollowedWording};
}

SystemFailure notEncryptedFailure() {
  return {FailureKind::kRefused, ERROR_ENCRYPTION_FAILED, kNotEncryptedWording, "encryption"};
}

DWORD attributesKeptFrom(DWORD existing) {
  if (existing == INVALID_FILE_ATTRIBUTES || (existing & kKeptAttributes) == 0) {
    return FILE_ATTRIBUTE_NORMAL;
  }
  return existing & kKeptAttributes;
}

}  // namespace dolmer
