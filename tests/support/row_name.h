// The names that the rows of a parameterised test carry in its full name,
// so that a failing row is named in a few words on one line of a terminal.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace dolmer::testing {

// `text` as a test name: its words run together, each starting with a
// capital letter, and everything but letters and digits left out, so that
// "piece 5 shrank" becomes "Piece5Shrank" and "FullDevice" stays as it is.
inline std::string testNameOf(std::string_view text) {
  std::string name;
  bool wordStarts = true;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) == 0) {
      wordStarts = true;
      continue;
    }
    name += wordStarts ? static_cast<char>(std::toupper(byte)) : c;
    wordStarts = false;
  }
  return name;
}

// The name generator of a table whose rows have a `name`:
//   INSTANTIATE_TEST_SUITE_P(Rows, SomeTest, ::testing::ValuesIn(kRows), rowName);
struct RowName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return testNameOf(info.param.name);
  }
};
inline constexpr RowName rowName;

}  // namespace dolmer::testing
