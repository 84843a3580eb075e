#include "core/json_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace dolmer {
namespace {

// What each append gives after a text already in the string, which it
// must keep.
constexpr std::string_view kBefore = "[";

std::string appendedString(std::string_view bytes) {
  std::string out(kBefore);
  appendJsonString(out, bytes);
  return out;
}

std::string appendedField(std::string_view field, std::string_view bytes) {
  std::string out(kBefore);
  appendJsonTextField(out, field, bytes);
  return out;
}

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  std::string json;
};

TEST(JsonText, InvalidBytesBecomeReplacementCharactersOneEach) {
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<Utf8Case> cases = {
      {"ASCII", "x.bin", true, "\"x.bin\""},
      {"two-byte", "\xC3\xA9.bin", true, "\"\xC3\xA9.bin\""},
      {"four-byte", "\xF0\x9F\x98\x80", true, "\"\xF0\x9F\x98\x80\""},
      {"a lone high byte",
       "a\xFF"
       "b",
       false, "\"a" + r + "b\""},
      {"overlong slash", "\xC0\xAF", false, "\"" + r + r + "\""},
      {"a surrogate", "\xED\xA0\x80", false, "\"" + r + r + r + "\""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, "\"" + r + r + r + r + "\""},
      {"cut short", "a\xE2\x82", false, "\"a" + r + r + "\""},
      {"quote, backslash, controls", "\"\\\n\x01\x7F", true, R"("\"\\\n\u0001\u007f")"},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
    EXPECT_EQ(appendedString(c.bytes), std::string(kBefore) + c.json);
  }
}

TEST(JsonText, Base64OfEachPadding) {
  EXPECT_EQ(base64Of(""), "");
  EXPECT_EQ(base64Of("f"), "Zg==");
  EXPECT_EQ(base64Of("fo"), "Zm8=");
  EXPECT_EQ(base64Of("foo"), "Zm9v");
  EXPECT_EQ(base64Of("\xFF\xFE\xFD"), "//79");
}

TEST(JsonText, ABytesFieldOnlyBesideANameThatIsNotUtf8) {
  EXPECT_EQ(appendedField("container", "x.bin"), "[\"container\":\"x.bin\"");
  EXPECT_EQ(appendedField("container", "x\xFF"),
            "[\"container\":\"x\xEF\xBF\xBD\",\"container_bytes\":\"eP8=\"");
}

}  // namespace
}  // namespace dolmer
