#include "core/piece_names.h"

#include <array>
#include <charconv>

#include "core/failures.h"

namespace dolmer {
namespace {

constexpr unsigned kEmptyArgument = 20;

// The piece index in decimal, at least two digits ("%02d"). The text is at
// most 11 characters, short enough to stay inside the string itself.
std::string pieceIndexText(int pieceIndex) {
  if (pieceIndex >= 0 && pieceIndex < 100) {
    return {static_cast<char>('0' + pieceIndex / 10), static_cast<char>('0' + pieceIndex % 10)};
  }
  std::array<char, 12> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), pieceIndex);
  return {digits.data(), result.ptr};
}

}  // namespace

std::string baseNameOf(const std::string& argumentText) {
  if (argumentText.empty()) throw ArrayBoundsError(kEmptyArgument);
  return argumentText.substr(0, argumentText.find('.'));
}

std::string pieceFileName(const std::string& baseName, int pieceIndex) {
  std::string name;
  name.reserve(baseName.size() + 4);
  name += baseName;
  name += pieceIndexText(pieceIndex);
  name += ".m";
  return name;
}

}  // namespace dolmer
