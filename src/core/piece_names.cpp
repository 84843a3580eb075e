#include "core/piece_names.h"

#include <array>
#include <charconv>

#include "core/failures.h"

namespace dolmer {
namespace {

constexpr unsigned kEmptyArgument = 20;

// The piece index in decimal, at least two digits.
std::string pieceIndexText(int pieceIndex) {
  std::array<char, 12> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), pieceIndex);
  std::string text(digits.data(), result.ptr);
  if (text.size() < 2) text.insert(0, 1, '0');
  return text;
}

}  // namespace

std::string baseNameOf(const std::string& argumentText) {
  if (argumentText.empty()) throw ArrayBoundsError(kEmptyArgument);
  return argumentText.substr(0, argumentText.find('.'));
}

std::string pieceFileName(const std::string& baseName, int pieceIndex) {
  return baseName + pieceIndexText(pieceIndex) + ".m";
}

}  // namespace dolmer
