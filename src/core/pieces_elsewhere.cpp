#include "core/pieces_elsewhere.h"

#include "core/offset_table.h"
#include "core/piece_names.h"

namespace dolmer {

bool piecesAreOnAnotherMachine(Platform& platform, const std::string& baseName) {
  return platform.lookAtName(pieceFileName(baseName, 1), {.place = true}).onAnotherMachine;
}

std::string piecesOnAnotherMachineText(const std::string& baseName) {
  return "the pieces would be " + pieceFileName(baseName, 1) + " ... " +
         pieceFileName(baseName, kPieceCount) + ", on another machine";
}

}  // namespace dolmer
