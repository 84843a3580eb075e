#include "dolmer-list/container_reader.h"

#include <utility>

#include "core/block_stream.h"
#include "core/system_failure.h"

namespace dolmer {

ContainerReader::ContainerReader(Platform& platform, std::string name,
                                 std::unique_ptr<ReadableFile> file, std::uint64_t position)
    : platform_(&platform), name_(std::move(name)), file_(std::move(file)), position_(position) {}

void ContainerReader::seek(std::uint64_t offset) {
  if (offset < position_) {
    file_ = aboutFile(name_, [&] { return platform_->openForReading(name_, kLookingOptions); });
    position_ = 0;
  }
  const std::uint64_t skipped = offset - position_;
  stream(skipped, [](std::span<const std::byte>) {});
}

void ContainerReader::stream(std::uint64_t count,
                             const std::function<void(std::span<const std::byte>)>& sink) {
  std::uint64_t got = 0;
  try {
    // Counted as read before the sink sees it: a sink that fails leaves the
    // position where the container is, for the next piece's seek.
    got = streamBlocks(*file_, count, [&](std::span<const std::byte> block) {
      position_ += block.size();
      sink(block);
    });
  } catch (const SystemFailure& failure) {
    // The container's reads are the source; the sink's failures are its own.
    if (failure.side() != FailureSide::kSource) throw;
    throw fileFailure(name_, failure);
  }
  if (got != count) throw fileFailure(name_, ownFailure(OwnReason::kShrank));
}

void ContainerReader::close() {
  aboutFile(name_, [&] { file_->close(); });
}

}  // namespace dolmer
