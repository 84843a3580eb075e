#include <string>
#include <vector>

#include "pack_driver.h"
#include "platform.h"
#include "platform_windows.h"

#ifdef __MINGW32__
// Container names are taken literally: the MinGW runtime must not expand
// wildcard characters in them.
extern "C" {
// The name is the runtime's own.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int _dowildcard = 0;
}
#endif

// The arguments come as UTF-16 and are handed on as UTF-8.
int wmain(int argc, wchar_t** argv) {
  const std::vector<std::string> arguments = dolmer::argumentsFromUtf16(argc, argv);
  return dolmer::runPackProgram(arguments, dolmer::systemPlatform(), dolmer::systemConsole());
}
