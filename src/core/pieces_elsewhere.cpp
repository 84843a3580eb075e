#include "core/pieces_elsewhere.h"

#include "core/offset_table.h"
#include "core/piece_names.h"

namespace dolmer {

std::optional<std::string> whyPiecesAreElsewhere(Platform& platform, const std::string& baseName) {
  const std::string first = pieceFileName(baseName, 1);
  if (!platform.lookAtName(first, {.place = true}).onAnotherMachine) return std::nullopt;
  return "the pieces would be " + first + " ... " + pieceFileName(baseName, kPieceCount) +
         ", on another machine";
}

}  // namespace dolmer
