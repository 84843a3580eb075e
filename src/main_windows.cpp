#include "driver.h"
#include "platform.h"
#include "platform_windows.h"

// The arguments come as UTF-16; the driver takes them as UTF-8.
int wmain(int argc, wchar_t** argv) {
  return dolmer::runProgram(dolmer::WideArguments(argc, argv), dolmer::systemPlatform(),
                            dolmer::systemConsole());
}
