// dolmer: the argument loop over the containers, the reading of each one
// whole, the cutting of its twelve pieces, and the last-resort handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/platform.h"
#include "core/program_frame.h"

namespace dolmer {

// A container's bytes, read whole into one buffer of exactly the file's
// size. The buffer is the platform's, owned: it goes back when the
// container's turn ends.
class ContainerBytes final {
 public:
  // Raises OutOfMemoryException when the platform refuses the memory. An
  // empty container asks for none.
  ContainerBytes(Platform& platform, std::uint32_t size);

  std::span<std::byte> writable() { return buffer_.bytes(); }
  [[nodiscard]] std::span<const std::byte> bytes() const { return buffer_.bytes(); }
  // The container size.
  [[nodiscard]] std::uint32_t size() const { return size_; }
  // The file the bytes were read from, which no piece file may be.
  [[nodiscard]] const std::optional<FileIdentity>& identity() const { return identity_; }
  void setIdentity(const std::optional<FileIdentity>& identity) { identity_ = identity; }

 private:
  ContainerBuffer buffer_;
  std::uint32_t size_;
  std::optional<FileIdentity> identity_;
};

// The size in the name's directory entry, without opening the file. Raises
// FileException "NAME: system text".
std::uint64_t querySize(Platform& platform, const std::string& name);

// Reads the whole named file. Raises FileException "NAME: system text" when
// it cannot be opened, sized, read or closed, "NAME: file shrank while being
// read" when it ends before its size, and "NAME: " with the system's text
// for a file too large when it is 4 GiB or more; OutOfMemoryException when
// the buffer is refused. The file is closed on every path. The bytes carry
// the file's identity where the platform tells it.
ContainerBytes readWhole(Platform& platform, const std::string& name);

// Runs dolmer over the argument list and returns the exit status: 0 after
// the last argument, 1 from the last-resort handler, which reports on
// standard error whatever escapes the failure boundary, memory refused while
// the list is taken included.
int runProgram(const ArgumentSource& arguments, Platform& platform, Console& console);

}  // namespace dolmer
