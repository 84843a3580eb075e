// The offset table at the head of every container, the bounds of its twelve
// pieces, their report line, and the checks that keep every piece inside the
// container's bytes.
//
// A container starts with twelve 32-bit big-endian entries. Entry 0 is the
// start of piece 1, entry k the end of piece k and the start of piece k + 1,
// and piece 12 ends at the end of the container. Start, end and length are
// unsigned 64-bit values; the length is end - start, wrapping.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dolmer {

inline constexpr int kPieceCount = 12;
// One four-byte entry per piece: the start of piece 1, then the ends of
// pieces 1 to 11 (piece 12 ends with the container).
inline constexpr std::uint64_t kOffsetTableSize = std::uint64_t{4} * kPieceCount;
// The container size is a 32-bit count: containers are smaller than this.
inline constexpr std::uint64_t kContainerSizeLimit = std::uint64_t{1} << 32;

// The value of entry k (0 to 11): its four bytes as a big-endian 32-bit
// number, read as signed and widened with sign, so 0x80000000 and above
// become 0xFFFFFFFF80000000 and above. Each byte is checked against the
// container's length before it is read; the first one missing raises
// ArrayBoundsError 23 (b0-b2 of entry 0), 22 (b3 of entry 0), 30 (b0-b2 of
// entries 1-11) or 29 (b3 of entries 1-11).
std::uint64_t decodeEntry(std::span<const std::byte> container, int k);

// The 48 bytes of an offset table.
using OffsetTableBytes = std::array<std::byte, kOffsetTableSize>;

// The table of a container whose pieces have the given sizes, laid out one
// after the other behind the table: entry 0 is 48, entry k the end of piece
// k. The sizes with the table must come to less than 4 GiB, so that every
// entry fits 32 bits.
OffsetTableBytes encodeOffsetTable(const std::array<std::uint64_t, kPieceCount>& pieceSizes);

// One piece as the table gives it: its index (1 to 12), its start, its end
// and its length.
struct PieceBounds {
  int index;
  std::uint64_t start;
  std::uint64_t end;
  std::uint64_t length;
};

// Walks the offset table piece by piece, in order. Each call of next()
// decodes only what that piece needs: entry 0 with piece 1, entry k with
// piece k, the container size for piece 12. It checks nothing beyond the
// bytes it decodes, so each program keeps its own order of steps around it.
class OffsetTableWalker final {
 public:
  OffsetTableWalker(std::span<const std::byte> container, std::uint32_t containerSize)
      : container_(container), containerSize_(containerSize) {}

  // The bounds of the next piece; empty after piece 12. Raises as
  // decodeEntry does.
  std::optional<PieceBounds> next();

 private:
  std::span<const std::byte> container_;
  std::uint32_t containerSize_;
  int nextIndex_ = 1;
  std::uint64_t start_ = 0;
};

// The widths the report line fills its values to.
inline constexpr std::size_t kReportBoundWidth = 5;
inline constexpr std::size_t kReportLengthWidth = 4;

// One value as the report line prints it: lowercase hex of the full 64-bit
// value, zero-filled on the left to minWidth, never cut. reportValueWidth
// gives the number of characters it takes, and writeReportValue writes it
// into exactly that many, for output made in bulk.
std::size_t reportValueWidth(std::uint64_t value, std::size_t minWidth);
void writeReportValue(std::uint64_t value, std::span<char> into);

// "cur : %05x next : %05x - length : %04x", each value as
// writeReportValue writes it.
std::string formatReportLine(std::uint64_t start, std::uint64_t end, std::uint64_t length);
void appendReportLine(std::string& out, std::uint64_t start, std::uint64_t end,
                      std::uint64_t length);

// Passes when the low 32 bits of start lie below the container size;
// otherwise raises ArrayBoundsError 36.
void checkPieceStart(std::uint64_t start, std::uint32_t containerSize);

// What the piece file writer receives for a piece: the bytes from offset, as
// many as count, in the container's buffer.
struct PieceSpan {
  std::uint32_t offset;
  std::uint32_t count;
};

// The span of a piece: offset = low 32 bits of start, count = low 32 bits of
// the length. A span that would reach past the container's end raises
// ArrayBoundsError 36, the failure of the start check, so no byte outside
// the container is ever touched. In containers above 2 GiB, entries with the
// top bit set still address the right bytes, since only the low bits count.
PieceSpan pieceSpan(std::uint64_t start, std::uint64_t length, std::uint32_t containerSize);

// The piece rule: the start check, then the span, in that order, so that a
// piece of length 0 that starts at the container's end is refused too.
// Raises ArrayBoundsError 36 when either fails.
PieceSpan checkedPieceSpan(const PieceBounds& piece, std::uint32_t containerSize);

}  // namespace dolmer
