#include "core/display_width.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "core/quoting.h"

namespace dolmer {
namespace {

struct WidthCase {
  const char* label;
  std::string text;
  std::size_t columns;
};

class Widths : public ::testing::TestWithParam<WidthCase> {};

TEST_P(Widths, AsATerminalShowsThem) {
  const WidthCase& row = GetParam();
  EXPECT_EQ(displayWidth(row.text), row.columns);
}

std::vector<WidthCase> widthCases() {
  return {
      {"Empty", "", 0},
      {"Ascii", "c01.m", 5},
      {"AsciiPunctuationAndSpace", "a b~!", 5},
      {"PrecomposedLatin", "caf\xc3\xa9", 4},
      // "e" and U+0301 COMBINING ACUTE ACCENT: one column.
      {"LatinWithCombiningAccent", "cafe\xcc\x81", 4},
      {"TwoCombiningMarksOnOneLetter", "a\xcc\x88\xcc\xa3z", 2},
      {"CombiningMarkFirst", "\xcc\x81x", 1},
      {"HebrewPoint", "\xd7\xa9\xd6\xb8", 1},
      {"DevanagariSignVirama", "\xe0\xa4\x95\xe0\xa5\x8d\xe0\xa4\xb7", 2},
      {"CombiningMarkForSymbols", "x\xe2\x83\x97", 1},
      {"CjkIdeographs", "\xe4\xb8\xad\xe6\x96\x87", 4},
      {"FirstAndLastCjkIdeograph", "\xe4\xb8\x80\xe9\xbf\xbf", 4},
      {"CjkExtensionA", "\xe3\x90\x80", 2},
      {"CjkExtensionB", "\xf0\xa0\x80\x80", 2},
      {"PlaneThreeIdeograph", "\xf0\xb0\x80\x80", 2},
      {"Hiragana", "\xe3\x81\x82", 2},
      {"KatakanaWithVoicedMark", "\xe3\x82\xab\xe3\x82\x99", 2},
      {"IdeographicSpace", "\xe3\x80\x80", 2},
      {"HangulSyllables", "\xed\x95\x9c\xea\xb8\x80", 4},
      {"LastHangulSyllable", "\xed\x9e\xa3", 2},
      // U+1100 (leading consonant) is wide; U+1161 and U+11A8 join it.
      {"HangulJamoForOneSyllable", "\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8", 2},
      {"FullwidthLetter", "\xef\xbc\xa1", 2},
      {"HalfwidthKatakana", "\xef\xbd\xb1", 1},
      {"FullwidthYenSign", "\xef\xbf\xa5", 2},
      {"GrinningFace", "\xf0\x9f\x98\x80", 2},
      {"RocketAndPackage", "\xf0\x9f\x9a\x80\xf0\x9f\x93\xa6", 4},
      {"SupplementalEmoji", "\xf0\x9f\xa5\xb0", 2},
      {"WatchSymbolIsWide", "\xe2\x8c\x9a", 2},
      {"NarrowSymbolIsOneColumn", "\xe2\x82\xac\xe2\x86\x92", 2},
      // Man, ZERO WIDTH JOINER, woman: the joiner takes no column.
      {"ZeroWidthJoiner", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9", 4},
      {"ZeroWidthSpace",
       "a\xe2\x80\x8b"
       "b",
       2},
      {"WordJoinerAndByteOrderMark", "\xe2\x81\xa0\xef\xbb\xbfx", 1},
      {"VariationSelector", "\xe2\x9d\xa4\xef\xb8\x8f", 1},
      {"TagCharacter", "\xf3\xa0\x80\xa1", 0},
      {"VariationSelectorSupplement", "\xe8\xbe\xbb\xf3\xa0\x84\x80", 2},
      {"SoftHyphenIsShown", "\xc2\xad", 1},
      {"NoBreakSpace", "\xc2\xa0", 1},
      {"PrivateUse", "\xee\x80\x80", 1},
      // A byte that starts no valid sequence: one column, the replacement
      // character a terminal shows.
      {"LoneLatin1Byte", "caf\xe9", 4},
      {"LoneContinuationByte", "\xa0z", 2},
      {"SequenceCutShort", "\xe4\xb8", 2},
      {"SequenceCutByAnotherLead", "\xe4\xb8\xe4\xb8\xad", 4},
      {"OverlongSlash", "\xc0\xaf", 2},
      {"OverlongThreeBytes", "\xe0\x80\xaf", 3},
      {"Surrogate", "\xed\xa0\x80", 3},
      {"PastTheLastCodePoint", "\xf4\x90\x80\x80", 4},
      {"ByteFF", "\xff", 1},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, Widths, ::testing::ValuesIn(widthCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// The ends of ranges, where a table slip shows first.
struct CharacterCase {
  char32_t character;
  int columns;
};

TEST(CharacterWidth, TheEndsOfTheRangesFallOnTheRightSide) {
  const std::vector<CharacterCase> cases = {
      {0x02FF, 1},  {0x0300, 0},  {0x036F, 0},  {0x0370, 1},  {0x10FF, 1},  {0x1100, 2},
      {0x115F, 2},  {0x1160, 0},  {0x11FF, 0},  {0x1200, 1},  {0x200A, 1},  {0x200B, 0},
      {0x200F, 0},  {0x2010, 1},  {0x20CF, 1},  {0x20D0, 0},  {0x2E7F, 1},  {0x2E80, 2},
      {0x303E, 2},  {0x303F, 1},  {0x3040, 1},  {0x3041, 2},  {0x4DBF, 2},  {0x4E00, 2},
      {0x9FFF, 2},  {0xA000, 2},  {0xA4C6, 2},  {0xA4C7, 1},  {0xABFF, 1},  {0xAC00, 2},
      {0xD7A3, 2},  {0xD7A4, 1},  {0xF8FF, 1},  {0xF900, 2},  {0xFAFF, 2},  {0xFB00, 1},
      {0xFDFF, 1},  {0xFE00, 0},  {0xFE0F, 0},  {0xFE10, 2},  {0xFE1F, 1},  {0xFE20, 0},
      {0xFE2F, 0},  {0xFE30, 2},  {0xFE4F, 2},  {0xFF00, 1},  {0xFF01, 2},  {0xFF60, 2},
      {0xFF61, 1},  {0xFFDF, 1},  {0xFFE0, 2},  {0xFFE6, 2},  {0xFFE7, 1},  {0x1F2FF, 1},
      {0x1F300, 2}, {0x1F64F, 2}, {0x1F650, 1}, {0x1F8FF, 1}, {0x1F947, 2}, {0x1F9FF, 2},
      {0x1FFFF, 1}, {0x20000, 2}, {0x2FFFD, 2}, {0x2FFFE, 1}, {0x30000, 2}, {0x3FFFD, 2},
      {0x3FFFE, 1}, {0xE00FF, 1}, {0xE0100, 0}, {0xE01EF, 0}, {0xE01F0, 1}, {0x10FFFF, 1},
  };
  for (const CharacterCase& c : cases) {
    EXPECT_EQ(characterWidth(c.character), c.columns)
        << "U+" << std::hex << static_cast<unsigned long>(c.character);
  }
}

TEST(CharacterWidth, ControlsTakeNoColumnAndPrintableAsciiOne) {
  for (char32_t c = 0; c < 0x20; ++c) EXPECT_EQ(characterWidth(c), 0) << static_cast<unsigned>(c);
  for (char32_t c = 0x20; c < 0x7f; ++c)
    EXPECT_EQ(characterWidth(c), 1) << static_cast<unsigned>(c);
  for (char32_t c = 0x7f; c <= 0x9f; ++c)
    EXPECT_EQ(characterWidth(c), 0) << static_cast<unsigned>(c);
  EXPECT_EQ(characterWidth(0xa0), 1);
}

// The table sees a name as it is shown: quoted where it holds controls, and
// the quoted form is as wide as it is long, whatever bytes the controls
// were.
TEST(QuotedNameWidth, IsThatOfTheEscapesForItsControls) {
  const std::vector<std::string> names = {
      "a\nb.bin",
      "\x1b[2J",
      // A lone C1 byte, and U+009B: octal, so that the letters after them
      // are no part of the escape.
      "a\233b",
      "\302\23331m",
      "tab\there",
  };
  for (const std::string& name : names) {
    const std::string shown = quotedName(name);
    ASSERT_NE(shown, name);
    EXPECT_EQ(displayWidth(shown), shown.size()) << shown;
  }
  // A wide letter beside a control stays wide in the quoted form: U+4E2D
  // and a line feed are shown as a quote, U+4E2D and a quote (4 columns),
  // then $'\n' (5).
  EXPECT_EQ(displayWidth(quotedName("\xe4\xb8\xad\n")), 9U);
}

}  // namespace
}  // namespace dolmer
