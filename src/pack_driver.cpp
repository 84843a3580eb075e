#include "pack_driver.h"

#include <new>
#include <optional>
#include <string_view>

#include "failures.h"
#include "pack.h"
#include "pack_command_line.h"

namespace dolmer {
namespace {

constexpr std::string_view kPrefix = "dolmer-pack: ";
constexpr std::string_view kMemoryExhausted = "memory exhausted";
constexpr int kPacked = 0;
constexpr int kSomeFailed = 1;
constexpr int kWrongCommandLine = 2;

// Standard output goes first, so that with both streams on one file the
// lines keep their order.
void printError(Console& console, std::string_view text) {
  console.flush();
  console.writeErrorLine(kPrefix, text);
}

int reportWrongCommandLine(Console& console, const std::string& what) {
  printError(console, what);
  console.writeErrorLine(packUsageLine(), "");
  console.writeErrorLine("Try 'dolmer-pack --help' for more information.", "");
  return kWrongCommandLine;
}

// The failure boundary of one container: the message of the failure that
// ended its turn, if any.
std::optional<std::string> failureOfContainer(Platform& platform, Console& console,
                                              const PackCommandLine& commandLine,
                                              const std::string& container) {
  try {
    const std::vector<std::string> report = packContainer(platform, container, commandLine.mode);
    if (!commandLine.quiet) {
      for (const std::string& line : report) printLine(console, line);
    }
  } catch (const Exception& failure) {
    return failure.message();
  } catch (const std::bad_alloc&) {
    return std::string(kMemoryExhausted);
  }
  return std::nullopt;
}

int packAll(const PackCommandLine& commandLine, Platform& platform, Console& console) {
  int status = kPacked;
  for (const std::string& container : commandLine.containers) {
    if (auto message = failureOfContainer(platform, console, commandLine, container)) {
      printError(console, container + ": " + *message);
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
    printError(console, kMemoryExhausted);
  }
  console.flush();
  return status;
}

int runPackProgram(const std::vector<std::string>& arguments, Platform& platform,
                   Console& console) {
  return runPackProgram(ListedArguments(arguments), platform, console);
}

}  // namespace dolmer
