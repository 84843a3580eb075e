#include "piece_file.h"

#include <array>
#include <charconv>
#include <utility>

#include "failures.h"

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

PieceFile createPieceFile(Platform& platform, const std::string& name) {
  std::unique_ptr<WritableFile> file = platform.createForWriting(name);
  if (file == nullptr) throw OpenException(name);
  return PieceFile(std::move(file));
}

void writePiece(PieceFile& file, std::span<const std::byte> piece) {
  while (!piece.empty()) {
    const std::size_t written = file.writeSome(piece);
    if (written == 0) throw WriteException();
    piece = piece.subspan(written);
  }
}

void closePieceFile(PieceFile& file) noexcept { file.close(); }

}  // namespace dolmer
