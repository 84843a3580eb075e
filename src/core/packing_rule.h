// The rule by which dolmer-pack takes twelve piece files for one container.
// dolmer-pack refuses pieces that break it; dolmer-list goes by it to tell
// whether the pieces dolmer writes would pack into a container again.
#pragma once

#include <array>
#include <cstdint>

#include "core/offset_table.h"

namespace dolmer {

// The sizes of the twelve pieces, piece 1 first.
using PieceSizes = std::array<std::uint64_t, kPieceCount>;

enum class PackingVerdict {
  kPacks,           // the pieces make a container that dolmer extracts whole
  kTooLarge,        // with the offset table they come to 4 GiB or more, and a
                    // container's size is a 32-bit count
  kLastPieceEmpty,  // piece 12 holds nothing, so it would start at the
                    // container's end, which dolmer refuses
};

// The verdict on pieces of these sizes, laid out one after the other behind
// the offset table. The size limit is judged first; any sizes may be given,
// none makes the sum wrap.
PackingVerdict judgePieceSizes(const PieceSizes& sizes);

// The size of the container that pieces of these sizes make: the offset
// table and the pieces. Only for sizes judged kPacks.
std::uint32_t packedContainerSize(const PieceSizes& sizes);

}  // namespace dolmer
