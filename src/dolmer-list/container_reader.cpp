#include "dolmer-list/container_reader.h"

#include <utility>

#include "core/block_stream.h"
#include "core/failures.h"

namespace dolmer {

ContainerReader::ContainerReader(Platform& platform, std::string name,
                                 std::unique_ptr<ReadableFile> file, std::uint64_t position)
    : platform_(&platform), name_(std::move(name)), file_(std::move(file)), position_(position) {}

void ContainerReader::seek(std::uint64_t offset) {
  if (offset < position_) {
    file_ = platform_->openForReading(name_, kLookingOptions);
    position_ = 0;
  }
  const std::uint64_t skipped = offset - position_;
  stream(skipped, [](std::span<const std::byte>) {});
}

void ContainerReader::stream(std::uint64_t count,
                             const std::function<void(std::span<const std::byte>)>& sink) {
  const std::uint64_t got = streamBlocks(*file_, count, sink);
  position_ += got;
  if (got != count) throw FileException(name_, "file shrank while being read");
}

void ContainerReader::close() { file_->close(); }

}  // namespace dolmer
