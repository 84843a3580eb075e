#include "dolmer-cut/piece_checks.h"

#include <span>

namespace dolmer {
namespace {

std::string hex(std::uint64_t value) {
  std::string text = "0x";
  const std::size_t at = text.size();
  text.resize(at + reportValueWidth(value, 1));
  writeReportValue(value, std::span<char>(text).subspan(at));
  return text;
}

}  // namespace

std::string whyPieceBreaksTheRule(const PieceBounds& piece, std::uint32_t containerSize) {
  const auto start = static_cast<std::uint32_t>(piece.start);
  const auto end = static_cast<std::uint32_t>(piece.end);
  const std::string what = "piece " + std::to_string(piece.index);
  const std::string size = "size " + hex(containerSize) + ")";
  if (start == containerSize) {
    return what + " starts at the end of the container (start " + hex(piece.start) + ", " + size;
  }
  if (start > containerSize) {
    return what + " starts past the end of the container (start " + hex(piece.start) + ", " + size;
  }
  // The length wraps below the start, so offset and count reach past 4 GiB.
  if (end < start) {
    return what + " ends before it starts (start " + hex(piece.start) + ", end " + hex(piece.end) +
           ")";
  }
  return what + " ends past the end of the container (end " + hex(piece.end) + ", " + size;
}

}  // namespace dolmer
