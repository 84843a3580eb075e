// What differs from one system to the next in what the built program
// prints and in what other programs can do to its files. Each system has a
// source of its own (this_system_posix.cpp, this_system_windows.cpp).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dolmer::testing {

// The systems a row of a table of cases applies to.
enum class Systems { kEvery, kPosixOnly, kWindowsOnly };

bool appliesHere(Systems systems);

// The rows of a table that apply on this system, in their order.
template <typename Row>
std::vector<Row> rowsHere(std::vector<Row> rows) {
  std::erase_if(rows, [](const Row& row) { return !appliesHere(row.systems); });
  return rows;
}

// The line end the program writes: "\n", or "\r\n" on Windows.
std::string_view programLineEnd();

// Failures of the system that the tests expect, by what they mean. Not
// every one exists on every system: asking for one that does not is a
// mistake in the test.
enum class SystemError {
  kNoSuchFile,
  kNoSuchFolder,      // Windows: a folder on the way is missing
  kInvalidName,       // Windows: a wildcard or other character no name may hold
  kSharingViolation,  // Windows: another program holds the file without sharing
};

// The system's own text for the failure, as the program prints it.
std::string systemText(SystemError error);

// How another program holds a file open while the built program runs.
enum class Hold {
  kWritingSharingReadAndWrite,  // writing, letting others read and write
  kReadingSharingRead,          // reading, letting others only read
  kExclusively,                 // reading and writing, sharing nothing
};

// The file stays open until the object goes. Sharing modes are enforced on
// Windows only; elsewhere the hold changes nothing for the program.
class HeldFile {
 public:
  HeldFile() = default;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  virtual ~HeldFile() = default;
};

// Empty when the file cannot be opened so.
std::unique_ptr<HeldFile> holdOpen(const std::filesystem::path& path, Hold hold);

}  // namespace dolmer::testing
