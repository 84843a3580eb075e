// Which pieces dolmer-pack takes for a container: the 4 GiB limit on the
// pieces with the offset table, judged without a sum that wraps, then a
// piece 12 that holds at least one byte; and the size of the container they
// make.
#include "core/packing_rule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace dolmer {
namespace {

constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;
constexpr std::uint64_t kLargest = ~std::uint64_t{0};

// Piece 12 of one byte, and the given size at piece `at` (1 to 11).
PieceSizes oneLargePiece(int at, std::uint64_t size) {
  PieceSizes sizes{};
  sizes.at(static_cast<std::size_t>(at - 1)) = size;
  sizes.back() = 1;
  return sizes;
}

struct VerdictCase {
  const char* name;
  PieceSizes sizes;
  PackingVerdict verdict;
};

TEST(PackingRule, JudgesTheSizeLimitThenTheLastPiece) {
  const std::vector<VerdictCase> cases = {
      {"one byte in piece 12", oneLargePiece(1, 0), PackingVerdict::kPacks},
      {"one byte in each", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, PackingVerdict::kPacks},
      {"one byte below 4 GiB with the table", oneLargePiece(7, k4GiB - 48 - 2),
       PackingVerdict::kPacks},
      {"4 GiB with the table", oneLargePiece(7, k4GiB - 48 - 1), PackingVerdict::kTooLarge},
      {"one piece of 4 GiB", oneLargePiece(2, k4GiB), PackingVerdict::kTooLarge},
      {"a piece 12 of 4 GiB", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, k4GiB}, PackingVerdict::kTooLarge},
      {"sizes whose 64-bit sum wraps to a small one",
       {kLargest - 47, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
       PackingVerdict::kTooLarge},
      {"two pieces that wrap together",
       {2, kLargest, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
       PackingVerdict::kTooLarge},
      {"every piece empty", {}, PackingVerdict::kLastPieceEmpty},
      {"only piece 12 empty",
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
       PackingVerdict::kLastPieceEmpty},
      {"too large and piece 12 empty",
       {k4GiB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       PackingVerdict::kTooLarge},
  };
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judgePieceSizes(c.sizes), c.verdict);
  }
}

TEST(PackingRule, TheContainerIsTheTableAndThePieces) {
  EXPECT_EQ(packedContainerSize(oneLargePiece(1, 0)), 49U);
  EXPECT_EQ(packedContainerSize({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), 48U + 78U);
  EXPECT_EQ(packedContainerSize(oneLargePiece(7, k4GiB - 48 - 2)), k4GiB - 1);
}

}  // namespace
}  // namespace dolmer
