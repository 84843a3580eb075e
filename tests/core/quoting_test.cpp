#include "core/quoting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dolmer {
namespace {

struct QuotingCase {
  const char* label;
  std::string name;
  std::string shown;
};

class Quoting : public ::testing::TestWithParam<QuotingCase> {};

TEST_P(Quoting, ShowsTheNameSoThatAShellReadsItBack) {
  const QuotingCase& row = GetParam();
  EXPECT_EQ(quotedName(row.name), row.shown);
  EXPECT_EQ(needsQuoting(row.name), row.shown != row.name);
}

std::vector<QuotingCase> quotingCases() {
  return {
      {"Plain", "x.bin", "x.bin"},
      {"Empty", "", ""},
      {"LineFeed", "a\nb.bin", "'a'$'\\n''b.bin'"},
      {"Escape", "\x1b[2J", "$'\\033''[2J'"},
      {"Delete", "a\x7f", "'a'$'\\177'"},
      {"QuoteInAQuotedName", "it's\t", "'it'\\''s'$'\\t'"},
      {"UnicodeLetters", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      // A valid sequence whose continuation bytes lie in 0x80..0x9f is a
      // letter, not a control: U+0100, U+015B, U+4E00.
      {"ContinuationBytesOfLetters", "\xc4\x80\xc5\x9b\xe4\xb8\x80",
       "\xc4\x80\xc5\x9b\xe4\xb8\x80"},
      {"FirstC1Character", "a\xc2\x80", "'a'$'\\302\\200'"},
      {"ControlSequenceIntroducer",
       "\xc2\x9b"
       "31m.bin",
       "$'\\302\\233''31m.bin'"},
      {"LastC1Character", "\xc2\x9fz", "$'\\302\\237''z'"},
      {"NoBreakSpaceIsNoControl",
       "a\xc2\xa0"
       "b",
       "a\xc2\xa0"
       "b"},
      {"LoneC1Byte",
       "a\x9b"
       "b",
       "'a'$'\\233''b'"},
      {"LoneByteAfterC1Range",
       "a\xa0"
       "b",
       "a\xa0"
       "b"},
      {"LoneLatin1Letter", "caf\xe9", "caf\xe9"},
      // Bytes that start no valid sequence stand as they are, but for those
      // in 0x80..0x9f: a sequence cut short, an overlong form, a surrogate.
      {"TruncatedSequence", "\xe2\x82", "'\xe2'$'\\202'"},
      {"OverlongFormOfC1", "\xc1\x9b", "'\xc1'$'\\233'"},
      {"Surrogate", "\xed\xa0\x80", "'\xed\xa0'$'\\200'"},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, Quoting, ::testing::ValuesIn(quotingCases()),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace dolmer
