#include "core/platform.h"
#include "core/program_frame.h"
#include "platform/windows/wide_arguments.h"

// The arguments come as UTF-16; the program takes them as UTF-8.
int wmain(int argc, wchar_t** argv) {
  const dolmer::WideArguments arguments(argc, argv);
  return dolmer::runThisProgram(arguments, dolmer::systemPlatform(), dolmer::systemConsole());
}
