#include "core/container_reading.h"

#include "core/failures.h"
#include "core/offset_table.h"

namespace dolmer {

std::uint32_t checkedContainerSize(Platform& platform, const std::string& name,
                                   std::uint64_t size) {
  if (size >= kContainerSizeLimit) throw FileException(name, platform.fileTooLargeText());
  return static_cast<std::uint32_t>(size);
}

void readExactly(ReadableFile& file, const std::string& name, std::span<std::byte> into) {
  while (!into.empty()) {
    const std::size_t got = file.read(into);
    if (got == 0) throw FileException(name, "file shrank while being read");
    into = into.subspan(got);
  }
}

}  // namespace dolmer
