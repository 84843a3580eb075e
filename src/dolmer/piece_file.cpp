#include "dolmer/piece_file.h"

#include <utility>

#include "core/failures.h"
#include "core/system_failure.h"

namespace dolmer {

PieceFile createPieceFile(Platform& platform, const std::string& name,
                          const std::optional<FileIdentity>& container) {
  try {
    return PieceFile(platform.createForWriting(name, {.apartFrom = container}));
  } catch (const SystemFailure&) {
    // Whatever the system said, and the container itself too.
    throw OpenException(name);
  }
}

void writePiece(PieceFile& file, std::span<const std::byte> piece) {
  while (!piece.empty()) {
    std::size_t written = 0;
    try {
      written = file.file_->write(piece);
    } catch (const SystemFailure&) {
      throw WriteException();
    }
    piece = piece.subspan(written);
  }
}

void closePieceFile(PieceFile& file) noexcept { file.file_.reset(); }

}  // namespace dolmer
