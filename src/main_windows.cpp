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

// The arguments come as UTF-16 and are handed on as UTF-8.
int wmain(int argc, wchar_t** argv) {
  const std::vector<std::string> arguments = dolmer::argumentsFromUtf16(argc, argv);
  return dolmer::runProgram(arguments, dolmer::systemPlatform(), dolmer::systemConsole());
}
