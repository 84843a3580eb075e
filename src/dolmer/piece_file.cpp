#include "dolmer/piece_file.h"

#include <utility>

#include "core/failures.h"

namespace dolmer {

PieceFile createPieceFile(Platform& platform, const std::string& name,
                          const std::optional<FileIdentity>& container) {
  std::unique_ptr<WritableFile> file = platform.createForWriting(name, {.apartFrom = container});
  if (file == nullptr) throw OpenException(name);
  return PieceFile(std::move(file));
}

void writePiece(PieceFile& file, std::span<const std::byte> piece) {
  while (!piece.empty()) {
    const std::size_t written = file.file_->write(piece);
    if (written == 0) throw WriteException();
    piece = piece.subspan(written);
  }
}

void closePieceFile(PieceFile& file) noexcept { file.file_.reset(); }

}  // namespace dolmer
