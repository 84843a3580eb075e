// Helpers for the Windows tests: paths to and from the program's UTF-8
// names, whole files, handles a test holds itself, and scratch folders.
// Sharing modes are enforced on Windows, so every test works in a folder of
// its own and two tests never meet on one file.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace dolmer::windows_testing {

namespace fs = std::filesystem;

// UTF-8 text written as a u8 literal, as the program's char text.
inline std::string utf8(std::u8string_view text) { return {text.begin(), text.end()}; }

// The path of a UTF-8 name, converted by the standard library rather than
// by the code under test.
inline fs::path pathOf(std::string_view utf8Name) {
  return {std::u8string(utf8Name.begin(), utf8Name.end())};
}

// A path as the program's UTF-8 name.
inline std::string nameOf(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + nameOf(path));
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + nameOf(path));
}

// A handle the test opens itself; closed when it goes.
class OwnHandle final {
 public:
  OwnHandle() = default;
  explicit OwnHandle(HANDLE handle) : handle_(handle) {}
  OwnHandle(OwnHandle&& other) noexcept
      : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  OwnHandle& operator=(OwnHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  OwnHandle(const OwnHandle&) = delete;
  OwnHandle& operator=(const OwnHandle&) = delete;
  ~OwnHandle() { reset(); }

  [[nodiscard]] HANDLE get() const { return handle_; }
  [[nodiscard]] bool isOpen() const {
    return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr;
  }
  void reset() {
    if (isOpen()) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// CreateFileW as another program would call it. Not open when refused;
// GetLastError tells why.
inline OwnHandle openDirectly(const fs::path& path, DWORD access, DWORD sharing,
                              DWORD disposition = OPEN_EXISTING) {
  return OwnHandle(::CreateFileW(path.c_str(), access, sharing, nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The HANDLE behind the platform's FileHandle.
inline HANDLE handleOf(std::intptr_t file) {
  return reinterpret_cast<HANDLE>(file);  // NOLINT(performance-no-int-to-ptr)
}

inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A fresh folder in the system's temp folder, removed with everything in it
// when the test ends.
class ScratchFolder final {
 public:
  explicit ScratchFolder(std::string_view purpose) {
    const fs::path parent = fs::temp_directory_path();
    const std::string stem =
        "dolmer-" + std::string(purpose) + "-" + std::to_string(::GetCurrentProcessId()) + "-";
    for (unsigned attempt = 0;; ++attempt) {
      path_ = parent / (stem + std::to_string(attempt));
      if (fs::create_directory(path_)) break;
    }
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

  [[nodiscard]] const fs::path& path() const { return path_; }
  // The path of a UTF-8 name inside the folder.
  [[nodiscard]] fs::path operator/(std::string_view utf8Name) const {
    return path_ / pathOf(utf8Name);
  }
  // The same as the program's UTF-8 name.
  [[nodiscard]] std::string name(std::string_view utf8Name) const {
    return nameOf(*this / utf8Name);
  }
  void put(std::string_view utf8Name, std::string_view bytes) const {
    writeFile(*this / utf8Name, bytes);
  }

 private:
  fs::path path_;
};

}  // namespace dolmer::windows_testing
