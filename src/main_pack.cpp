#include "driver.h"
#include "pack_driver.h"
#include "platform.h"

int main(int argc, char** argv) {
  const dolmer::MainArguments arguments(argc, argv);
  return dolmer::runPackProgram(arguments, dolmer::systemPlatform(), dolmer::systemConsole());
}
