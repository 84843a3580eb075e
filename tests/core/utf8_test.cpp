#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace dolmer {
namespace {

struct FrontCase {
  const char* label;
  std::string_view text;
  std::size_t length;
  bool valid;
  char32_t character;
};

TEST(Utf8Front, ReadsValidSequencesAndTakesAnyOtherByteAloneAsInvalid) {
  const std::vector<FrontCase> cases = {
      {"ASCII", "Ab", 1, true, U'A'},
      {"two bytes", "\xC3\xA9x", 2, true, U'\u00E9'},
      {"the first C1 control", "\xC2\x80", 2, true, U'\u0080'},
      {"three bytes", "\xE2\x82\xAC", 3, true, U'\u20AC'},
      {"four bytes", "\xF0\x9F\x98\x80", 4, true, U'\U0001F600'},
      {"the last character", "\xF4\x8F\xBF\xBF", 4, true, U'\U0010FFFF'},
      {"a continuation byte alone", "\x80", 1, false, 0},
      {"an overlong two-byte lead", "\xC1\xBF", 1, false, 0},
      {"an overlong three-byte form", "\xE0\x80\x80", 1, false, 0},
      {"an overlong four-byte form", "\xF0\x80\x80\x80", 1, false, 0},
      {"a surrogate", "\xED\xA0\x80", 1, false, 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 1, false, 0},
      {"a lead past F4", "\xF5\x80\x80\x80", 1, false, 0},
      {"cut short by the end", "\xE2\x82", 1, false, 0},
      {"cut short by ASCII", "\xE2\x82x", 1, false, 0},
  };
  for (const FrontCase& c : cases) {
    SCOPED_TRACE(c.label);
    const Utf8Front front = decodeUtf8Front(c.text);
    EXPECT_EQ(front.length, c.length);
    EXPECT_EQ(front.valid, c.valid);
    if (c.valid) {
      EXPECT_EQ(front.character, c.character);
    }
  }
}

}  // namespace
}  // namespace dolmer
