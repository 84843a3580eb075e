#include <string>
#include <vector>

#include "driver.h"
#include "platform.h"
#include "platform_windows.h"

#ifdef __MINGW32__
// Arguments are file names taken literally: the MinGW runtime must not expand
// wildcard characters in them, whatever its build does by default.
extern "C" {
// The name is the runtime's own.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int _dowildcard = 0;
}
#endif

namespace {

// The arguments come as UTF-16 and are handed on as UTF-8, converted when
// the driver takes them, inside its last-resort handler.
class WideArguments final : public dolmer::ArgumentSource {
 public:
  WideArguments(int count, const wchar_t* const* values) : count_(count), values_(values) {}
  [[nodiscard]] std::vector<std::string> take() const override {
    return dolmer::argumentsFromUtf16(count_, values_);
  }

 private:
  int count_;
  const wchar_t* const* values_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  return dolmer::runProgram(WideArguments(argc, argv), dolmer::systemPlatform(),
                            dolmer::systemConsole());
}
