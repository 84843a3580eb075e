/*
 * Simulates a file system, buffer allocation and a console in memory, so that tests can inject
 * faults and check the order of operations. Opening a name yields a handle, and later calls use
 * that handle to find the name and read position while the bytes stay in the public maps. The
 * methods consult the knobs on each call, so a test can change them between calls. Platform and
 * console append to an event log owned by the caller.
 */
#include "fake_platform.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "failures.h"

namespace dolmer::testing {

void FakePlatform::record(std::string event) noexcept {
  // An event that cannot be stored is dropped, since an exception leaving this noexcept function
  // would end the process.
  try {
    events_.push_back(std::move(event));
  } catch (...) {
  }
}

FileHandle FakePlatform::remember(const std::string& name) {
  // Numbers are not reused, so a closed handle stays unknown and handleOf throws std::out_of_range
  // for it.
  const FileHandle handle = nextHandle_++;
  handles_[handle] = OpenFile{name};
  return handle;
}

FakePlatform::OpenFile& FakePlatform::handleOf(FileHandle file) { return handles_.at(file); }

std::uint64_t FakePlatform::entrySize(const std::string& name) {
  record("stat " + name);
  // The knob wins over both maps, so a name can have a size here and still fail to open.
  if (auto it = recordedSize.find(name); it != recordedSize.end()) return it->second;
  if (auto it = directories.find(name); it != directories.end()) return it->second;
  if (auto it = files.find(name); it != files.end()) return it->second.size();
  throw FileException(name, kMissingText);
}

FileHandle FakePlatform::openForReading(const std::string& name) {
  record("open " + name);
  if (!files.contains(name) && !directories.contains(name)) throw FileException(name, kMissingText);
  return remember(name);
}

std::uint64_t FakePlatform::sizeOfOpenFile(FileHandle file, const std::string& name) {
  record("size " + name);
  if (auto it = openSize.find(name); it != openSize.end()) return it->second;
  if (auto it = directories.find(name); it != directories.end()) return it->second;
  return files.at(handleOf(file).name).size();
}

std::size_t FakePlatform::readSome(FileHandle file, std::byte* into, std::size_t count,
                                   const std::string& name) {
  record("read " + name);
  OpenFile& open = handleOf(file);
  if (directories.contains(open.name)) throw FileException(name, kDirectoryText);
  const std::string& bytes = files.at(open.name);
  // Capping the position at the size keeps the subtraction from wrapping if the bytes shrink after
  // a read: position 10 with 8 bytes left in the file gives 0.
  const std::size_t left = bytes.size() - std::min(open.position, bytes.size());
  const std::size_t got = std::min({count, left, readLimitPerCall});
  std::memcpy(into, bytes.data() + open.position, got);
  open.position += got;
  return got;
}

void FakePlatform::closeReading(FileHandle file, const std::string& name) {
  record("close " + name);
  // Erased before the throw, so a failed close still gives up the handle and must not be followed
  // by discardReading.
  handles_.erase(file);
  if (failingCloses.contains(name)) throw FileException(name, kCloseText);
}

void FakePlatform::discardReading(FileHandle file) noexcept {
  record("discard " + handleOf(file).name);
  handles_.erase(file);
}

std::byte* FakePlatform::allocateBuffer(std::size_t size) noexcept {
  record("allocate " + std::to_string(size));
  if (refuseAllocation) return nullptr;
  auto* buffer = new (std::nothrow) std::byte[size];
  if (buffer == nullptr) return nullptr;
  // Poison the bytes so a test notices any byte the program fails to read.
  std::memset(buffer, 0xA5, size);
  ++liveBuffers_;
  largestBuffer_ = std::max(largestBuffer_, size);
  return buffer;
}

void FakePlatform::releaseBuffer(std::byte* buffer, std::size_t /*size*/) noexcept {
  record("release");
  --liveBuffers_;
  delete[] buffer;
}

std::optional<FileHandle> FakePlatform::createForWriting(const std::string& name) {
  record("create " + name);
  if (refusedCreations.contains(name) || directories.contains(name)) return std::nullopt;
  // Creates the entry or empties an existing one; a refused creation leaves old bytes alone.
  files[name].clear();
  return remember(name);
}

std::size_t FakePlatform::writeSome(FileHandle file, const std::byte* data,
                                    std::size_t count) noexcept {
  ++writeCalls_;
  OpenFile& open = handleOf(file);
  // With 10 bytes to write, a limit of 4 and space for 6, successive calls return 4, 2 and 0.
  const std::size_t written = std::min({count, writeLimitPerCall, diskSpace});
  record("write " + open.name + " " + std::to_string(written));
  files[open.name].append(reinterpret_cast<const char*>(data), written);
  diskSpace -= written;
  return written;
}

void FakePlatform::closeWriting(FileHandle file) noexcept {
  record("close " + handleOf(file).name);
  handles_.erase(file);
}

void FakeConsole::writeLine(std::string_view text) noexcept {
  out.emplace_back(text);
  events_.push_back("print " + std::string(text));
}

void FakeConsole::writeErrorLine(std::string_view text) noexcept {
  err.emplace_back(text);
  events_.push_back("error " + std::string(text));
}

}  // namespace dolmer::testing
