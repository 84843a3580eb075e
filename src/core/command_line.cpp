#include "core/command_line.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/failures.h"

namespace dolmer {
namespace {

constexpr std::size_t kHelpColumnGap = 2;

bool endsCommandLine(std::span<const OptionSpelling> options, const CommandLineReading& reading) {
  return !reading.optionsMet.empty() && options[reading.optionsMet.back().row].endsCommandLine;
}

// The words of the command line still to read, for an option that takes
// the next word as its argument.
class Words {
 public:
  explicit Words(const std::vector<std::string>& arguments) : arguments_(arguments) {}

  [[nodiscard]] bool done() const { return next_ >= arguments_.size(); }
  std::string_view take() { return arguments_.at(next_++); }

 private:
  const std::vector<std::string>& arguments_;
  // Element 0 is the program's own name.
  std::size_t next_ = 1;
};

// The long names in use, in the table's order.
std::vector<std::string_view> longNamesOf(const OptionSpelling& option) {
  std::vector<std::string_view> names;
  for (const std::string_view name : option.longNames) {
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

struct LongMatch {
  std::size_t row;
  std::string_view name;
};

std::optional<LongMatch> exactLongMatch(std::span<const OptionSpelling> options,
                                        std::string_view name) {
  for (std::size_t row = 0; row < options.size(); ++row) {
    for (const std::string_view candidate : longNamesOf(options[row])) {
      if (candidate == name) return LongMatch{row, candidate};
    }
  }
  return std::nullopt;
}

std::vector<LongMatch> prefixMatches(std::span<const OptionSpelling> options,
                                     std::string_view prefix) {
  std::vector<LongMatch> matches;
  for (std::size_t row = 0; row < options.size(); ++row) {
    for (const std::string_view candidate : longNamesOf(options[row])) {
      if (candidate.starts_with(prefix)) matches.push_back({row, candidate});
    }
  }
  return matches;
}

[[noreturn]] void throwAmbiguous(std::string_view text, const std::vector<LongMatch>& matches) {
  std::string message = "option '--" + std::string(text) + "' is ambiguous; possibilities:";
  for (const LongMatch& match : matches) message += " '--" + std::string(match.name) + "'";
  throw CommandLineException(message);
}

// The row that a long option names: its whole name, or a prefix that the
// names of one row alone begin with.
LongMatch findLongOption(std::span<const OptionSpelling> options, std::string_view text,
                         std::string_view name) {
  if (name.empty()) throw CommandLineException("unrecognized option '--" + std::string(text) + "'");
  if (const std::optional<LongMatch> exact = exactLongMatch(options, name)) return *exact;
  const std::vector<LongMatch> matches = prefixMatches(options, name);
  if (matches.empty())
    throw CommandLineException("unrecognized option '--" + std::string(text) + "'");
  const bool oneRow = std::all_of(matches.begin(), matches.end(), [&](const LongMatch& match) {
    return match.row == matches.front().row;
  });
  if (!oneRow) throwAmbiguous(text, matches);
  return matches.front();
}

// text is what follows "--".
void readLongOption(std::span<const OptionSpelling> options, std::string_view text, Words& words,
                    CommandLineReading& reading) {
  const std::size_t equals = text.find('=');
  const std::string_view name = text.substr(0, equals);
  const LongMatch match = findLongOption(options, text, name);
  OptionMet met{match.row, {}};
  if (equals != std::string_view::npos) {
    if (!options[match.row].takesArgument()) {
      throw CommandLineException("option '--" + std::string(match.name) +
                                 "' doesn't allow an argument");
    }
    met.argument = text.substr(equals + 1);
  } else if (options[match.row].takesArgument()) {
    if (words.done()) {
      throw CommandLineException("option '--" + std::string(match.name) + "' requires an argument");
    }
    met.argument = words.take();
  }
  reading.optionsMet.push_back(std::move(met));
}

std::size_t rowOfLetter(std::span<const OptionSpelling> options, char letter) {
  for (std::size_t row = 0; row < options.size(); ++row) {
    if (options[row].letter == letter) return row;
  }
  throw CommandLineException(std::string("invalid option -- '") + letter + "'");
}

// letters is what follows "-". A letter that takes an argument takes the
// rest of the word, or the next word when it is the last letter.
void readShortOptions(std::span<const OptionSpelling> options, std::string_view letters,
                      Words& words, CommandLineReading& reading) {
  for (std::size_t at = 0; at < letters.size(); ++at) {
    const char letter = letters[at];
    const std::size_t row = rowOfLetter(options, letter);
    if (!options[row].takesArgument()) {
      reading.optionsMet.push_back({row, {}});
      if (endsCommandLine(options, reading)) return;
      continue;
    }
    const std::string_view rest = letters.substr(at + 1);
    if (!rest.empty()) {
      reading.optionsMet.push_back({row, std::string(rest)});
    } else if (!words.done()) {
      reading.optionsMet.push_back({row, std::string(words.take())});
    } else {
      throw CommandLineException(std::string("option requires an argument -- '") + letter + "'");
    }
    return;
  }
}

// "-n", "-C DIR".
std::string shortForm(const OptionSpelling& option) {
  std::string form = {'-', option.letter};
  if (option.takesArgument()) form.append(" ").append(option.argument);
  return form;
}

// "--dry-run", "--directory=DIR".
std::string longForm(const OptionSpelling& option, std::string_view name) {
  std::string form = "--";
  form.append(name);
  if (option.takesArgument()) form.append("=").append(option.argument);
  return form;
}

// "-n|--dry-run", "--help", "-C DIR|--directory=DIR".
std::string usageForm(const OptionSpelling& option) {
  std::string form;
  if (option.letter != '\0') form = shortForm(option);
  for (const std::string_view name : longNamesOf(option)) {
    if (!form.empty()) form += '|';
    form += longForm(option, name);
  }
  return form;
}

// "-n, --dry-run", "    --help", "-C, --directory=DIR"; "-C DIR" for an
// option with no long name.
std::string helpForm(const OptionSpelling& option) {
  const std::vector<std::string_view> names = longNamesOf(option);
  if (names.empty()) return shortForm(option);
  std::string form = option.letter != '\0' ? std::string("-") + option.letter : "  ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    form += (i == 0 && option.letter == '\0') ? "  " : ", ";
    form += longForm(option, names[i]);
  }
  return form;
}

}  // namespace

CommandLineReading readCommandLine(std::span<const OptionSpelling> options,
                                   const std::vector<std::string>& arguments) {
  CommandLineReading reading;
  Words words(arguments);
  bool optionsEnded = false;
  while (!words.done()) {
    const std::string_view argument = words.take();
    if (optionsEnded || argument.size() < 2 || argument.front() != '-') {
      reading.operands.emplace_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument.starts_with("--")) {
      readLongOption(options, argument.substr(2), words, reading);
    } else {
      readShortOptions(options, argument.substr(1), words, reading);
    }
    if (endsCommandLine(options, reading)) break;
  }
  return reading;
}

std::string usageLine(std::string_view program, std::span<const OptionSpelling> options,
                      std::string_view operand) {
  std::string line = "Usage: " + std::string(program);
  for (const OptionSpelling& option : options) {
    if (!option.endsCommandLine) line += " [" + usageForm(option) + "]";
  }
  return line + " [--] " + std::string(operand) + "...";
}

std::string endingUsageLine(std::string_view program, std::span<const OptionSpelling> options) {
  std::string line = "  or:  " + std::string(program);
  bool first = true;
  for (const OptionSpelling& option : options) {
    if (!option.endsCommandLine) continue;
    line += (first ? " " : " | ") + usageForm(option);
    first = false;
  }
  return line;
}

std::vector<std::string> optionHelpLines(std::span<const OptionSpelling> options) {
  std::size_t width = 0;
  for (const OptionSpelling& option : options) width = std::max(width, helpForm(option).size());
  std::vector<std::string> lines;
  for (const OptionSpelling& option : options) {
    std::string form = helpForm(option);
    form.resize(width + kHelpColumnGap, ' ');
    lines.push_back("  " + form + std::string(option.help));
  }
  return lines;
}

}  // namespace dolmer
