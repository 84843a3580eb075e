// dolmer-pack's command line: its options, read by the GNU conventions.
#pragma once

#include <string>
#include <vector>

#include "core/piece_places.h"
#include "dolmer-pack/pack.h"

namespace dolmer {

struct PackCommandLine {
  enum class Action { kPack, kShowHelp, kShowVersion };

  Action action = Action::kPack;
  PackMode mode = PackMode::kWrite;
  bool quiet = false;
  // Where the pieces are taken from: -C DIR, -B, or dolmer's naming.
  PiecePlace place;
  // In the order given; "-" and the empty text are names like any other.
  std::vector<std::string> containers;
};

// Reads the arguments, element 0 being the program's own name. --help and
// --version act as soon as they are met, whatever follows. Raises
// CommandLineException, with the text to show, for an unknown or ambiguous
// option, an option given a value, -C with -B or with an empty folder name,
// or no container at all.
PackCommandLine parsePackCommandLine(const std::vector<std::string>& arguments);

// "Usage: dolmer-pack [-n|--dry-run] [-q|--quiet] [-C DIR|--directory=DIR]
// [-B|--beside] [--] CONTAINER..."
std::string packUsageLine();
// The --help text, one element per line; it starts with the usage line.
std::vector<std::string> packHelpLines();
// "dolmer-pack (dolmer) VERSION"
std::string packVersionLine();

}  // namespace dolmer
