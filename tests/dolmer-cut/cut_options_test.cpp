// dolmer-cut's command line: every option in each form it is given in, the
// piece lists, the options that do not go together, and the names of a
// --files-from list.
#include "dolmer-cut/cut_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "core/failures.h"
#include "failure_message.h"

namespace dolmer {
namespace {

using Action = CutCommandLine::Action;
using Saying = CutCommandLine::Saying;
using Progress = CutCommandLine::Progress;
using Existing = CutCommandLine::Existing;
using Chosen = std::array<bool, kPieceCount>;
using testing::messageOf;

CutCommandLine parsed(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "dolmer-cut");
  return parseCutCommandLine(arguments);
}

// Only these pieces chosen, by index.
Chosen only(std::initializer_list<int> indices) {
  Chosen chosen{};
  for (const int index : indices) chosen.at(static_cast<std::size_t>(index - 1)) = true;
  return chosen;
}

void expectSame(const CutCommandLine& got, const CutCommandLine& expected) {
  EXPECT_EQ(got.action, expected.action);
  EXPECT_EQ(got.place.kind, expected.place.kind);
  EXPECT_EQ(got.place.folder, expected.place.folder);
  EXPECT_EQ(got.chosen, expected.chosen);
  EXPECT_EQ(got.toStandardOutput, expected.toStandardOutput);
  EXPECT_EQ(got.dryRun, expected.dryRun);
  EXPECT_EQ(got.existing, expected.existing);
  EXPECT_EQ(got.keepSame, expected.keepSame);
  EXPECT_EQ(got.sync, expected.sync);
  EXPECT_EQ(got.force, expected.force);
  EXPECT_EQ(got.saying, expected.saying);
  EXPECT_EQ(got.progress, expected.progress);
  EXPECT_EQ(got.filesFrom, expected.filesFrom);
  EXPECT_EQ(got.nullSeparated, expected.nullSeparated);
  EXPECT_EQ(got.containers, expected.containers);
}

struct ParseCase {
  const char* name;
  std::vector<std::string> arguments;  // after the program's name
  // What differs from the defaults, the containers included.
  std::function<void(CutCommandLine&)> expected;
};

TEST(CutCommandLineTest, ReadsEveryOptionInEachOfItsForms) {
  using PK = PiecePlace::Kind;
  const auto folder = [](const char* name) {
    return [name](CutCommandLine& c) {
      c.place = {PK::kInFolder, name};
      c.containers = {"x"};
    };
  };
  const auto pieces = [](Chosen chosen) {
    return [chosen](CutCommandLine& c) {
      c.chosen = chosen;
      c.containers = {"x"};
    };
  };
  const auto withX = [](const std::function<void(CutCommandLine&)>& change) {
    return [change](CutCommandLine& c) {
      change(c);
      c.containers = {"x"};
    };
  };
  const std::vector<ParseCase> cases = {
      {"one container", {"x.bin"}, [](CutCommandLine& c) { c.containers = {"x.bin"}; }},
      {"several, in order",
       {"b", "a", "b"},
       [](CutCommandLine& c) {
         c.containers = {"b", "a", "b"};
       }},
      {"-C DIR", {"-C", "out", "x"}, folder("out")},
      {"-CDIR", {"-Cout", "x"}, folder("out")},
      {"--directory=DIR", {"--directory=out", "x"}, folder("out")},
      {"--directory DIR", {"--directory", "out", "x"}, folder("out")},
      {"--dir=DIR shortened", {"--dir=out", "x"}, folder("out")},
      {"-C takes a word like an option", {"-C", "-v", "x"}, folder("-v")},
      {"-nC DIR joined",
       {"-nC", "out", "x"},
       [](CutCommandLine& c) {
         c.dryRun = true;
         c.place = {PK::kInFolder, "out"};
         c.containers = {"x"};
       }},
      {"the latest -C wins", {"-C", "a", "-C", "b", "x"}, folder("b")},
      {"-B", {"-B", "x"}, withX([](CutCommandLine& c) { c.place.kind = PK::kBeside; })},
      {"--beside", {"--beside", "x"}, withX([](CutCommandLine& c) { c.place.kind = PK::kBeside; })},
      {"-p one", {"-p", "4", "x"}, pieces(only({4}))},
      {"-pLIST", {"-p1,3,5-7", "x"}, pieces(only({1, 3, 5, 6, 7}))},
      {"--pieces=LIST", {"--pieces=12", "x"}, pieces(only({12}))},
      {"--pieces LIST", {"--pieces", "2-3", "x"}, pieces(only({2, 3}))},
      {"a range of one", {"-p", "5-5", "x"}, pieces(only({5}))},
      {"every piece", {"-p", "1-12", "x"}, pieces(only({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}))},
      {"overlapping entries", {"-p", "3,1-4,3", "x"}, pieces(only({1, 2, 3, 4}))},
      {"leading zeros", {"-p", "007,012", "x"}, pieces(only({7, 12}))},
      {"the latest -p wins", {"-p", "1", "-p", "2", "x"}, pieces(only({2}))},
      {"-O", {"-O", "x"}, withX([](CutCommandLine& c) { c.toStandardOutput = true; })},
      {"--to-stdout", {"--to-stdout", "x"}, withX([](CutCommandLine& c) {
         c.toStandardOutput = true;
       })},
      {"-O with -p and -v", {"-Ovp", "2", "x"}, withX([](CutCommandLine& c) {
         c.toStandardOutput = true;
         c.saying = Saying::kVerbose;
         c.chosen = only({2});
       })},
      {"-k", {"-k", "x"}, withX([](CutCommandLine& c) { c.existing = Existing::kRefuse; })},
      {"--keep-old-files", {"--keep-old-files", "x"}, withX([](CutCommandLine& c) {
         c.existing = Existing::kRefuse;
       })},
      {"-n", {"-n", "x"}, withX([](CutCommandLine& c) { c.dryRun = true; })},
      {"--dry-run", {"--dry-run", "x"}, withX([](CutCommandLine& c) { c.dryRun = true; })},
      {"--keep-same", {"--keep-same", "x"}, withX([](CutCommandLine& c) { c.keepSame = true; })},
      {"--sync", {"--sync", "x"}, withX([](CutCommandLine& c) { c.sync = true; })},
      {"-f", {"-f", "x"}, withX([](CutCommandLine& c) { c.force = true; })},
      {"--force", {"--force", "x"}, withX([](CutCommandLine& c) { c.force = true; })},
      {"-v", {"-v", "x"}, withX([](CutCommandLine& c) { c.saying = Saying::kVerbose; })},
      {"--verbose", {"--verbose", "x"}, withX([](CutCommandLine& c) {
         c.saying = Saying::kVerbose;
       })},
      {"-v twice", {"-vv", "x"}, withX([](CutCommandLine& c) { c.saying = Saying::kVerbose; })},
      {"--report", {"--report", "x"}, withX([](CutCommandLine& c) { c.saying = Saying::kReport; })},
      {"--json", {"--json", "x"}, withX([](CutCommandLine& c) { c.saying = Saying::kJson; })},
      {"--json twice", {"--json", "--json", "x"}, withX([](CutCommandLine& c) {
         c.saying = Saying::kJson;
       })},
      {"--progress", {"--progress", "x"}, withX([](CutCommandLine& c) {
         c.progress = Progress::kAlways;
       })},
      {"--no-progress", {"--no-progress", "x"}, withX([](CutCommandLine& c) {
         c.progress = Progress::kNever;
       })},
      {"the latest of the two wins",
       {"--no-progress", "--progress", "x"},
       withX([](CutCommandLine& c) { c.progress = Progress::kAlways; })},
      {"--files-from=FILE alone",
       {"--files-from=list"},
       [](CutCommandLine& c) { c.filesFrom = "list"; }},
      {"--files-from FILE", {"--files-from", "-"}, [](CutCommandLine& c) { c.filesFrom = "-"; }},
      {"--files-from with operands, -0", {"-0", "--files=l", "x"}, withX([](CutCommandLine& c) {
         c.filesFrom = "l";
         c.nullSeparated = true;
       })},
      {"--null", {"--null", "x"}, withX([](CutCommandLine& c) { c.nullSeparated = true; })},
      {"-- ends options",
       {"--", "-n", "--json", "--"},
       [](CutCommandLine& c) {
         c.containers = {"-n", "--json", "--"};
       }},
      {"- and the empty name are names",
       {"-", ""},
       [](CutCommandLine& c) {
         c.containers = {"-", ""};
       }},
      {"--help", {"--help"}, [](CutCommandLine& c) { c.action = Action::kShowHelp; }},
      {"--help before what is wrong",
       {"-O", "--report", "--help", "--bogus"},
       [](CutCommandLine& c) {
         c.action = Action::kShowHelp;
         c.toStandardOutput = true;
         c.saying = Saying::kReport;
       }},
      {"--version", {"--version"}, [](CutCommandLine& c) { c.action = Action::kShowVersion; }},
      {"--vers shortened", {"--vers"}, [](CutCommandLine& c) { c.action = Action::kShowVersion; }},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    CutCommandLine expected;
    c.expected(expected);
    expectSame(parsed(c.arguments), expected);
  }
}

TEST(CutCommandLineTest, ByDefaultEveryPieceGoesWhereDolmerPutsItSilently) {
  const CutCommandLine c = parsed({"x"});
  EXPECT_EQ(c.place.kind, PiecePlace::Kind::kAsDolmer);
  EXPECT_EQ(c.chosen, only({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(c.saying, Saying::kNothing);
  EXPECT_EQ(c.progress, Progress::kOnTerminal);
  EXPECT_EQ(c.existing, Existing::kReplace);
  EXPECT_FALSE(c.toStandardOutput || c.dryRun || c.keepSame || c.sync || c.force ||
               c.nullSeparated || c.filesFrom);
}

struct WrongCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* message;
};

TEST(CutCommandLineTest, RefusesAWrongCommandLineSayingWhatIsWrong) {
  const std::vector<WrongCase> cases = {
      {"no argument", {}, "missing container operand"},
      {"only options", {"-v", "-B"}, "missing container operand"},
      {"only --", {"--"}, "missing container operand"},
      {"unknown short", {"-x", "a"}, "invalid option -- 'x'"},
      {"unknown long", {"--bogus", "a"}, "unrecognized option '--bogus'"},
      {"ambiguous",
       {"--keep", "a"},
       "option '--keep' is ambiguous; possibilities: '--keep-old-files' '--keep-same'"},
      {"value for a flag", {"--beside=yes", "a"}, "option '--beside' doesn't allow an argument"},
      {"-C without its folder", {"-C"}, "option requires an argument -- 'C'"},
      {"--directory without", {"--directory"}, "option '--directory' requires an argument"},
      {"-p without its list", {"x", "-p"}, "option requires an argument -- 'p'"},
      {"--files-from without", {"--files-from"}, "option '--files-from' requires an argument"},
      {"an empty folder",
       {"-C", "", "x"},
       "option '--directory' needs a folder name, not an empty text"},
      {"an empty list file",
       {"--files-from="},
       "option '--files-from' needs a file name ('-' for standard input), not an empty text"},
      {"piece 0",
       {"-p", "0", "x"},
       "invalid piece list '0': there is no piece 0; pieces are "
       "numbered 1 to 12"},
      {"piece 13",
       {"-p", "1,13", "x"},
       "invalid piece list '1,13': there is no piece 13; pieces "
       "are numbered 1 to 12"},
      {"a huge number",
       {"-p", "99999999999999999999", "x"},
       "invalid piece list '99999999999999999999': there is no piece 99999999999999999999; "
       "pieces are numbered 1 to 12"},
      {"a range backwards",
       {"-p", "3-1", "x"},
       "invalid piece list '3-1': the range 3-1 ends before it starts"},
      {"a range past the end",
       {"-p", "5-13", "x"},
       "invalid piece list '5-13': there is no piece 13; pieces are numbered 1 to 12"},
      {"an empty list", {"-p", "", "x"}, "invalid piece list '': an empty entry"},
      {"an empty entry", {"-p", "1,,2", "x"}, "invalid piece list '1,,2': an empty entry"},
      {"a trailing comma", {"-p", "1,", "x"}, "invalid piece list '1,': an empty entry"},
      {"a word",
       {"-p", "one", "x"},
       "invalid piece list 'one': 'one' is not a piece number "
       "(1 to 12) or a range such as 5-7"},
      {"a sign",
       {"-p", "+3", "x"},
       "invalid piece list '+3': '+3' is not a piece number "
       "(1 to 12) or a range such as 5-7"},
      {"an open range",
       {"-p", "5-", "x"},
       "invalid piece list '5-': '' is not a piece number "
       "(1 to 12) or a range such as 5-7"},
      {"two dashes",
       {"-p", "1-2-3", "x"},
       "invalid piece list '1-2-3': '2-3' is not a piece "
       "number (1 to 12) or a range such as 5-7"},
      {"a space",
       {"-p", "1, 2", "x"},
       "invalid piece list '1, 2': ' 2' is not a piece number "
       "(1 to 12) or a range such as 5-7"},
      {"a control character",
       {"-p", "1\n", "x"},
       "invalid piece list '1'$'\\n': '1'$'\\n' is not a piece number (1 to 12) or a range "
       "such as 5-7"},
      {"-O with --report",
       {"-O", "--report", "x"},
       "option '--to-stdout' does not go with '--report': it writes no piece file"},
      {"-O with --json",
       {"--json", "-O", "x"},
       "option '--to-stdout' does not go with '--json': it writes no piece file"},
      {"-O with -n",
       {"-On", "x"},
       "option '--to-stdout' does not go with '--dry-run': it writes no piece file"},
      {"-O with -C",
       {"-O", "-C", "d", "x"},
       "option '--to-stdout' does not go with '--directory': it writes no piece file"},
      {"-O with -B",
       {"-OB", "x"},
       "option '--to-stdout' does not go with '--beside': it writes no piece file"},
      {"-O with -k",
       {"-kO", "x"},
       "option '--to-stdout' does not go with '--keep-old-files': it writes no piece file"},
      {"-O with --keep-same",
       {"--keep-same", "--to-stdout", "x"},
       "option '--to-stdout' does not go with '--keep-same': it writes no piece file"},
      {"-C with -B",
       {"-C", "d", "-B", "x"},
       "option '--directory' does not go with '--beside': the pieces go one place"},
      {"-B with -C",
       {"--beside", "--directory=d", "x"},
       "option '--directory' does not go with '--beside': the pieces go one place"},
      {"-v with --report",
       {"-v", "--report", "x"},
       "only one of '--verbose', '--report' and '--json' may be given"},
      {"--report with --json",
       {"--report", "--json", "x"},
       "only one of '--verbose', '--report' and '--json' may be given"},
      {"--json with -v",
       {"--json", "-v", "x"},
       "only one of '--verbose', '--report' and '--json' may be given"},
      {"a wrong combination before a missing operand",
       {"-O", "--json"},
       "option '--to-stdout' does not go with '--json': it writes no piece file"},
      {"unknown before --help", {"--bogus", "--help"}, "unrecognized option '--bogus'"},
  };
  for (const WrongCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(messageOf<CommandLineException>([&] { parsed(c.arguments); }), c.message);
  }
}

TEST(CutCommandLineTest, HelpNamesEveryOptionAndTheExitStatus) {
  const std::vector<std::string> help = cutHelpLines();
  ASSERT_FALSE(help.empty());
  EXPECT_EQ(help.front(), cutUsageLine());
  EXPECT_EQ(help.at(1), "  or:  dolmer-cut --help | --version");
  std::string text;
  for (const std::string& line : help) text += line + "\n";
  for (const char* option :
       {"-C, --directory=DIR", "-B, --beside", "-p, --pieces=LIST", "-O, --to-stdout",
        "-k, --keep-old-files", "-n, --dry-run", "--keep-same", "--sync", "-f, --force",
        "-v, --verbose", "--report", "--json", "--progress", "--no-progress", "--files-from=FILE",
        "-0, --null", "--help", "--version", "Exit status: 0"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
  // Past the usage line, every line fits a terminal of 80 columns.
  for (std::size_t at = 1; at < help.size(); ++at) {
    EXPECT_LE(help[at].size(), 80U) << help[at];
  }
  EXPECT_NE(cutUsageLine().find("[-C DIR|--directory=DIR]"), std::string::npos) << cutUsageLine();
  EXPECT_TRUE(cutUsageLine().starts_with("Usage: dolmer-cut ")) << cutUsageLine();
  EXPECT_TRUE(cutUsageLine().ends_with(" CONTAINER...")) << cutUsageLine();
}

TEST(CutCommandLineTest, VersionNamesTheProjectAndItsVersion) {
  const std::regex form(R"(dolmer-cut \(dolmer\) [0-9]+\.[0-9]+\.[0-9]+)");
  EXPECT_TRUE(std::regex_match(cutVersionLine(), form)) << cutVersionLine();
}

struct ListCase {
  const char* name;
  std::string bytes;
  bool nullSeparated;
  std::vector<std::string> names;
};

TEST(CutNamesFromListTest, SplitsAtLineEndsOrNulsAndSkipsEmptyEntries) {
  using namespace std::string_literals;
  const std::vector<ListCase> cases = {
      {"nothing", "", false, {}},
      {"one name, no line end", "a.bin", false, {"a.bin"}},
      {"LF", "a.bin\nb.bin\n", false, {"a.bin", "b.bin"}},
      {"CR LF", "a.bin\r\nb.bin\r\n", false, {"a.bin", "b.bin"}},
      {"CR LF, no final line end", "a\r\nb\r", false, {"a", "b"}},
      {"mixed line ends", "a\r\nb\nc", false, {"a", "b", "c"}},
      {"a lone CR inside a name", "a\rb\n", false, {"a\rb"}},
      {"empty lines", "\n\na\n\r\n\nb\n\n", false, {"a", "b"}},
      {"spaces are kept", " a b \n", false, {" a b "}},
      {"a byte-order mark",
       "\xEF\xBB\xBF"
       "a\r\nb\r\n",
       false,
       {"a", "b"}},
      {"a byte-order mark alone", "\xEF\xBB\xBF", false, {}},
      {"a mark past the start is a name's",
       "a\n\xEF\xBB\xBF"
       "b\n",
       false,
       {"a",
        "\xEF\xBB\xBF"
        "b"}},
      {"NUL", "a\0b\0"s, true, {"a", "b"}},
      {"NUL, no final NUL", "a\0b"s, true, {"a", "b"}},
      {"NUL keeps line ends in names", "a\nb\0c\r\n\0"s, true, {"a\nb", "c\r\n"}},
      {"NUL skips empty entries", "\0\0a\0\0"s, true, {"a"}},
      {"NUL with a mark",
       "\xEF\xBB\xBF"
       "a\0"s,
       true,
       {"a"}},
      {"a NUL in a line", "a\0b\n"s, false, {"a\0b"s}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(namesFromList(c.bytes, c.nullSeparated), c.names);
  }
}

}  // namespace
}  // namespace dolmer
