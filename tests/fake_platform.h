// An in-memory platform and console for in-process tests. The file system is
// a map of names to bytes; each fault the real system can produce is one
// knob. Every call is recorded in one event log, console lines included, so
// a test can check the order of operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform.h"

namespace dolmer::testing {

inline constexpr const char* kMissingText = "No such file or directory";
inline constexpr const char* kDirectoryText = "Is a directory";
inline constexpr const char* kTooLargeText = "File too large";
inline constexpr const char* kCloseText = "Input/output error";

class FakePlatform final : public Platform {
 public:
  explicit FakePlatform(std::vector<std::string>& events) : events_(events) {}

  // --- The file system.
  std::map<std::string, std::string> files;
  // Directories and the size their directory entry records.
  std::map<std::string, std::uint64_t> directories;

  // --- Faults.
  // The size the directory entry records, when it differs from the bytes
  // (the file changed after it was listed).
  std::map<std::string, std::uint64_t> recordedSize;
  // The size the open file reports, when it differs from the bytes.
  std::map<std::string, std::uint64_t> openSize;
  // Piece file names whose creation is refused.
  std::set<std::string> refusedCreations;
  // Container names whose close reports an error.
  std::set<std::string> failingCloses;
  bool refuseAllocation = false;
  std::size_t readLimitPerCall = std::numeric_limits<std::size_t>::max();
  std::size_t writeLimitPerCall = std::numeric_limits<std::size_t>::max();
  // Bytes that may still be written before every write reports failure.
  std::size_t diskSpace = std::numeric_limits<std::size_t>::max();

  // --- What happened.
  [[nodiscard]] int openHandles() const { return static_cast<int>(handles_.size()); }
  [[nodiscard]] int liveBuffers() const { return liveBuffers_; }
  [[nodiscard]] std::size_t largestBuffer() const { return largestBuffer_; }
  [[nodiscard]] std::size_t writeCalls() const { return writeCalls_; }

  std::uint64_t entrySize(const std::string& name) override;
  FileHandle openForReading(const std::string& name) override;
  std::uint64_t sizeOfOpenFile(FileHandle file, const std::string& name) override;
  std::size_t readSome(FileHandle file, std::byte* into, std::size_t count,
                       const std::string& name) override;
  void closeReading(FileHandle file, const std::string& name) override;
  void discardReading(FileHandle file) noexcept override;
  std::string fileTooLargeText() override { return kTooLargeText; }
  std::byte* allocateBuffer(std::size_t size) noexcept override;
  void releaseBuffer(std::byte* buffer, std::size_t size) noexcept override;
  std::optional<FileHandle> createForWriting(const std::string& name) override;
  std::size_t writeSome(FileHandle file, const std::byte* data,
                        std::size_t count) noexcept override;
  void closeWriting(FileHandle file) noexcept override;

 private:
  struct OpenFile {
    std::string name;
    std::size_t position = 0;
  };

  FileHandle remember(const std::string& name);
  OpenFile& handleOf(FileHandle file);
  void record(std::string event) noexcept;

  std::vector<std::string>& events_;
  std::map<FileHandle, OpenFile> handles_;
  FileHandle nextHandle_ = 3;
  int liveBuffers_ = 0;
  std::size_t largestBuffer_ = 0;
  std::size_t writeCalls_ = 0;
};

class FakeConsole final : public Console {
 public:
  explicit FakeConsole(std::vector<std::string>& events) : events_(events) {}

  std::vector<std::string> out;
  std::vector<std::string> err;
  int flushes = 0;

  void writeLine(std::string_view text) noexcept override;
  void writeErrorLine(std::string_view text) noexcept override;
  void flush() noexcept override { ++flushes; }

 private:
  std::vector<std::string>& events_;
};

// A fake platform and console sharing one event log.
struct FakeSystem {
  std::vector<std::string> events;
  FakePlatform platform{events};
  FakeConsole console{events};
};

}  // namespace dolmer::testing
