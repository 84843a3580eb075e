// The seam between dolmer and the operating system. The rest of the program
// talks to the file system and the console only through these two interfaces;
// each platform implements them in a source file of its own, and the tests
// replace them with an in-memory fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dolmer {

// An open file: a descriptor or a handle, whatever the platform uses.
using FileHandle = std::intptr_t;

class Platform {
 public:
  Platform() = default;
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;
  virtual ~Platform() = default;

  // --- Containers. Each call that can fail raises FileException with the
  // name and the system's text for the error it reports.

  // The size recorded in the name's directory entry; the file is not opened.
  virtual std::uint64_t entrySize(const std::string& name) = 0;
  // Opens an existing file for reading.
  virtual FileHandle openForReading(const std::string& name) = 0;
  // The current size of the open file.
  virtual std::uint64_t sizeOfOpenFile(FileHandle file, const std::string& name) = 0;
  // Reads up to `count` bytes into `into` and returns how many arrived; 0
  // means end of file. Interrupted reads are repeated.
  virtual std::size_t readSome(FileHandle file, std::byte* into, std::size_t count,
                               const std::string& name) = 0;
  // Closes a file opened for reading; raises FileException when the system
  // reports an error, though the handle is released either way.
  virtual void closeReading(FileHandle file, const std::string& name) = 0;
  // Closes a file opened for reading on a failure path, ignoring errors.
  virtual void discardReading(FileHandle file) noexcept = 0;
  // The system's text for "file too large", used to refuse containers whose
  // size does not fit the 32-bit container size.
  virtual std::string fileTooLargeText() = 0;

  // --- The container buffer. Returns nullptr when the memory is refused.
  // The bytes are not initialised.
  virtual std::byte* allocateBuffer(std::size_t size) noexcept = 0;
  virtual void releaseBuffer(std::byte* buffer, std::size_t size) noexcept = 0;

  // --- Piece files.

  // Opens the named file for writing only, creating it when absent and
  // truncating it when present, shared with no other opener where the
  // platform has sharing modes. Empty when the platform refuses.
  virtual std::optional<FileHandle> createForWriting(const std::string& name) = 0;
  // One block write of up to `count` bytes; returns how many were written,
  // 0 when the platform reports failure. A write interrupted before it wrote
  // anything is repeated.
  virtual std::size_t writeSome(FileHandle file, const std::byte* data,
                                std::size_t count) noexcept = 0;
  // Closes a piece file; errors are ignored, nothing is written.
  virtual void closeWriting(FileHandle file) noexcept = 0;
};

// Standard output and standard error. Write errors are ignored.
class Console {
 public:
  Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  virtual ~Console() = default;

  // Writes the text and one line end to standard output.
  virtual void writeLine(std::string_view text) noexcept = 0;
  // Writes the text and one line end to standard error.
  virtual void writeErrorLine(std::string_view text) noexcept = 0;
  // Hands everything buffered for standard output to the system.
  virtual void flush() noexcept = 0;
};

// The real platform and console of the machine the program runs on, set up
// on first use (locale for system texts, console modes, signals).
Platform& systemPlatform();
Console& systemConsole();

}  // namespace dolmer
