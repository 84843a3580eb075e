#include <string>
#include <vector>

#include "pack_driver.h"
#include "platform.h"
#include "platform_windows.h"

// The arguments come as UTF-16 and are handed on as UTF-8.
int wmain(int argc, wchar_t** argv) {
  const std::vector<std::string> arguments = dolmer::argumentsFromUtf16(argc, argv);
  return dolmer::runPackProgram(arguments, dolmer::systemPlatform(), dolmer::systemConsole());
}
