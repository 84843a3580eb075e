#include <string>
#include <vector>

#include "driver.h"
#include "platform.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  return dolmer::runProgram(arguments, dolmer::systemPlatform(), dolmer::systemConsole());
}
