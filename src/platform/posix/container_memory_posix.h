// Memory for container buffers on POSIX: the heap for small containers, a
// mapping of huge pages for large ones. POSIX only.
#pragma once

#include <cstddef>

#include "core/platform.h"

namespace dolmer {

class PosixContainerMemory final : public ContainerBuffer::Release {
 public:
  // An empty buffer when the memory is refused.
  ContainerBuffer allocate(std::size_t size) noexcept;

  void release(std::byte* data, std::size_t size) noexcept override;
};

}  // namespace dolmer
