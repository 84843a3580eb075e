#include "core/command_line.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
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

// A program whose options take arguments, beside one that takes none: each
// option applied leaves a line in the trace, "n" or "C=ARGUMENT", so that a
// case sees the order, the repetitions and every argument as given.
struct Trace {
  std::vector<std::string> applied;
};

void traceDryRun(Trace& trace) { trace.applied.emplace_back("n"); }
void traceDirectory(Trace& trace, std::string_view directory) {
  trace.applied.push_back("C=" + std::string(directory));
}
void tracePieces(Trace& trace, std::string_view pieces) {
  trace.applied.push_back("p=" + std::string(pieces));
}
void traceFilesFrom(Trace& trace, std::string_view file) {
  trace.applied.push_back("files-from=" + std::string(file));
}
void traceJobs(Trace& trace, std::string_view jobs) {
  trace.applied.push_back("j=" + std::string(jobs));
}
void traceHelp(Trace& trace) { trace.applied.emplace_back("help"); }

constexpr std::array<CommandOption<Trace>, 6> kArgumentOptions = {{
    {{'n', {"dry-run"}, "write nothing"}, traceDryRun},
    {{'C', {"directory"}, "write the pieces into DIR", false, "DIR"}, traceDirectory},
    {{'p', {"pieces"}, "write only the pieces in LIST", false, "LIST"}, tracePieces},
    {{'\0', {"files-from", "from-file"}, "read the names from FILE", false, "FILE"},
     traceFilesFrom},
    {{'j', {}, "use N threads", false, "N"}, traceJobs},
    {{'\0', {"help"}, "show this help and exit", true}, traceHelp},
}};

struct ArgumentCase {
  const char* name;
  std::vector<std::string> arguments;  // after the program's name
  std::vector<std::string> applied;
  std::vector<std::string> operands;
};

TEST(CommandLine, ReadsTheArgumentOfAnOptionInEveryForm) {
  const std::vector<ArgumentCase> cases = {
      {"letter, argument in the next word", {"-C", "out", "x"}, {"C=out"}, {"x"}},
      {"letter, argument joined", {"-Cout", "x"}, {"C=out"}, {"x"}},
      {"joined letters, argument in the next word", {"-nC", "out", "x"}, {"n", "C=out"}, {"x"}},
      {"joined letters, argument joined", {"-nCout", "x"}, {"n", "C=out"}, {"x"}},
      {"letters after the one that takes an argument are the argument",
       {"-Cn", "x"},
       {"C=n"},
       {"x"}},
      {"long name with =", {"--directory=out", "x"}, {"C=out"}, {"x"}},
      {"long name, argument in the next word", {"--directory", "out", "x"}, {"C=out"}, {"x"}},
      {"shortened long name with =", {"--dir=out", "x"}, {"C=out"}, {"x"}},
      {"shortened long name, argument in the next word", {"--di", "out"}, {"C=out"}, {}},
      {"empty argument in the next word", {"-C", "", "x"}, {"C="}, {"x"}},
      {"empty argument after =", {"--directory=", "x"}, {"C="}, {"x"}},
      {"= and more in the argument", {"--directory=a=b", "-Cc=d"}, {"C=a=b", "C=c=d"}, {}},
      {"-- as the argument does not end the options",
       {"-C", "--", "-n", "x"},
       {"C=--", "n"},
       {"x"}},
      {"-- as the argument of a long name", {"--directory", "--", "x"}, {"C=--"}, {"x"}},
      {"an option's text as the argument",
       {"--pieces", "-n", "-C", "--help"},
       {"p=-n", "C=--help"},
       {}},
      {"- as the argument", {"-p", "-", "x"}, {"p=-"}, {"x"}},
      {"option between operands", {"x", "-C", "out", "y"}, {"C=out"}, {"x", "y"}},
      {"repeated, in order", {"-C", "a", "--directory=b", "-Cc"}, {"C=a", "C=b", "C=c"}, {}},
      {"long name alone", {"--files-from", "list"}, {"files-from=list"}, {}},
      {"second long name shortened", {"--from=-"}, {"files-from=-"}, {}},
      {"prefix of one row's two names", {"--f", "list"}, {"files-from=list"}, {}},
      {"letter alone", {"-j4", "-j", "8"}, {"j=4", "j=8"}, {}},
      {"after --, an operand", {"--", "-C", "out"}, {}, {"-C", "out"}},
      {"ending option after an argument", {"-C", "out", "--help", "-C"}, {"C=out", "help"}, {}},
  };
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "program");
    Trace trace;
    EXPECT_EQ(applyCommandLine(kArgumentOptions, arguments, trace), c.operands);
    EXPECT_EQ(trace.applied, c.applied);
  }
}

TEST(CommandLine, RefusesAMissingArgumentAndOneGivenToAnOptionThatTakesNone) {
  const std::vector<WrongCase> cases = {
      {"letter last", {"-C"}, "option requires an argument -- 'C'"},
      {"letter after joined ones", {"-nC"}, "option requires an argument -- 'C'"},
      {"letter after other options and operands",
       {"x", "-n", "-p"},
       "option requires an argument -- 'p'"},
      {"letter alone with no long name", {"-j"}, "option requires an argument -- 'j'"},
      {"long name last", {"--directory"}, "option '--directory' requires an argument"},
      {"shortened long name last, said whole",
       {"--dir"},
       "option '--directory' requires an argument"},
      {"long name with no letter", {"--from"}, "option '--from-file' requires an argument"},
      {"value for an option that takes none",
       {"--dry-run=", "x"},
       "option '--dry-run' doesn't allow an argument"},
      {"value for a shortened option that takes none",
       {"--dry=yes", "x"},
       "option '--dry-run' doesn't allow an argument"},
      {"prefix of an option with an argument and one without",
       {"--d=out"},
       "option '--d=out' is ambiguous; possibilities: '--dry-run' '--directory'"},
      {"unknown letter before one that takes an argument", {"-xC", "out"}, "invalid option -- 'x'"},
  };
  for (const WrongCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "program");
    Trace trace;
    EXPECT_EQ(messageOf<CommandLineException>(
                  [&] { applyCommandLine(kArgumentOptions, arguments, trace); }),
              c.message);
    // The whole command line is read before any option is applied.
    EXPECT_TRUE(trace.applied.empty());
  }
}

TEST(CommandLine, UsageAndHelpLinesShowTheArguments) {
  const std::array<OptionSpelling, 6> spellings = spellingsOf(kArgumentOptions);
  EXPECT_EQ(usageLine("program", spellings, "CONTAINER"),
            "Usage: program [-n|--dry-run] [-C DIR|--directory=DIR] [-p LIST|--pieces=LIST] "
            "[--files-from=FILE|--from-file=FILE] [-j N] [--] CONTAINER...");
  EXPECT_EQ(endingUsageLine("program", spellings), "  or:  program --help");
  EXPECT_EQ(optionHelpLines(spellings),
            (std::vector<std::string>{
                "  -n, --dry-run                            write nothing",
                "  -C, --directory=DIR                      write the pieces into DIR",
                "  -p, --pieces=LIST                        write only the pieces in LIST",
                "      --files-from=FILE, --from-file=FILE  read the names from FILE",
                "  -j N                                     use N threads",
                "      --help                               show this help and exit",
            }));
}

TEST(CommandLine, ARowWhoseFunctionAndSpellingDisagreeIsRefused) {
  const OptionSpelling withArgument{'C', {"directory"}, "write the pieces into DIR", false, "DIR"};
  const OptionSpelling withoutArgument{'n', {"dry-run"}, "write nothing"};
  EXPECT_THROW(CommandOption<Trace>(withArgument, traceDryRun), std::logic_error);
  EXPECT_THROW(CommandOption<Trace>(withoutArgument, traceDirectory), std::logic_error);
  EXPECT_NO_THROW(CommandOption<Trace>(withArgument, traceDirectory));
}

}  // namespace
}  // namespace dolmer
