#include "core/piece_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/failures.h"
#include "failure_message.h"

namespace dolmer {
namespace {

struct BaseNameCase {
  const char* argument;
  const char* baseName;
};

TEST(BaseNameOf, IsTheTextBeforeTheFirstDot) {
  const std::vector<BaseNameCase> cases = {
      {"a.b.c", "a"},         {"dir.old/x.bin", "dir"},
      {"dir/x.bin", "dir/x"}, {".hidden", ""},
      {"./x.bin", ""},        {"../x.bin", ""},
      {"data", "data"},       {"data.", "data"},
      {"-v.bin", "-v"},       {"C:\\in\\x.y", "C:\\in\\x"},
      {"50%s.bin", "50%s"},
  };
  for (const auto& c : cases) EXPECT_EQ(baseNameOf(c.argument), c.baseName) << c.argument;
}

TEST(BaseNameOf, RefusesAnEmptyText) {
  EXPECT_EQ(testing::messageOf<ArrayBoundsError>([] { baseNameOf(""); }),
            "ArrayBoundsError dolmer(20)");
}

TEST(PieceFileName, JoinsBaseNameTwoDigitIndexAndSuffix) {
  const std::vector<std::string> expected = {"x01.m", "x02.m", "x03.m", "x04.m", "x05.m", "x06.m",
                                             "x07.m", "x08.m", "x09.m", "x10.m", "x11.m", "x12.m"};
  for (int k = 1; k <= 12; ++k) EXPECT_EQ(pieceFileName("x", k), expected[k - 1]);
  EXPECT_EQ(pieceFileName("", 1), "01.m");
  EXPECT_EQ(pieceFileName("dir/x", 12), "dir/x12.m");
  EXPECT_EQ(pieceFileName("x", 0), "x00.m");
  EXPECT_EQ(pieceFileName("x", 123), "x123.m");
}

}  // namespace
}  // namespace dolmer
