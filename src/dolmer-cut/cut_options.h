// dolmer-cut's command line: its options, read by the GNU conventions.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/offset_table.h"
#include "core/piece_places.h"

namespace dolmer {

struct CutCommandLine {
  enum class Action { kCut, kShowHelp, kShowVersion };
  // What is said of each container on standard output.
  enum class Saying {
    kNothing,  // silent on success
    kVerbose,  // -v: one line a container, its pieces and bytes
    kReport,   // --report: dolmer's report lines, exactly
    kJson,     // --json: one JSON line a container
  };
  enum class Progress { kOnTerminal, kAlways, kNever };
  // What happens to a piece file that exists.
  enum class Existing {
    kReplace,  // replaced by a new file (the default)
    kRefuse,   // -k: the container is refused, nothing written
  };

  Action action = Action::kCut;
  PiecePlace place;  // -C DIR, -B
  // -p LIST: the chosen pieces, by index 1 to 12; all when not given.
  std::array<bool, kPieceCount> chosen{true, true, true, true, true, true,
                                       true, true, true, true, true, true};
  bool toStandardOutput = false;  // -O
  bool dryRun = false;            // -n
  Existing existing = Existing::kReplace;
  bool keepSame = false;  // --keep-same
  bool sync = false;      // --sync
  bool force = false;     // -f: replace piece files this user may not write
  Saying saying = Saying::kNothing;
  Progress progress = Progress::kOnTerminal;
  // --files-from=FILE ("-" for standard input), its names split at NULs
  // with -0, at line ends otherwise; read when the run starts.
  std::optional<std::string> filesFrom;
  bool nullSeparated = false;
  // The operands, in the order given; "-" and the empty text are names.
  std::vector<std::string> containers;
};

// Reads the arguments, element 0 being the program's own name. --help and
// --version act as soon as they are met. Raises CommandLineException, with
// the text to show, for an unknown or ambiguous option, a missing or wrong
// option argument ("-p 0", "-p 3-1"), options that do not go together
// ("-O" with "--report" or "--json", "-C" with "-B"), or no container at
// all and no --files-from.
CutCommandLine parseCutCommandLine(const std::vector<std::string>& arguments);

std::string cutUsageLine();
// The --help text, one element per line; it starts with the usage line.
std::vector<std::string> cutHelpLines();
// "dolmer-cut (dolmer) VERSION"
std::string cutVersionLine();

// The container names of a --files-from file's bytes: split at NULs when
// nullSeparated, at line ends otherwise (LF, or CR LF), a UTF-8 byte-order
// mark at the start dropped, empty entries skipped.
std::vector<std::string> namesFromList(std::string_view bytes, bool nullSeparated);

}  // namespace dolmer
