// Command lines by the GNU conventions, for the programs that take options:
// options may come anywhere until "--", short options may be joined
// ("-nq"), long ones shortened to any unambiguous prefix ("--dry"). Each
// program describes its options once, in a table of rows; the parsing, the
// usage line and the option lines of --help all come from that table.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dolmer {

// How one option is written and described.
struct OptionSpelling {
  // The short form, "-n"; '\0' when there is none.
  char letter = '\0';
  // The long forms, "--dry-run"; the first is the option's own name, empty
  // ones are unused.
  std::array<std::string_view, 3> longNames{};
  // What it does, for --help.
  std::string_view help;
  // --help and --version: the option acts as soon as it is met, whatever
  // follows, and is shown on the usage line's "or:" line.
  bool endsCommandLine = false;
};

// What an argument list holds, in the order given.
struct CommandLineReading {
  // The rows of the options met, by their index in the table.
  std::vector<std::size_t> optionsMet;
  // Everything else; "-" and the empty text are operands like any other.
  std::vector<std::string> operands;
};

// Reads arguments, element 0 being the program's own name, and stops after
// an option that ends the command line. An option no row spells raises
// CommandLineException "unrecognized option '--TEXT'" or "invalid option --
// 'x'"; a value given to an option, "option '--NAME' doesn't allow an
// argument"; a prefix of several rows' names, "option '--PREFIX' is
// ambiguous; possibilities: '--NAME1' '--NAME2'".
CommandLineReading readCommandLine(std::span<const OptionSpelling> options,
                                   const std::vector<std::string>& arguments);

// "Usage: PROGRAM [-n|--dry-run] [-q|--quiet] [--] OPERAND...", over the
// options that do not end the command line.
std::string usageLine(std::string_view program, std::span<const OptionSpelling> options,
                      std::string_view operand);
// "  or:  PROGRAM --help | --version", over the options that do.
std::string endingUsageLine(std::string_view program, std::span<const OptionSpelling> options);
// One line an option for --help, "  -n, --dry-run  TEXT", the texts aligned.
std::vector<std::string> optionHelpLines(std::span<const OptionSpelling> options);

// A row of a program's option table: how the option is written, and what it
// does to the program's settings.
template <typename Settings>
struct CommandOption {
  OptionSpelling spelling;
  void (*apply)(Settings&);
};

template <typename Settings, std::size_t Count>
std::array<OptionSpelling, Count> spellingsOf(
    const std::array<CommandOption<Settings>, Count>& table) {
  std::array<OptionSpelling, Count> spellings{};
  for (std::size_t row = 0; row < Count; ++row) spellings.at(row) = table.at(row).spelling;
  return spellings;
}

// Reads the arguments against the table and applies every option met to
// settings, in order; returns the operands. Raises as readCommandLine does.
template <typename Settings, std::size_t Count>
std::vector<std::string> applyCommandLine(const std::array<CommandOption<Settings>, Count>& table,
                                          const std::vector<std::string>& arguments,
                                          Settings& settings) {
  const std::array<OptionSpelling, Count> spellings = spellingsOf(table);
  CommandLineReading reading = readCommandLine(spellings, arguments);
  for (const std::size_t row : reading.optionsMet) table.at(row).apply(settings);
  return std::move(reading.operands);
}

}  // namespace dolmer
