// A container as its listing leaves it: open, read up to the end of its
// table, for a comparison that reads on through the pieces' bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/platform.h"

namespace dolmer {

// How dolmer-list opens the container and the piece files: a look that
// leaves no trace, never a device, and shared with readers and with
// whoever removes or replaces the file.
inline constexpr ReadOptions kLookingOptions{
    .regularOnly = true, .keepAccessTime = true, .longNames = true};

class ContainerReader final {
 public:
  // file is the container opened under name, position bytes into it.
  ContainerReader(Platform& platform, std::string name, std::unique_ptr<ReadableFile> file,
                  std::uint64_t position);

  // Positions the container at offset: it reads on to get there, or opens
  // the container again (with kLookingOptions) to go back. Its failures are
  // FileException "NAME: text", as stream's.
  void seek(std::uint64_t offset);
  // Hands the next count bytes to sink, one block at a time. Raises
  // FileException "NAME: file shrank while being read" when the container
  // ends first, and its own failures as FileException "NAME: system text";
  // the sink's failures pass through as they are.
  void stream(std::uint64_t count, const std::function<void(std::span<const std::byte>)>& sink);
  // Closes the container, raising FileException "NAME: system text" when
  // the system reports an error. Released unclosed, it is closed silently.
  void close();

 private:
  Platform* platform_;
  std::string name_;
  std::unique_ptr<ReadableFile> file_;
  std::uint64_t position_;
};

}  // namespace dolmer
