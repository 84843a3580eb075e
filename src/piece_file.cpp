#include "piece_file.h"

#include <array>
#include <charconv>
#include <utility>

#include "failures.h"

namespace dolmer {
namespace {
constexpr unsigned kEmptyArgument = 20;
}

std::string baseNameOf(const std::string& argumentText) {
  if (argumentText.empty()) throw ArrayBoundsError(kEmptyArgument);
  return argumentText.substr(0, argumentText.find('.'));
}

std::string pieceIndexText(int pieceIndex) {
  std::array<char, 12> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), pieceIndex);
  std::string text(digits.data(), result.ptr);
  if (text.size() < 2) text.insert(0, 1, '0');
  return text;
}

std::string pieceFileName(const std::string& baseName, int pieceIndex) {
  return baseName + pieceIndexText(pieceIndex) + ".m";
}

PieceFile::PieceFile(PieceFile&& other) noexcept
    : platform_(other.platform_),
      handle_(other.handle_),
      open_(std::exchange(other.open_, false)) {}

PieceFile& PieceFile::operator=(PieceFile&& other) noexcept {
  if (this != &other) {
    closePieceFile(*this);
    platform_ = other.platform_;
    handle_ = other.handle_;
    open_ = std::exchange(other.open_, false);
  }
  return *this;
}

PieceFile createPieceFile(Platform& platform, const std::string& name) {
  const auto handle = platform.createForWriting(name);
  if (!handle) throw OpenException(name);
  return {platform, *handle};
}

void writePiece(PieceFile& file, std::span<const std::byte> piece) {
  while (!piece.empty()) {
    const std::size_t written = file.platform_->writeSome(file.handle_, piece.data(), piece.size());
    if (written == 0) throw WriteException();
    piece = piece.subspan(written);
  }
}

void closePieceFile(PieceFile& file) noexcept {
  if (!file.open_) return;
  file.open_ = false;
  file.platform_->closeWriting(file.handle_);
}

}  // namespace dolmer
