// The command-line driver: the argument loop, the failure boundary around
// each container, the console line facility and the last-resort handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace dolmer {

// A container's bytes, read whole into one buffer of exactly the file's
// size. The buffer is owned: it is released when the container's turn ends.
class ContainerBytes final {
 public:
  ContainerBytes(Platform& platform, std::size_t size);  // raises OutOfMemoryException
  ContainerBytes(ContainerBytes&& other) noexcept;
  ContainerBytes(const ContainerBytes&) = delete;
  ContainerBytes& operator=(const ContainerBytes&) = delete;
  ContainerBytes& operator=(ContainerBytes&&) = delete;
  ~ContainerBytes();

  std::span<std::byte> writable() { return {data_, size_}; }
  [[nodiscard]] std::span<const std::byte> bytes() const { return {data_, size_}; }
  // The container size: below 2^32, since readWhole refuses larger files.
  [[nodiscard]] std::uint32_t size() const { return static_cast<std::uint32_t>(size_); }

 private:
  Platform* platform_;
  std::byte* data_ = nullptr;
  std::size_t size_;
};

// The size in the name's directory entry, without opening the file. Raises
// FileException "NAME: system text".
std::uint64_t querySize(Platform& platform, const std::string& name);

// Reads the whole named file. Raises FileException "NAME: system text" when
// it cannot be opened, sized, read in full or closed, or is 4 GiB or more;
// OutOfMemoryException when the buffer is refused. The file is closed on
// every path.
ContainerBytes readWhole(Platform& platform, const std::string& name);

// Writes the text and one line end to standard output.
void printLine(Console& console, std::string_view text);

// Runs the program over the argument list (element 0 is the program's own
// name, the rest are container names) and returns the exit status: 0 after
// the last argument, 1 from the last-resort handler.
int runProgram(const std::vector<std::string>& arguments, Platform& platform, Console& console);

}  // namespace dolmer
