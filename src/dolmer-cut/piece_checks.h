// dolmer-cut's words for a piece that dolmer's rule refuses.
#pragma once

#include <cstdint>
#include <string>

#include "core/offset_table.h"

namespace dolmer {

// Why the piece fails checkedPieceSpan for a container of that size, by
// the part of the rule it fails, its values in lowercase hex:
// "piece 4 ends before it starts (start 0x94, end 0x6c)". The rule looks
// at the low 32 bits of the start and the end, as checkedPieceSpan does;
// the values shown are the piece's own, as its report line shows them.
std::string whyPieceBreaksTheRule(const PieceBounds& piece, std::uint32_t containerSize);

}  // namespace dolmer
