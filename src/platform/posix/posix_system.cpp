#include "platform/posix/posix_system.h"

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace dolmer {
namespace {

// strerror_r comes in two forms: XSI returns an int and fills the buffer,
// GNU returns the text, which may or may not be the buffer.
[[maybe_unused]] const char* errorTextOf(int /*xsiResult*/, const char* buffer) { return buffer; }
[[maybe_unused]] const char* errorTextOf(const char* gnuResult, const char* /*buffer*/) {
  return gnuResult;
}

// errno's numbers, worded as the system words them.
class ErrorNumberWording final : public FailureWording {
 public:
  [[nodiscard]] std::string text(std::int64_t code) const override {
    return systemErrorText(static_cast<int>(code));
  }
};

const ErrorNumberWording kErrorNumberWording;

}  // namespace

std::string systemErrorText(int code) {
  std::array<char, 256> buffer{};
  return errorTextOf(strerror_r(code, buffer.data(), buffer.size()), buffer.data());
}

SystemFailure systemFailure(int code) noexcept {
  return {failureKindOf(code), code, kErrorNumberWording};
}

void raiseSystemFailure(int code) { throw systemFailure(code); }

void raiseSystemFailureAbout(std::string subject, int code) {
  throw SystemFailure(failureKindOf(code), code, kErrorNumberWording, std::move(subject));
}

mode_t defaultFileMode() {
  const mode_t mask = ::umask(0);
  static_cast<void>(::umask(mask));
  return 0666 & ~mask;
}

FileIdentity fileIdentityOf(const struct stat& status) {
  return {.volume = static_cast<std::uint64_t>(status.st_dev),
          .file = {static_cast<std::uint64_t>(status.st_ino), 0}};
}

}  // namespace dolmer
