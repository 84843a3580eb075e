#include "pack_command_line.h"

#include <array>
#include <string_view>

#include "failures.h"

namespace dolmer {
namespace {

struct LongOption {
  std::string_view name;
  void (*apply)(PackCommandLine&);
};

void setDryRun(PackCommandLine& commandLine) { commandLine.mode = PackMode::kDryRun; }
void setQuiet(PackCommandLine& commandLine) { commandLine.quiet = true; }
void setHelp(PackCommandLine& commandLine) {
  commandLine.action = PackCommandLine::Action::kShowHelp;
}
void setVersion(PackCommandLine& commandLine) {
  commandLine.action = PackCommandLine::Action::kShowVersion;
}

// No two names share a first letter, so every prefix names one option.
constexpr std::array<LongOption, 4> kLongOptions = {
    {{"dry-run", setDryRun}, {"quiet", setQuiet}, {"help", setHelp}, {"version", setVersion}}};

bool endsOptions(const PackCommandLine& commandLine) {
  return commandLine.action != PackCommandLine::Action::kPack;
}

// text is what follows "--".
void applyLongOption(PackCommandLine& commandLine, std::string_view text) {
  const std::string_view name = text.substr(0, text.find('='));
  for (const LongOption& option : kLongOptions) {
    if (name.empty() || !option.name.starts_with(name)) continue;
    if (name.size() != text.size()) {
      throw CommandLineException("option '--" + std::string(option.name) +
                                 "' doesn't allow an argument");
    }
    option.apply(commandLine);
    return;
  }
  throw CommandLineException("unrecognized option '--" + std::string(text) + "'");
}

// letters is what follows "-".
void applyShortOptions(PackCommandLine& commandLine, std::string_view letters) {
  for (const char letter : letters) {
    if (letter == 'n') {
      setDryRun(commandLine);
    } else if (letter == 'q') {
      setQuiet(commandLine);
    } else {
      throw CommandLineException(std::string("invalid option -- '") + letter + "'");
    }
  }
}

}  // namespace

PackCommandLine parsePackCommandLine(const std::vector<std::string>& arguments) {
  PackCommandLine commandLine;
  bool optionsEnded = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (optionsEnded || argument.size() < 2 || argument.front() != '-') {
      commandLine.containers.emplace_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument.starts_with("--")) {
      applyLongOption(commandLine, argument.substr(2));
    } else {
      applyShortOptions(commandLine, argument.substr(1));
    }
    if (endsOptions(commandLine)) return commandLine;
  }
  if (commandLine.containers.empty()) throw CommandLineException("missing container operand");
  return commandLine;
}

std::string packUsageLine() {
  return "Usage: dolmer-pack [-n|--dry-run] [-q|--quiet] [--] CONTAINER...";
}

std::vector<std::string> packHelpLines() {
  return {packUsageLine(),
          "  or:  dolmer-pack --help | --version",
          "Packs the piece files BASE01.m to BASE12.m back into each CONTAINER, the",
          "inverse of dolmer. BASE is the CONTAINER name in front of its first '.'.",
          "",
          "  -n, --dry-run  read and check the pieces and print the report; write nothing",
          "  -q, --quiet    print nothing on success",
          "      --help     show this help and exit",
          "      --version  show the version and exit",
          "",
          "Each CONTAINER is replaced in one step once all of it is on stable storage;",
          "a link is followed and stays a link. The report lines are the ones dolmer",
          "prints when it extracts the container.",
          "",
          "Exit status: 0 when every CONTAINER was packed, 1 when any failed, 2 for a",
          "wrong command line."};
}

std::string packVersionLine() { return "dolmer-pack (dolmer) " DOLMER_VERSION; }

}  // namespace dolmer
