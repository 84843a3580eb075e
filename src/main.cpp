#include "driver.h"
#include "platform.h"

int main(int argc, char** argv) {
  const dolmer::MainArguments arguments(argc, argv);
  return dolmer::runProgram(arguments, dolmer::systemPlatform(), dolmer::systemConsole());
}
