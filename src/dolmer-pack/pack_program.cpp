#include "dolmer-pack/pack_program.h"

#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/failures.h"
#include "dolmer-pack/pack.h"
#include "dolmer-pack/pack_options.h"

namespace dolmer {
namespace {

constexpr std::string_view kPrefix = "dolmer-pack: ";
constexpr std::string_view kMemoryExhausted = "memory exhausted";
constexpr int kPacked = 0;
constexpr int kSomeFailed = 1;
constexpr int kWrongCommandLine = 2;

int reportWrongCommandLine(Console& console, const std::string& what) {
  printErrorLine(console, kPrefix, what);
  console.writeErrorLine(packUsageLine(), "");
  console.writeErrorLine("Try 'dolmer-pack --help' for more information.", "");
  return kWrongCommandLine;
}

void packOne(Platform& platform, Console& console, const PackCommandLine& commandLine,
             const std::string& container) {
  const std::vector<std::string> report = packContainer(platform, container, commandLine.mode);
  if (!commandLine.quiet) {
    for (const std::string& line : report) printLine(console, line);
  }
}

int packAll(const PackCommandLine& commandLine, Platform& platform, Console& console) {
  int status = kPacked;
  for (const std::string& container : commandLine.containers) {
    const auto turn = [&] { packOne(platform, console, commandLine, container); };
    if (auto message = failureOfTurn(turn, kMemoryExhausted)) {
      printErrorLine(console, kPrefix, container + ": " + *message);
      status = kSomeFailed;
    }
  }
  return status;
}

int runCommandLine(const std::vector<std::string>& arguments, Platform& platform,
                   Console& console) {
  PackCommandLine commandLine;
  try {
    commandLine = parsePackCommandLine(arguments);
  } catch (const CommandLineException& wrong) {
    return reportWrongCommandLine(console, wrong.message());
  }
  switch (commandLine.action) {
    case PackCommandLine::Action::kShowHelp:
      for (const std::string& line : packHelpLines()) printLine(console, line);
      return kPacked;
    case PackCommandLine::Action::kShowVersion:
      printLine(console, packVersionLine());
      return kPacked;
    case PackCommandLine::Action::kPack:
      break;
  }
  return packAll(commandLine, platform, console);
}

}  // namespace

int runPackProgram(const ArgumentSource& arguments, Platform& platform, Console& console) {
  int status = kSomeFailed;
  try {
    status = runCommandLine(arguments.take(), platform, console);
  } catch (const std::bad_alloc&) {
    printErrorLine(console, kPrefix, kMemoryExhausted);
  }
  console.flush();
  return status;
}

}  // namespace dolmer
