// dolmer-list's command line: its options, read by the GNU conventions.
#pragma once

#include <string>
#include <vector>

#include "core/piece_places.h"

namespace dolmer {

struct ListCommandLine {
  enum class Action { kList, kShowHelp, kShowVersion };

  Action action = Action::kList;
  // Compare each piece file with the bytes dolmer would write into it.
  bool compare = false;
  // One JSON object a container, one a line, in place of the tables.
  bool json = false;
  // Nothing on standard output: the exit status alone tells. Errors are
  // still said on standard error.
  bool quiet = false;
  // Where the piece files are looked for: -C DIR, -B, or dolmer's naming.
  PiecePlace place;
  // In the order given; "-" and the empty text are names like any other.
  std::vector<std::string> containers;
};

// Reads the arguments, element 0 being the program's own name. --help and
// --version act as soon as they are met, whatever follows. Raises
// CommandLineException, with the text to show, for an unknown or ambiguous
// option, an option given a value, -C with -B or with an empty folder name,
// or no container at all.
ListCommandLine parseListCommandLine(const std::vector<std::string>& arguments);

// "Usage: dolmer-list [-d|--diff|--compare] [--json] [-q|--quiet]
// [-s|--silent] [-C DIR|--directory=DIR] [-B|--beside] [--] CONTAINER..."
std::string listUsageLine();
// The --help text, one element per line; it starts with the usage line.
std::vector<std::string> listHelpLines();
// "dolmer-list (dolmer) VERSION"
std::string listVersionLine();

}  // namespace dolmer
