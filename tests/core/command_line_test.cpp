#include "core/command_line.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/failures.h"
#include "failure_message.h"

namespace dolmer {
namespace {

using testing::messageOf;

// A program whose options share first letters and have several names, as
// GNU-style programs of the project may.
struct Settings {
  bool dryRun = false;
  bool compare = false;
  bool json = false;
  bool help = false;
};

void setDryRun(Settings& settings) { settings.dryRun = true; }
void setCompare(Settings& settings) { settings.compare = true; }
void setJson(Settings& settings) { settings.json = true; }
void setHelp(Settings& settings) { settings.help = true; }

constexpr std::array<CommandOption<Settings>, 4> kOptions = {{
    {{'n', {"dry-run"}, "write nothing"}, setDryRun},
    {{'d', {"diff", "compare"}, "compare with the piece files"}, setCompare},
    {{'\0', {"json", "json-lines"}, "one JSON object a container"}, setJson},
    {{'\0', {"help"}, "show this help and exit", true}, setHelp},
}};

struct ReadCase {
  const char* name;
  std::vector<std::string> arguments;  // after the program's name
  Settings expected;
  std::vector<std::string> operands;
};

bool operator==(const Settings& a, const Settings& b) {
  return a.dryRun == b.dryRun && a.compare == b.compare && a.json == b.json && a.help == b.help;
}

TEST(CommandLine, ReadsEveryNameOfARowAndPrefixesOfOneRowAlone) {
  const std::vector<ReadCase> cases = {
      {"second long name", {"--compare", "x"}, {false, true, false, false}, {"x"}},
      {"first long name", {"--diff", "x"}, {false, true, false, false}, {"x"}},
      {"short letter of a row with two names", {"-d", "x"}, {false, true, false, false}, {"x"}},
      {"prefix of one name", {"--com", "x"}, {false, true, false, false}, {"x"}},
      {"prefix of one row's two names", {"--j", "x"}, {false, false, true, false}, {"x"}},
      {"whole name that prefixes another", {"--json", "x"}, {false, false, true, false}, {"x"}},
      {"joined letters", {"-nd", "x"}, {true, true, false, false}, {"x"}},
      {"prefix of one row among names sharing a letter",
       {"--dr", "x"},
       {true, false, false, false},
       {"x"}},
      {"ending option stops the reading",
       {"x", "--help", "--bogus"},
       {false, false, false, true},
       {"x"}},
      {"-- ends the options", {"--", "--diff", "-"}, {}, {"--diff", "-"}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "program");
    Settings settings;
    EXPECT_EQ(applyCommandLine(kOptions, arguments, settings), c.operands);
    EXPECT_TRUE(settings == c.expected);
  }
}

struct WrongCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* message;
};

TEST(CommandLine, RefusesWhatNoRowSpellsAndPrefixesOfSeveralRows) {
  const std::vector<WrongCase> cases = {
      {"prefix of two rows",
       {"--d"},
       "option '--d' is ambiguous; possibilities: '--dry-run' '--diff'"},
      {"prefix of two rows with a value",
       {"--d=1"},
       "option '--d=1' is ambiguous; possibilities: '--dry-run' '--diff'"},
      {"unknown long", {"--bogus"}, "unrecognized option '--bogus'"},
      {"unknown long with a value", {"--bogus=1"}, "unrecognized option '--bogus=1'"},
      {"empty name with a value", {"--=1"}, "unrecognized option '--=1'"},
      {"value for an option that takes none",
       {"--com=yes"},
       "option '--compare' doesn't allow an argument"},
      {"unknown letter after a known one", {"-nx"}, "invalid option -- 'x'"},
  };
  for (const WrongCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "program");
    Settings settings;
    EXPECT_EQ(
        messageOf<CommandLineException>([&] { applyCommandLine(kOptions, arguments, settings); }),
        c.message);
  }
}

TEST(CommandLine, UsageAndHelpLinesComeFromTheTable) {
  const std::array<OptionSpelling, 4> spellings = spellingsOf(kOptions);
  EXPECT_EQ(usageLine("program", spellings, "CONTAINER"),
            "Usage: program [-n|--dry-run] [-d|--diff|--compare] [--json|--json-lines] [--] "
            "CONTAINER...");
  EXPECT_EQ(endingUsageLine("program", spellings), "  or:  program --help");
  EXPECT_EQ(optionHelpLines(spellings),
            (std::vector<std::string>{
                "  -n, --dry-run             write nothing",
                "  -d, --diff, --compare     compare with the piece files",
                "      --json, --json-lines  one JSON object a container",
                "      --help                show this help and exit",
            }));
}

}  // namespace
}  // namespace dolmer
