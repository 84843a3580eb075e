#include "dolmer-pack/pack_options.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/failures.h"
#include "failure_message.h"
#include "place_option_cases.h"

namespace dolmer {
namespace {

using Action = PackCommandLine::Action;
using testing::messageOf;

struct ParseCase {
  const char* name;
  std::vector<std::string> arguments;  // after the program's name
  Action action;
  PackMode mode;
  bool quiet;
  std::vector<std::string> containers;
};

TEST(PackCommandLineTest, ReadsOptionsAndContainersByTheGnuConventions) {
  const Action pack = Action::kPack;
  const PackMode write = PackMode::kWrite;
  const PackMode dry = PackMode::kDryRun;
  const std::vector<ParseCase> cases = {
      {"one container", {"x.bin"}, pack, write, false, {"x.bin"}},
      {"several, in order", {"b", "a", "b"}, pack, write, false, {"b", "a", "b"}},
      {"-n", {"-n", "x"}, pack, dry, false, {"x"}},
      {"--dry-run", {"--dry-run", "x"}, pack, dry, false, {"x"}},
      {"-q", {"-q", "x"}, pack, write, true, {"x"}},
      {"--quiet", {"--quiet", "x"}, pack, write, true, {"x"}},
      {"-nq joined", {"-nq", "x"}, pack, dry, true, {"x"}},
      {"-qn joined", {"-qn", "x"}, pack, dry, true, {"x"}},
      {"options after containers", {"x", "-q", "y", "-n"}, pack, dry, true, {"x", "y"}},
      {"option given twice", {"-q", "-q", "x"}, pack, write, true, {"x"}},
      {"long prefix", {"--dry", "--q", "x"}, pack, dry, true, {"x"}},
      {"-- ends options",
       {"--", "-n", "--quiet", "--"},
       pack,
       write,
       false,
       {"-n", "--quiet", "--"}},
      {"-- after options", {"-q", "--", "-x"}, pack, write, true, {"-x"}},
      {"- is a name", {"-"}, pack, write, false, {"-"}},
      {"empty name", {"", "x"}, pack, write, false, {"", "x"}},
      {"--help", {"--help"}, Action::kShowHelp, write, false, {}},
      {"--help wins over what follows",
       {"x", "--help", "--bogus"},
       Action::kShowHelp,
       write,
       false,
       {"x"}},
      {"--he", {"--he"}, Action::kShowHelp, write, false, {}},
      {"--version", {"--version"}, Action::kShowVersion, write, false, {}},
      {"--v", {"-q", "--v"}, Action::kShowVersion, write, true, {}},
      {"help after --", {"--", "--help"}, pack, write, false, {"--help"}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "dolmer-pack");
    const PackCommandLine parsed = parsePackCommandLine(arguments);
    EXPECT_EQ(parsed.action, c.action);
    EXPECT_EQ(parsed.mode, c.mode);
    EXPECT_EQ(parsed.quiet, c.quiet);
    EXPECT_EQ(parsed.containers, c.containers);
  }
}

struct WrongCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* message;
};

TEST(PackCommandLineTest, RefusesAWrongCommandLineSayingWhatIsWrong) {
  const std::vector<WrongCase> cases = {
      {"no argument", {}, "missing container operand"},
      {"only options", {"-n", "-q"}, "missing container operand"},
      {"only --", {"--"}, "missing container operand"},
      {"unknown short", {"-x", "a"}, "invalid option -- 'x'"},
      {"unknown in a cluster", {"-nqz", "a"}, "invalid option -- 'z'"},
      {"-h is no option", {"-h"}, "invalid option -- 'h'"},
      {"unknown long", {"--force", "a"}, "unrecognized option '--force'"},
      {"longer than the option", {"--quieter", "a"}, "unrecognized option '--quieter'"},
      {"--= alone", {"--=x", "a"}, "unrecognized option '--=x'"},
      {"value for a flag", {"--quiet=yes", "a"}, "option '--quiet' doesn't allow an argument"},
      {"value for a prefix", {"--dry=1", "a"}, "option '--dry-run' doesn't allow an argument"},
      {"unknown before --help", {"--bogus", "--help"}, "unrecognized option '--bogus'"},
  };
  for (const WrongCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "dolmer-pack");
    EXPECT_EQ(messageOf<CommandLineException>([&] { parsePackCommandLine(arguments); }), c.message);
  }
}

TEST(PackCommandLineTest, VersionNamesTheProjectAndItsVersion) {
  const std::regex form(R"(dolmer-pack \(dolmer\) [0-9]+\.[0-9]+\.[0-9]+)");
  EXPECT_TRUE(std::regex_match(packVersionLine(), form)) << packVersionLine();
  EXPECT_EQ(packHelpLines().front(), packUsageLine());
}

// -C DIR and -B in every form; the place is kept for each container.
TEST(PackCommandLineTest, ReadsWhereThePiecesAre) {
  for (const testing::PlaceOptionCase& c : testing::placeOptionCases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "dolmer-pack");
    const PackCommandLine parsed = parsePackCommandLine(arguments);
    EXPECT_EQ(parsed.place.kind, c.place.kind);
    EXPECT_EQ(parsed.place.folder, c.place.folder);
    EXPECT_EQ(parsed.containers, c.containers);
  }
}

TEST(PackCommandLineTest, RefusesPlacesThatCannotBe) {
  for (const testing::WrongPlaceCase& c : testing::wrongPlaceCases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "dolmer-pack");
    EXPECT_EQ(messageOf<CommandLineException>([&] { parsePackCommandLine(arguments); }), c.message);
  }
}

}  // namespace
}  // namespace dolmer
