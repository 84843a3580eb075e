// The command-line driver: the argument loop, the failure boundary around
// each container, the console line facility and the last-resort handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace dolmer {

// Gives a container buffer back to the platform that handed it out.
class BufferRelease final {
 public:
  BufferRelease() = default;
  BufferRelease(Platform& platform, std::size_t size) : platform_(&platform), size_(size) {}
  void operator()(std::byte* buffer) const noexcept { platform_->releaseBuffer(buffer, size_); }

 private:
  Platform* platform_ = nullptr;
  std::size_t size_ = 0;
};

// A container's bytes, read whole into one buffer of exactly the file's
// size. The buffer is owned: it is released when the container's turn ends.
class ContainerBytes final {
 public:
  // Raises OutOfMemoryException when the platform refuses the memory. An
  // empty container asks for none.
  ContainerBytes(Platform& platform, std::uint32_t size);

  std::span<std::byte> writable() { return {data_.get(), size_}; }
  [[nodiscard]] std::span<const std::byte> bytes() const { return {data_.get(), size_}; }
  // The container size.
  [[nodiscard]] std::uint32_t size() const { return size_; }

 private:
  // An array of unknown size, as the platform hands it out.
  std::unique_ptr<std::byte[], BufferRelease> data_;  // NOLINT(modernize-avoid-c-arrays)
  std::uint32_t size_;
};

// The size in the name's directory entry, without opening the file. Raises
// FileException "NAME: system text".
std::uint64_t querySize(Platform& platform, const std::string& name);

// Reads the whole named file. Raises FileException "NAME: system text" when
// it cannot be opened, sized, read or closed, "NAME: file shrank while being
// read" when it ends before its size, and "NAME: " with the system's text
// for a file too large when it is 4 GiB or more; OutOfMemoryException when
// the buffer is refused. The file is closed on every path.
ContainerBytes readWhole(Platform& platform, const std::string& name);

// Writes the text and one line end to standard output.
void printLine(Console& console, std::string_view text);

// Where the argument list comes from: element 0 is the program's own name,
// the rest are container names. Taking the list needs memory, so the driver
// takes it inside its last-resort handler.
class ArgumentSource {
 public:
  [[nodiscard]] virtual std::vector<std::string> take() const = 0;

 protected:
  ArgumentSource() = default;
  ArgumentSource(const ArgumentSource&) = default;
  ArgumentSource& operator=(const ArgumentSource&) = default;
  ~ArgumentSource() = default;
};

// The arguments as main receives them.
class MainArguments final : public ArgumentSource {
 public:
  MainArguments(int count, const char* const* values) : count_(count), values_(values) {}
  [[nodiscard]] std::vector<std::string> take() const override;

 private:
  int count_;
  const char* const* values_;
};

// An argument list that is already built.
class ListedArguments final : public ArgumentSource {
 public:
  explicit ListedArguments(const std::vector<std::string>& arguments) : arguments_(arguments) {}
  [[nodiscard]] std::vector<std::string> take() const override { return arguments_; }

 private:
  const std::vector<std::string>& arguments_;
};

// Runs the program over the argument list and returns the exit status: 0
// after the last argument, 1 from the last-resort handler, which reports on
// standard error whatever escapes the failure boundary, memory refused while
// the list is taken included.
int runProgram(const ArgumentSource& arguments, Platform& platform, Console& console);
int runProgram(const std::vector<std::string>& arguments, Platform& platform, Console& console);

}  // namespace dolmer
