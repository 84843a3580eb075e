#include "core/platform.h"
#include "core/program_frame.h"

int main(int argc, char** argv) {
  const dolmer::MainArguments arguments(argc, argv);
  return dolmer::runThisProgram(arguments, dolmer::systemPlatform(), dolmer::systemConsole());
}
