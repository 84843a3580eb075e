#include "core/container_reading.h"

#include "core/offset_table.h"
#include "core/system_failure.h"

namespace dolmer {

std::uint32_t checkedContainerSize(const Platform& platform, std::uint64_t size) {
  if (size >= kContainerSizeLimit) throw platform.tooLargeFailure();
  return static_cast<std::uint32_t>(size);
}

void readExactly(ReadableFile& file, std::span<std::byte> into) {
  while (!into.empty()) {
    const std::size_t got = file.read(into);
    if (got == 0) throw ownFailure(OwnReason::kShrank);
    into = into.subspan(got);
  }
}

}  // namespace dolmer
