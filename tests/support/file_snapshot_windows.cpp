#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "file_snapshot.h"
#include "platform/windows/system_text.h"
#include "scratch_folder.h"
#include "windows_test_support.h"

namespace dolmer::testing {

namespace {

[[noreturn]] void raiseLastError(const std::string& what) {
  throw std::runtime_error(what + ": " + systemErrorText(::GetLastError()));
}

// 2000-01-01 in 100-nanosecond ticks since 1601, with ticks no clock lands
// on by chance.
constexpr std::uint64_t kLongAgo = 125911584000000000ULL + 1234567ULL;

FILETIME fileTimeOf(std::uint64_t ticks) {
  return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

constexpr std::int64_t kTicksPerSecond = 10000000;

std::int64_t ticksOf(const FILETIME& time) {
  return static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
}

}  // namespace

// The Windows tests use small files: the digest reads each one whole.
std::optional<FileSnapshot::State> FileSnapshot::stateOf(const std::filesystem::path& path,
                                                         Backdate backdate) {
  const windows_testing::OwnedHandle file = windows_testing::openDirectly(
      path, GENERIC_READ | FILE_WRITE_ATTRIBUTES, windows_testing::kShareAll);
  if (!file.isOpen() && ::GetLastError() == ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (!file.isOpen()) raiseLastError("open for a snapshot");
  if (backdate == Backdate::kFirst) {
    const FILETIME longAgo = fileTimeOf(kLongAgo);
    if (::SetFileTime(file.get(), nullptr, nullptr, &longAgo) == 0) raiseLastError("SetFileTime");
  }
  LARGE_INTEGER size{};
  FILETIME modified{};
  if (::GetFileSizeEx(file.get(), &size) == 0) raiseLastError("GetFileSizeEx");
  if (::GetFileTime(file.get(), nullptr, nullptr, &modified) == 0) raiseLastError("GetFileTime");
  return State{static_cast<std::uintmax_t>(size.QuadPart), ticksOf(modified) / kTicksPerSecond,
               ticksOf(modified) % kTicksPerSecond * 100, std::hash<std::string>{}(readFile(path))};
}

}  // namespace dolmer::testing
