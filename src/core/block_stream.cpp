#include "core/block_stream.h"

#include <algorithm>
#include <vector>

#include "core/system_failure.h"

namespace dolmer {

std::uint64_t streamBlocks(ReadableFile& source, std::uint64_t count,
                           const std::function<void(std::span<const std::byte>)>& sink) {
  std::vector<std::byte> block(
      static_cast<std::size_t>(std::min<std::uint64_t>(count, kStreamBlockSize)));
  std::uint64_t moved = 0;
  while (moved < count) {
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(count - moved, block.size()));
    std::size_t got = 0;
    try {
      got = source.read(std::span(block).first(wanted));
    } catch (const SystemFailure& failure) {
      throw failure.onSide(FailureSide::kSource);
    }
    if (got == 0) break;
    sink(std::span<const std::byte>(block).first(got));
    moved += got;
  }
  return moved;
}

}  // namespace dolmer
