#include "dolmer-pack/pack_options.h"

#include <array>
#include <string_view>

#include "core/command_line.h"
#include "core/failures.h"
#include "core/version.h"

namespace dolmer {
namespace {

constexpr std::string_view kProgramName = "dolmer-pack";

void setDryRun(PackCommandLine& commandLine) { commandLine.mode = PackMode::kDryRun; }
void setQuiet(PackCommandLine& commandLine) { commandLine.quiet = true; }
void setDirectory(PackCommandLine& commandLine, std::string_view folder) {
  placeInFolder(commandLine.place, folder);
}
void setBeside(PackCommandLine& commandLine) { placeBeside(commandLine.place); }
void setHelp(PackCommandLine& commandLine) {
  commandLine.action = PackCommandLine::Action::kShowHelp;
}
void setVersion(PackCommandLine& commandLine) {
  commandLine.action = PackCommandLine::Action::kShowVersion;
}

constexpr std::array<CommandOption<PackCommandLine>, 6> kOptions = {{
    {{'n', {"dry-run"}, "read and check the pieces and print the report; write nothing"},
     setDryRun},
    {{'q', {"quiet"}, "print nothing on success"}, setQuiet},
    {{'C',
      {"directory"},
      "take the pieces from DIR, as dolmer-cut -C DIR names them",
      false,
      "DIR"},
     setDirectory},
    {{'B', {"beside"}, "take the pieces from beside the CONTAINER, as dolmer-cut -B names them"},
     setBeside},
    {{'\0', {"help"}, "show this help and exit", true}, setHelp},
    {{'\0', {"version"}, "show the version and exit", true}, setVersion},
}};

}  // namespace

PackCommandLine parsePackCommandLine(const std::vector<std::string>& arguments) {
  PackCommandLine commandLine;
  commandLine.containers = applyCommandLine(kOptions, arguments, commandLine);
  if (commandLine.action == PackCommandLine::Action::kPack && commandLine.containers.empty()) {
    throw CommandLineException("missing container operand");
  }
  return commandLine;
}

std::string packUsageLine() { return usageLine(kProgramName, spellingsOf(kOptions), "CONTAINER"); }

std::vector<std::string> packHelpLines() {
  std::vector<std::string> lines = {
      packUsageLine(),
      endingUsageLine(kProgramName, spellingsOf(kOptions)),
      "Packs the piece files BASE01.m to BASE12.m back into each CONTAINER, the",
      "inverse of dolmer. BASE is the CONTAINER name in front of its first '.'.",
      "With -C DIR or --beside, BASE is the CONTAINER's file name (its last part)",
      "in front of its first '.', in DIR or in the CONTAINER's own folder.",
      ""};
  for (std::string& line : optionHelpLines(spellingsOf(kOptions))) lines.push_back(std::move(line));
  for (const char* line :
       {"", "Each CONTAINER is replaced in one step once all of it is on stable storage;",
        "a link is followed and stays a link. The report lines are the ones dolmer",
        "prints when it extracts the container.", "",
        "Exit status: 0 when every CONTAINER was packed, 1 when any failed, 2 for a",
        "wrong command line."}) {
    lines.emplace_back(line);
  }
  return lines;
}

std::string packVersionLine() {
  return std::string(kProgramName) + " (dolmer) " + std::string(kVersion);
}

}  // namespace dolmer
