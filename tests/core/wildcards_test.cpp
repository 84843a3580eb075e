#include "core/wildcards.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "listed_arguments.h"

namespace dolmer {
namespace {

// Folders held in memory. Case is ignored for ASCII letters and for "ü"
// against "Ü", the one pair beyond ASCII the tests need: that is enough to
// show that characters of several bytes go through the comparison.
using Folders = std::map<std::string, std::vector<std::string>, std::less<>>;

class TestFolders final : public FolderNames {
 public:
  explicit TestFolders(Folders folders = {}) : folders_(std::move(folders)) {}

  [[nodiscard]] std::vector<std::string> fileNamesIn(std::string_view folder) const override {
    read_.emplace_back(folder);
    const auto found = folders_.find(folder);
    return found == folders_.end() ? std::vector<std::string>{} : found->second;
  }

  [[nodiscard]] int compareIgnoringCase(std::string_view a, std::string_view b) const override {
    return folded(a).compare(folded(b));
  }

  [[nodiscard]] const std::vector<std::string>& foldersRead() const { return read_; }

 private:
  static std::string folded(std::string_view text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text.substr(i, 2) == "\xC3\xBC") {  // ü as Ü
        result += "\xC3\x9C";
        ++i;
      } else if (text[i] >= 'a' && text[i] <= 'z') {
        result += static_cast<char>(text[i] - 'a' + 'A');
      } else {
        result += text[i];
      }
    }
    return result;
  }

  Folders folders_;
  mutable std::vector<std::string> read_;
};

struct SplitCase {
  std::string_view argument;
  std::string_view folder;
  std::string_view last;
};

TEST(SplitAtLastComponent, CutsAfterTheLastSeparatorOrADrive) {
  const std::vector<SplitCase> cases = {
      {"x.bin", "", "x.bin"},
      {"sub\\x.bin", "sub\\", "x.bin"},
      {"sub/x.bin", "sub/", "x.bin"},
      {"a\\b/c", "a\\b/", "c"},
      {"C:x.bin", "C:", "x.bin"},
      {"c:\\x.bin", "c:\\", "x.bin"},
      {"1:x.bin", "", "1:x.bin"},
      {R"(\\?\C:\data\x.bin)", R"(\\?\C:\data\)", "x.bin"},
      {R"(\\server.domain\share\x.bin)", R"(\\server.domain\share\)", "x.bin"},
      {"folder\\", "folder\\", ""},
      {"", "", ""},
  };
  for (const SplitCase& c : cases) {
    const ArgumentParts parts = splitAtLastComponent(c.argument);
    EXPECT_EQ(parts.folder, c.folder) << c.argument;
    EXPECT_EQ(parts.last, c.last) << c.argument;
  }
}

struct WildcardCase {
  std::string_view argument;
  bool expected;
};

TEST(HasWildcard, LooksAtTheLastComponentOnly) {
  const std::vector<WildcardCase> cases = {
      {"*.bin", true},
      {"x?.bin", true},
      {"sub\\*.bin", true},
      {"C:*.bin", true},
      {R"(\\?\C:\data\*.bin)", true},
      {"x.bin", false},
      {"", false},
      {"a*\\x.bin", false},
      {"a?/x.bin", false},
      {R"(\\?\C:\data\x.bin)", false},
      {R"(\\?\UNC\server\share\x.bin)", false},
  };
  for (const WildcardCase& c : cases) EXPECT_EQ(hasWildcard(c.argument), c.expected) << c.argument;
}

struct MatchCase {
  const char* name;
  std::string_view pattern;
  std::string_view candidate;
  bool matches;
};

TEST(MatchesWildcard, StarAndQuestionMarkOverWholeCharactersIgnoringCase) {
  const TestFolders names;
  const std::vector<MatchCase> cases = {
      {"extension", "*.bin", "x.bin", true},
      {"a longer extension is another name", "*.bin", "x.binary", false},
      {"what follows the extension", "*.bin", "x.bin.old", false},
      {"star takes nothing", "*.bin", ".bin", true},
      {"case ignored", "*.bin", "X.BIN", true},
      {"case ignored in the pattern", "DATA*", "data-1.bin", true},
      {"case ignored beyond ASCII", "M\u00dcSLI*", "m\u00fcsli.bin", true},
      {"another letter beyond ASCII", "m\u00fcsli*", "m\u00f6sli.bin", false},
      {"question mark, one letter", "?.bin", "x.bin", true},
      {"question mark, not two", "?.bin", "xy.bin", false},
      {"question mark, not none", "x?.bin", "x.bin", false},
      {"question mark, two bytes", "?.bin", "\u00fc.bin", true},
      {"question mark, three bytes", "?.bin", "\u5b57.bin", true},
      {"question mark, four bytes", "?.bin", "\U0001D11E.bin", true},
      {"question mark, a stray byte", "a?", "a\xff", true},
      {"a literal name", "x.bin", "x.bin", true},
      {"a literal name, another", "x.bin", "y.bin", false},
      {"star alone", "*", "anything.at.all", true},
      {"two stars", "**", "x", true},
      {"stars between letters", "a*b*c", "aXXbYYc", true},
      {"stars, the last letter missing", "a*b*c", "aXXbYY", false},
      {"going back more than once", "*a*a*a", "aaaa", true},
      {"too short for the letters", "a*a", "a", false},
      {"star dot star, no dot", "*.*", "README", true},
      {"star dot star, dots", "*.*", "x.tar.gz", true},
      {"dot star, no extension", "x.*", "x", true},
      {"dot star, another name", "x.*", "xy", false},
      {"dot star, an extension", "x.*", "x.bin", true},
      {"empty pattern", "", "x", false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(matchesWildcard(c.pattern, c.candidate, names), c.matches) << c.name;
  }
}

struct ExpandCase {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<std::string> expanded;
};

TEST(ExpandWildcards, ReplacesAPatternByTheFilesItMatchesInTheSystemsOrder) {
  const TestFolders folders(Folders{
      {"", {"b.bin", "A.bin", "a.binary", "C.BIN", "notes.txt"}},
      {"Sub\\", {"x.bin", "y.bin"}},
      {"twins/", {"x.bin", "X.bin"}},
      {"C:", {"d.bin"}},
  });
  const std::vector<ExpandCase> cases = {
      {"ignoring case, not by bytes", {"prog", "*.bin"}, {"prog", "A.bin", "b.bin", "C.BIN"}},
      {"the folder as written", {"prog", "Sub\\*.BIN"}, {"prog", "Sub\\x.bin", "Sub\\y.bin"}},
      {"the same but for case, by bytes",
       {"prog", "twins/?.bin"},
       {"prog", "twins/X.bin", "twins/x.bin"}},
      {"a drive's folder", {"prog", "C:*"}, {"prog", "C:d.bin"}},
      {"in place among the others",
       {"prog", "-q", "n*", "--", "plain.bin"},
       {"prog", "-q", "notes.txt", "--", "plain.bin"}},
      {"no match stays", {"prog", "*.m"}, {"prog", "*.m"}},
      {"a folder that cannot be read stays", {"prog", "none\\*.bin"}, {"prog", "none\\*.bin"}},
      {"the program's own name", {"*.bin"}, {"*.bin"}},
  };
  for (const ExpandCase& c : cases) {
    EXPECT_EQ(expandWildcards(c.arguments, folders), c.expanded) << c.name;
  }
}

TEST(ExpandWildcards, ReadsNoFolderForArgumentsWithoutWildcards) {
  const TestFolders folders(Folders{{"", {"x.bin"}}});
  const std::vector<std::string> arguments = {"prog*", "x.bin", R"(a*\x.bin)", R"(\\?\C:\x.bin)"};

  EXPECT_EQ(expandWildcards(arguments, folders), arguments);
  EXPECT_TRUE(folders.foldersRead().empty());
}

TEST(ExpandedArguments, ExpandsWhenTheArgumentsAreTaken) {
  const TestFolders folders(Folders{{"sub/", {"b.bin", "a.bin"}}});
  const std::vector<std::string> given = {"prog", "sub/*"};
  const testing::ListedArguments source(given);
  const ExpandedArguments expanded(source, folders);
  EXPECT_TRUE(folders.foldersRead().empty());

  EXPECT_EQ(expanded.take(), (std::vector<std::string>{"prog", "sub/a.bin", "sub/b.bin"}));
  EXPECT_EQ(folders.foldersRead(), std::vector<std::string>{"sub/"});
}

}  // namespace
}  // namespace dolmer
