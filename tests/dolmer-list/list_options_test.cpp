#include "dolmer-list/list_options.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/failures.h"
#include "failure_message.h"
#include "place_option_cases.h"

namespace dolmer {
namespace {

using Action = ListCommandLine::Action;
using testing::messageOf;

struct ParseCase {
  const char* name;
  std::vector<std::string> arguments;  // after the program's name
  Action action;
  bool compare;
  bool json;
  std::vector<std::string> containers;
};

TEST(ListCommandLineTest, ReadsOptionsAndContainersByTheGnuConventions) {
  const Action list = Action::kList;
  const std::vector<ParseCase> cases = {
      {"one container", {"x.bin"}, list, false, false, {"x.bin"}},
      {"several, in order", {"b", "a", "b"}, list, false, false, {"b", "a", "b"}},
      {"-d", {"-d", "x"}, list, true, false, {"x"}},
      {"--diff", {"--diff", "x"}, list, true, false, {"x"}},
      {"--compare", {"--compare", "x"}, list, true, false, {"x"}},
      {"--comp prefix", {"--comp", "x"}, list, true, false, {"x"}},
      {"--dif prefix", {"--dif", "x"}, list, true, false, {"x"}},
      {"--json", {"--json", "x"}, list, false, true, {"x"}},
      {"--j prefix", {"--j", "x"}, list, false, true, {"x"}},
      {"options after containers", {"x", "--json", "y", "-d"}, list, true, true, {"x", "y"}},
      {"-- ends options", {"--", "-d", "--json"}, list, false, false, {"-d", "--json"}},
      {"- is a name", {"-"}, list, false, false, {"-"}},
      {"--help", {"--help"}, Action::kShowHelp, false, false, {}},
      {"--help wins over what follows",
       {"x", "--help", "--bogus"},
       Action::kShowHelp,
       false,
       false,
       {"x"}},
      {"--version", {"-d", "--version"}, Action::kShowVersion, true, false, {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "dolmer-list");
    const ListCommandLine parsed = parseListCommandLine(arguments);
    EXPECT_EQ(parsed.action, c.action);
    EXPECT_EQ(parsed.compare, c.compare);
    EXPECT_EQ(parsed.json, c.json);
    EXPECT_EQ(parsed.containers, c.containers);
  }
}

// -q and -s, --quiet and --silent are one option, with --compare or
// without, by letter, long name, prefix or in a cluster.
TEST(ListCommandLineTest, ReadsEachSpellingOfQuiet) {
  struct QuietCase {
    const char* name;
    std::vector<std::string> arguments;
    bool quiet;
    bool compare;
  };
  const std::vector<QuietCase> cases = {
      {"none", {"x"}, false, false},
      {"-q", {"-q", "x"}, true, false},
      {"-s", {"x", "-s"}, true, false},
      {"--quiet", {"--quiet", "x"}, true, false},
      {"--silent", {"--silent", "x"}, true, false},
      {"--qu prefix", {"--qu", "x"}, true, false},
      {"--si prefix", {"--si", "x"}, true, false},
      {"-dq cluster", {"-dq", "x"}, true, true},
      {"-sd cluster", {"-sd", "x"}, true, true},
      {"after --, a name", {"--", "-q"}, false, false},
  };
  for (const QuietCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "dolmer-list");
    const ListCommandLine parsed = parseListCommandLine(arguments);
    EXPECT_EQ(parsed.quiet, c.quiet);
    EXPECT_EQ(parsed.compare, c.compare);
    EXPECT_FALSE(parsed.containers.empty());
  }
}

TEST(ListCommandLineTest, RefusesAWrongCommandLineSayingWhatIsWrong) {
  struct WrongCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;
  };
  const std::vector<WrongCase> cases = {
      {"no argument", {}, "missing container operand"},
      {"only options", {"-d", "--json"}, "missing container operand"},
      {"unknown short", {"-x", "a"}, "invalid option -- 'x'"},
      {"unknown in a cluster", {"-dz", "a"}, "invalid option -- 'z'"},
      {"--quiet alone", {"--quiet"}, "missing container operand"},
      {"value for --silent", {"--silent=1", "a"}, "option '--silent' doesn't allow an argument"},
      {"unknown long", {"--list", "a"}, "unrecognized option '--list'"},
      {"--di, a prefix of --diff and --directory",
       {"--di", "a"},
       "option '--di' is ambiguous; possibilities: '--diff' '--directory'"},
      {"value for a flag", {"--json=yes", "a"}, "option '--json' doesn't allow an argument"},
      {"value for the second name",
       {"--compare=1", "a"},
       "option '--compare' doesn't allow an argument"},
  };
  for (const WrongCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "dolmer-list");
    EXPECT_EQ(messageOf<CommandLineException>([&] { parseListCommandLine(arguments); }), c.message);
  }
}

TEST(ListCommandLineTest, UsageAndHelpComeFromTheOptionTable) {
  EXPECT_EQ(listUsageLine(),
            "Usage: dolmer-list [-d|--diff|--compare] [--json] [-q|--quiet] [-s|--silent] "
            "[-C DIR|--directory=DIR] [-B|--beside] [--] CONTAINER...");
  const std::vector<std::string> help = listHelpLines();
  EXPECT_EQ(help.front(), listUsageLine());
  EXPECT_EQ(help.at(1), "  or:  dolmer-list --help | --version");
  const std::regex form(R"(dolmer-list \(dolmer\) [0-9]+\.[0-9]+\.[0-9]+)");
  EXPECT_TRUE(std::regex_match(listVersionLine(), form)) << listVersionLine();
}

// -C DIR and -B in every form; the place is kept for each container.
TEST(ListCommandLineTest, ReadsWhereThePiecesAre) {
  for (const testing::PlaceOptionCase& c : testing::placeOptionCases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "dolmer-list");
    const ListCommandLine parsed = parseListCommandLine(arguments);
    EXPECT_EQ(parsed.place.kind, c.place.kind);
    EXPECT_EQ(parsed.place.folder, c.place.folder);
    EXPECT_EQ(parsed.containers, c.containers);
  }
}

TEST(ListCommandLineTest, RefusesPlacesThatCannotBe) {
  for (const testing::WrongPlaceCase& c : testing::wrongPlaceCases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "dolmer-list");
    EXPECT_EQ(messageOf<CommandLineException>([&] { parseListCommandLine(arguments); }), c.message);
  }
}

}  // namespace
}  // namespace dolmer
