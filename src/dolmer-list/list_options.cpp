#include "dolmer-list/list_options.h"

#include <array>
#include <string_view>

#include "core/command_line.h"
#include "core/failures.h"
#include "core/version.h"

namespace dolmer {
namespace {

constexpr std::string_view kProgramName = "dolmer-list";

void setCompare(ListCommandLine& commandLine) { commandLine.compare = true; }
void setJson(ListCommandLine& commandLine) { commandLine.json = true; }
void setQuiet(ListCommandLine& commandLine) { commandLine.quiet = true; }
void setDirectory(ListCommandLine& commandLine, std::string_view folder) {
  placeInFolder(commandLine.place, folder);
}
void setBeside(ListCommandLine& commandLine) { placeBeside(commandLine.place); }
void setHelp(ListCommandLine& commandLine) {
  commandLine.action = ListCommandLine::Action::kShowHelp;
}
void setVersion(ListCommandLine& commandLine) {
  commandLine.action = ListCommandLine::Action::kShowVersion;
}

constexpr std::array<CommandOption<ListCommandLine>, 8> kOptions = {{
    {{'d', {"diff", "compare"}, "compare each piece file with the bytes dolmer would write"},
     setCompare},
    {{'\0', {"json"}, "print one JSON object a container, one a line"}, setJson},
    {{'q', {"quiet"}, "print nothing on standard output; the exit status tells"}, setQuiet},
    {{'s', {"silent"}, "the same as --quiet"}, setQuiet},
    {{'C',
      {"directory"},
      "look for the pieces in DIR, as dolmer-cut -C DIR names them",
      false,
      "DIR"},
     setDirectory},
    {{'B', {"beside"}, "look for the pieces beside the CONTAINER, as dolmer-cut -B names them"},
     setBeside},
    {{'\0', {"help"}, "show this help and exit", true}, setHelp},
    {{'\0', {"version"}, "show the version and exit", true}, setVersion},
}};

}  // namespace

ListCommandLine parseListCommandLine(const std::vector<std::string>& arguments) {
  ListCommandLine commandLine;
  commandLine.containers = applyCommandLine(kOptions, arguments, commandLine);
  if (commandLine.action == ListCommandLine::Action::kList && commandLine.containers.empty()) {
    throw CommandLineException("missing container operand");
  }
  return commandLine;
}

std::string listUsageLine() { return usageLine(kProgramName, spellingsOf(kOptions), "CONTAINER"); }

std::vector<std::string> listHelpLines() {
  std::vector<std::string> lines = {
      listUsageLine(),
      endingUsageLine(kProgramName, spellingsOf(kOptions)),
      "Shows what dolmer would do with each CONTAINER: its size, the twelve pieces",
      "with their piece files BASE01.m to BASE12.m, and whether dolmer writes,",
      "refuses, cannot open or never reaches each one. Reads the size and the",
      "48-byte offset table, looks at each piece name as dolmer would open it,",
      "and writes nothing. With -C DIR or --beside the piece files are those of",
      "dolmer-cut: BASE is the CONTAINER's file name (its last part) in front of",
      "its first '.', in DIR or in the CONTAINER's own folder.",
      ""};
  for (std::string& line : optionHelpLines(spellingsOf(kOptions))) lines.push_back(std::move(line));
  for (const char* line :
       {"", "With --compare the whole CONTAINER and its piece files are read, in",
        "blocks; run it before dolmer-pack to find pieces left from another cut.", "",
        "Exit status: 0 when every CONTAINER could be read and dolmer could open",
        "each of its piece files, 1 otherwise, 2 for a wrong command line.",
        "With --compare: 0 when every piece file is the same, 1 when any differs",
        "or is missing, 2 for trouble: a CONTAINER or a piece file that cannot",
        "be read, standard output that cannot be written, a wrong command line."}) {
    lines.emplace_back(line);
  }
  return lines;
}

std::string listVersionLine() {
  return std::string(kProgramName) + " (dolmer) " + std::string(kVersion);
}

}  // namespace dolmer
