#include "core/offset_table.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/failures.h"
#include "failure_message.h"

namespace dolmer {
namespace {

std::vector<std::byte> bytesOf(const std::vector<unsigned>& values) {
  std::vector<std::byte> bytes;
  bytes.reserve(values.size());
  for (unsigned value : values) bytes.push_back(static_cast<std::byte>(value));
  return bytes;
}

struct EntryCase {
  const char* name;
  std::vector<unsigned> bytes;
  std::uint64_t value;
};

TEST(DecodeEntry, ReadsBigEndianAndWidensWithSign) {
  const std::vector<EntryCase> cases = {
      {"table size", {0x00, 0x00, 0x00, 0x30}, 0x30},
      {"byte order", {0x01, 0x02, 0x03, 0x04}, 0x01020304},
      {"largest positive", {0x7f, 0xff, 0xff, 0xff}, 0x7fffffff},
      {"top bit", {0x80, 0x00, 0x00, 0x00}, 0xffffffff80000000},
      {"all ones", {0xff, 0xff, 0xff, 0xff}, 0xffffffffffffffff},
      {"low byte high bit", {0x00, 0x00, 0x00, 0x80}, 0x80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeEntry(bytesOf(c.bytes), 0), c.value);
  }
}

TEST(DecodeEntry, ReadsEntryKAtOffsetFourK) {
  std::vector<std::byte> table;
  for (unsigned k = 0; k < 12; ++k) {
    for (unsigned byte : {0u, 0u, k, 0xAu}) table.push_back(static_cast<std::byte>(byte));
  }
  for (int k = 0; k < 12; ++k) {
    EXPECT_EQ(decodeEntry(table, k), (static_cast<std::uint64_t>(k) << 8) | 0xA) << "entry " << k;
  }
}

struct MissingByteCase {
  std::size_t containerLength;
  int entry;
  const char* message;
};

TEST(DecodeEntry, NamesTheFirstMissingByte) {
  const std::vector<MissingByteCase> cases = {
      {0, 0, "ArrayBoundsError dolmer(23)"},
      {1, 0, "ArrayBoundsError dolmer(23)"},
      {2, 0, "ArrayBoundsError dolmer(23)"},
      {3, 0, "ArrayBoundsError dolmer(22)"},
      {4, 1, "ArrayBoundsError dolmer(30)"},
      {6, 1, "ArrayBoundsError dolmer(30)"},
      {7, 1, "ArrayBoundsError dolmer(29)"},
      {5, 3, "ArrayBoundsError dolmer(30)"},
      {44, 11, "ArrayBoundsError dolmer(30)"},
      {47, 11, "ArrayBoundsError dolmer(29)"},
      {48, 11, ""},
      {4, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.containerLength) + ", entry " +
                 std::to_string(c.entry));
    const std::vector<std::byte> container(c.containerLength, std::byte{0x7f});
    EXPECT_EQ(testing::messageOf<ArrayBoundsError>([&] { decodeEntry(container, c.entry); }),
              c.message);
  }
}

struct ReportCase {
  std::uint64_t start, end;
  const char* line;
};

TEST(FormatReportLine, FillsToWidthAndNeverCuts) {
  const std::vector<ReportCase> cases = {
      {0x30, 0x40, "cur : 00030 next : 00040 - length : 0010"},
      {0x80, 0xa0, "cur : 00080 next : 000a0 - length : 0020"},
      {0x1c0, 0x200, "cur : 001c0 next : 00200 - length : 0040"},
      {0, 0x30, "cur : 00000 next : 00030 - length : 0030"},
      {0x200, 0x200, "cur : 00200 next : 00200 - length : 0000"},
      {0x100000, 0x123456, "cur : 100000 next : 123456 - length : 23456"},
      {0xffffffff80000000, 0x40, "cur : ffffffff80000000 next : 00040 - length : 80000040"},
      {0xffffffffffffffff, 0x10, "cur : ffffffffffffffff next : 00010 - length : 0011"},
      {0x100, 0x80, "cur : 00100 next : 00080 - length : ffffffffffffff80"},
      {0xabcdef, 0xfedcba98, "cur : abcdef next : fedcba98 - length : fe30eca9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatReportLine(c.start, c.end, c.end - c.start), c.line);
  }
}

struct StartCase {
  const char* name;
  std::uint64_t start;
  std::uint32_t containerSize;
  bool passes;
};

TEST(CheckPieceStart, PassesOnlyBelowTheContainerSize) {
  const std::vector<StartCase> cases = {
      {"first byte", 0, 49, true},
      {"last byte", 0x1ff, 0x200, true},
      {"at the end", 0x200, 0x200, false},
      {"past the end", 0x201, 0x200, false},
      {"top bit entry", 0xffffffff80000000, 0x200, false},
      {"all ones", 0xffffffffffffffff, 0x200, false},
      {"only the low 32 bits count", 0xffffffff00000010, 0x200, true},
      {"top bit entry in a 3 GiB container", 0xffffffff80000000, 0xc0000000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string failure =
        testing::messageOf<ArrayBoundsError>([&] { checkPieceStart(c.start, c.containerSize); });
    EXPECT_EQ(failure, c.passes ? "" : "ArrayBoundsError dolmer(36)");
  }
}

struct SpanCase {
  const char* name;
  std::uint64_t start, end;
  std::uint32_t containerSize;
  bool inside;
  std::uint32_t offset, count;
};

TEST(PieceSpan, TakesLowBitsAndRefusesWhatLeavesTheContainer) {
  constexpr std::uint32_t k3GiB = 0xc0000000;
  const std::vector<SpanCase> cases = {
      {"inside", 0x30, 0x40, 0x200, true, 0x30, 0x10},
      {"ends at the end", 0x1c0, 0x200, 0x200, true, 0x1c0, 0x40},
      {"empty inside", 0xc0, 0xc0, 0x200, true, 0xc0, 0},
      {"ends past the end", 0x1c0, 0x201, 0x200, false, 0, 0},
      {"ends below its start", 0x100, 0x80, 0x200, false, 0, 0},
      {"ends far past the end", 0x30, 0x7fffffff, 0x200, false, 0, 0},
      {"top bit start and end, 3 GiB", 0xffffffffa0000000, 0xffffffffb0000000, k3GiB, true,
       0xa0000000, 0x10000000},
      {"top bit end, 3 GiB", 0x10, 0xffffffff90000000, k3GiB, true, 0x10, 0x8ffffff0},
      {"last piece after top bit start, 3 GiB", 0xffffffffa0000000, k3GiB, k3GiB, true, 0xa0000000,
       0x20000000},
      {"top bit end past a 3 GiB end", 0x10, 0xffffffffc0000001, k3GiB, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PieceSpan span{};
    const std::string failure = testing::messageOf<ArrayBoundsError>(
        [&] { span = pieceSpan(c.start, c.end - c.start, c.containerSize); });
    EXPECT_EQ(failure, c.inside ? "" : "ArrayBoundsError dolmer(36)");
    if (c.inside) {
      EXPECT_EQ(span.offset, c.offset);
      EXPECT_EQ(span.count, c.count);
    }
  }
}

// The start check comes before the span: an empty piece at the container's
// end, whose span alone would pass, is refused.
TEST(CheckedPieceSpan, RefusesWhatEitherTheStartOrTheSpanRefuses) {
  constexpr std::uint32_t k3GiB = 0xc0000000;
  const std::vector<SpanCase> cases = {
      {"inside", 0x30, 0x40, 0x200, true, 0x30, 0x10},
      {"ends at the end", 0x1c0, 0x200, 0x200, true, 0x1c0, 0x40},
      {"empty inside", 0xc0, 0xc0, 0x200, true, 0xc0, 0},
      {"empty at the end", 0x200, 0x200, 0x200, false, 0, 0},
      {"empty past the end", 0x201, 0x201, 0x200, false, 0, 0},
      {"starts inside, ends past the end", 0x1c0, 0x201, 0x200, false, 0, 0},
      {"ends below its start", 0x100, 0x80, 0x200, false, 0, 0},
      {"only the low 32 bits of the start count", 0xffffffff00000010, 0xffffffff00000020, 0x200,
       true, 0x10, 0x10},
      {"top bit start, 3 GiB", 0xffffffffa0000000, k3GiB, k3GiB, true, 0xa0000000, 0x20000000},
      {"top bit start past a 2 GiB end", 0xffffffffa0000000, 0xffffffffa0000000, 0x80000000, false,
       0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PieceBounds piece{3, c.start, c.end, c.end - c.start};
    PieceSpan span{};
    const std::string failure = testing::messageOf<ArrayBoundsError>(
        [&] { span = checkedPieceSpan(piece, c.containerSize); });
    EXPECT_EQ(failure, c.inside ? "" : "ArrayBoundsError dolmer(36)");
    if (c.inside) {
      EXPECT_EQ(span.offset, c.offset);
      EXPECT_EQ(span.count, c.count);
    }
  }
}

TEST(OffsetTableWalker, GivesTheTwelvePiecesOfAnEncodedTable) {
  const std::array<std::uint64_t, kPieceCount> sizes = {16, 0, 1, 2, 3, 0, 0, 5, 8, 13, 21, 34};
  const OffsetTableBytes table = encodeOffsetTable(sizes);
  std::uint64_t total = kOffsetTableSize;
  for (const std::uint64_t size : sizes) total += size;

  OffsetTableWalker walker(table, static_cast<std::uint32_t>(total));
  std::uint64_t start = kOffsetTableSize;
  for (int k = 1; k <= kPieceCount; ++k) {
    SCOPED_TRACE(k);
    const std::optional<PieceBounds> piece = walker.next();
    ASSERT_TRUE(piece.has_value());
    const std::uint64_t size = sizes.at(static_cast<std::size_t>(k - 1));
    EXPECT_EQ(piece->index, k);
    EXPECT_EQ(piece->start, start);
    EXPECT_EQ(piece->end, start + size);
    EXPECT_EQ(piece->length, size);
    start += size;
  }
  EXPECT_FALSE(walker.next().has_value());
  EXPECT_FALSE(walker.next().has_value());
}

// A container cut inside its table: each piece decodes only its own entry,
// so the pieces before the cut come out and the first one that needs a
// missing byte fails with that byte's check.
TEST(OffsetTableWalker, DecodesEachEntryOnlyWhenItsPieceIsAskedFor) {
  const OffsetTableBytes table = encodeOffsetTable({});
  const std::span<const std::byte> cut = std::span<const std::byte>(table).first(14);
  OffsetTableWalker walker(cut, 0x1000);
  EXPECT_EQ(walker.next()->index, 1);
  EXPECT_EQ(walker.next()->index, 2);
  EXPECT_EQ(testing::messageOf<ArrayBoundsError>([&] { walker.next(); }),
            "ArrayBoundsError dolmer(30)");

  OffsetTableWalker lastByteMissing(std::span<const std::byte>(table).first(15), 0x1000);
  lastByteMissing.next();
  lastByteMissing.next();
  EXPECT_EQ(testing::messageOf<ArrayBoundsError>([&] { lastByteMissing.next(); }),
            "ArrayBoundsError dolmer(29)");

  OffsetTableWalker noTable(std::span<const std::byte>(table).first(2), 0x1000);
  EXPECT_EQ(testing::messageOf<ArrayBoundsError>([&] { noTable.next(); }),
            "ArrayBoundsError dolmer(23)");
}

// Entry k is the end of piece k, entry 0 is 48; the sizes are taken as they
// are, so a sum above 2 GiB gives entries with the top bit set, which the
// walker widens with sign as dolmer does.
TEST(EncodeOffsetTable, WritesEachEndBigEndian) {
  std::array<std::uint64_t, kPieceCount> sizes{};
  sizes.at(0) = 0x80000000;
  const OffsetTableBytes table = encodeOffsetTable(sizes);
  EXPECT_EQ(decodeEntry(table, 0), 0x30U);
  for (int k = 1; k < kPieceCount; ++k) EXPECT_EQ(decodeEntry(table, k), 0xffffffff80000030U);
  EXPECT_EQ(std::to_integer<int>(table.at(4)), 0x80);
  EXPECT_EQ(std::to_integer<int>(table.at(7)), 0x30);
}

}  // namespace
}  // namespace dolmer
