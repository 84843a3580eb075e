#include "core/offset_table.h"

#include <algorithm>
#include <bit>

#include "core/failures.h"

namespace dolmer {
namespace {

constexpr unsigned kFirstEntryMissingByte = 23;
constexpr unsigned kFirstEntryMissingLastByte = 22;
constexpr unsigned kLaterEntryMissingByte = 30;
constexpr unsigned kLaterEntryMissingLastByte = 29;
constexpr unsigned kPieceOutsideContainer = 36;

unsigned missingByteCheck(int entry, int byteInEntry) {
  const bool lastByte = byteInEntry == 3;
  if (entry == 0) return lastByte ? kFirstEntryMissingLastByte : kFirstEntryMissingByte;
  return lastByte ? kLaterEntryMissingLastByte : kLaterEntryMissingByte;
}

std::uint64_t widenWithSign(std::uint32_t raw) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(raw)));
}

void appendHex(std::string& out, std::uint64_t value, std::size_t minWidth) {
  const std::size_t at = out.size();
  out.resize(at + reportValueWidth(value, minWidth));
  writeReportValue(value, std::span<char>(out).subspan(at));
}

// The four bytes of an entry, big-endian, as decodeEntry reads them.
std::array<std::byte, 4> encodeEntry(std::uint32_t value) {
  // The casts keep the low eight bits of each shifted value.
  return {static_cast<std::byte>(value >> 24), static_cast<std::byte>(value >> 16),
          static_cast<std::byte>(value >> 8), static_cast<std::byte>(value)};
}

// The end of piece k (1 to 12): the value of entry k for pieces 1 to 11,
// the container size for piece 12. Raises as decodeEntry does.
std::uint64_t pieceEnd(std::span<const std::byte> container, int k, std::uint32_t containerSize) {
  return k < kPieceCount ? decodeEntry(container, k) : containerSize;
}

}  // namespace

std::uint64_t decodeEntry(std::span<const std::byte> container, int k) {
  std::uint32_t raw = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t at = 4 * static_cast<std::size_t>(k) + static_cast<std::size_t>(i);
    if (at >= container.size()) throw ArrayBoundsError(missingByteCheck(k, i));
    raw = (raw << 8) | std::to_integer<std::uint32_t>(container[at]);
  }
  return widenWithSign(raw);
}

OffsetTableBytes encodeOffsetTable(const std::array<std::uint64_t, kPieceCount>& pieceSizes) {
  OffsetTableBytes table{};
  std::uint64_t end = kOffsetTableSize;
  for (std::size_t entry = 0; entry < kPieceCount; ++entry) {
    const std::array<std::byte, 4> bytes = encodeEntry(static_cast<std::uint32_t>(end));
    std::copy(bytes.begin(), bytes.end(), table.begin() + static_cast<std::ptrdiff_t>(4 * entry));
    end += pieceSizes.at(entry);
  }
  return table;
}

std::optional<PieceBounds> OffsetTableWalker::next() {
  if (nextIndex_ > kPieceCount) return std::nullopt;
  if (nextIndex_ == 1) start_ = decodeEntry(container_, 0);
  const int index = nextIndex_++;
  const std::uint64_t end = pieceEnd(container_, index, containerSize_);
  const PieceBounds piece{index, start_, end, end - start_};
  start_ = end;
  return piece;
}

std::string formatReportLine(std::uint64_t start, std::uint64_t end, std::uint64_t length) {
  std::string line;
  line.reserve(64);
  appendReportLine(line, start, end, length);
  return line;
}

void appendReportLine(std::string& out, std::uint64_t start, std::uint64_t end,
                      std::uint64_t length) {
  out += "cur : ";
  appendHex(out, start, kReportBoundWidth);
  out += " next : ";
  appendHex(out, end, kReportBoundWidth);
  out += " - length : ";
  appendHex(out, length, kReportLengthWidth);
}

std::size_t reportValueWidth(std::uint64_t value, std::size_t minWidth) {
  const auto digits =
      static_cast<std::size_t>(std::max(1, (static_cast<int>(std::bit_width(value)) + 3) / 4));
  return std::max(digits, minWidth);
}

void writeReportValue(std::uint64_t value, std::span<char> into) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  for (auto digit = into.rbegin(); digit != into.rend(); ++digit, value >>= 4) {
    *digit = kDigits[value & 0xfU];
  }
}

void checkPieceStart(std::uint64_t start, std::uint32_t containerSize) {
  if (static_cast<std::uint32_t>(start) >= containerSize) {
    throw ArrayBoundsError(kPieceOutsideContainer);
  }
}

PieceSpan pieceSpan(std::uint64_t start, std::uint64_t length, std::uint32_t containerSize) {
  const PieceSpan span{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(length)};
  // Computed in 64 bits: two 32-bit numbers cannot overflow it.
  if (std::uint64_t{span.offset} + span.count > containerSize) {
    throw ArrayBoundsError(kPieceOutsideContainer);
  }
  return span;
}

PieceSpan checkedPieceSpan(const PieceBounds& piece, std::uint32_t containerSize) {
  checkPieceStart(piece.start, containerSize);
  return pieceSpan(piece.start, piece.length, containerSize);
}

}  // namespace dolmer
