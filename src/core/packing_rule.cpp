#include "core/packing_rule.h"

#include <numeric>

namespace dolmer {

PackingVerdict judgePieceSizes(const PieceSizes& sizes) {
  std::uint64_t total = kOffsetTableSize;
  // Each size is checked before it is added, so the sum cannot wrap.
  for (const std::uint64_t size : sizes) {
    if (size >= kContainerSizeLimit || total + size >= kContainerSizeLimit) {
      return PackingVerdict::kTooLarge;
    }
    total += size;
  }
  return sizes.back() == 0 ? PackingVerdict::kLastPieceEmpty : PackingVerdict::kPacks;
}

std::uint32_t packedContainerSize(const PieceSizes& sizes) {
  return static_cast<std::uint32_t>(std::accumulate(sizes.begin(), sizes.end(), kOffsetTableSize));
}

}  // namespace dolmer
