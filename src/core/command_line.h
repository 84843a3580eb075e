// Command lines by the GNU conventions, for the programs that take options:
// options may come anywhere until "--", short options may be joined
// ("-nq"), long ones shortened to any unambiguous prefix ("--dry"). An
// option may take an argument: "-C DIR", "-CDIR", "-nC DIR", "-nCDIR",
// "--directory=DIR", "--directory DIR", "--dir=DIR". Each program describes
// its options once, in a table of rows; the parsing, the usage line and the
// option lines of --help all come from that table.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <stdexcept>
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
  // What the option's argument is called in --help and on the usage line,
  // "DIR"; empty for an option that takes no argument.
  std::string_view argument{};

  [[nodiscard]] constexpr bool takesArgument() const { return !argument.empty(); }
};

// An option met on the command line.
struct OptionMet {
  // Its row, by its index in the table.
  std::size_t row = 0;
  // Its argument exactly as given, which may be empty ("-C ''",
  // "--directory="); empty for an option that takes none.
  std::string argument;
};

// What an argument list holds, in the order given.
struct CommandLineReading {
  // The options met, in the order given.
  std::vector<OptionMet> optionsMet;
  // Everything else; "-" and the empty text are operands like any other.
  std::vector<std::string> operands;
};

// Reads arguments, element 0 being the program's own name, and stops after
// an option that ends the command line. An option that takes an argument
// takes the rest of its word ("-CDIR", "--directory=DIR") or, when that is
// empty, the next word whatever it is, even "--" or "-n". An option no row
// spells raises CommandLineException "unrecognized option '--TEXT'" or
// "invalid option -- 'x'"; a value given to an option that takes none,
// "option '--NAME' doesn't allow an argument"; an option whose argument is
// missing, "option requires an argument -- 'x'" or "option '--NAME'
// requires an argument"; a prefix of several rows' names, "option
// '--PREFIX' is ambiguous; possibilities: '--NAME1' '--NAME2'". NAME is
// always the whole name, however shortened it was given.
CommandLineReading readCommandLine(std::span<const OptionSpelling> options,
                                   const std::vector<std::string>& arguments);

// "Usage: PROGRAM [-n|--dry-run] [-C DIR|--directory=DIR] [--] OPERAND...",
// over the options that do not end the command line.
std::string usageLine(std::string_view program, std::span<const OptionSpelling> options,
                      std::string_view operand);
// "  or:  PROGRAM --help | --version", over the options that do.
std::string endingUsageLine(std::string_view program, std::span<const OptionSpelling> options);
// One line an option for --help, "  -n, --dry-run  TEXT" or
// "  -C, --directory=DIR  TEXT", the texts aligned.
std::vector<std::string> optionHelpLines(std::span<const OptionSpelling> options);

// A row of a program's option table: how the option is written, and what it
// does to the program's settings. An option that takes no argument is applied
// by a function of the settings alone, one that takes an argument by a
// function of the settings and the argument; a row whose function and
// spelling disagree raises std::logic_error, which makes a constexpr table
// fail to compile.
template <typename Settings>
class CommandOption {
 public:
  using Plain = void (*)(Settings&);
  using WithArgument = void (*)(Settings&, std::string_view);

  constexpr CommandOption(const OptionSpelling& written, Plain plain)
      : spelling(written), plain_(plain) {
    if (written.takesArgument())
      throw std::logic_error("the row names an argument that its function does not take");
  }
  constexpr CommandOption(const OptionSpelling& written, WithArgument withArgument)
      : spelling(written), withArgument_(withArgument) {
    if (!written.takesArgument())
      throw std::logic_error("the row names no argument for its function to take");
  }

  // argument is ignored by an option that takes none.
  void apply(Settings& settings, std::string_view argument) const {
    if (withArgument_ != nullptr) {
      withArgument_(settings, argument);
    } else {
      plain_(settings);
    }
  }

  OptionSpelling spelling;

 private:
  Plain plain_ = nullptr;
  WithArgument withArgument_ = nullptr;
};

template <typename Settings, std::size_t Count>
std::array<OptionSpelling, Count> spellingsOf(
    const std::array<CommandOption<Settings>, Count>& table) {
  std::array<OptionSpelling, Count> spellings{};
  for (std::size_t row = 0; row < Count; ++row) spellings.at(row) = table.at(row).spelling;
  return spellings;
}

// Reads the arguments against the table and applies every option met to
// settings, in order, with its argument; returns the operands. Raises as
// readCommandLine does, before any option is applied.
template <typename Settings, std::size_t Count>
std::vector<std::string> applyCommandLine(const std::array<CommandOption<Settings>, Count>& table,
                                          const std::vector<std::string>& arguments,
                                          Settings& settings) {
  const std::array<OptionSpelling, Count> spellings = spellingsOf(table);
  CommandLineReading reading = readCommandLine(spellings, arguments);
  for (const OptionMet& met : reading.optionsMet) table.at(met.row).apply(settings, met.argument);
  return std::move(reading.operands);
}

}  // namespace dolmer
