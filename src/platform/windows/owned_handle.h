// A Windows handle with one owner: closed when the owner goes, whatever the
// close reports; moved and never copied. Windows only.
#pragma once

#include <utility>

#include "platform/windows/windows_headers.h"

namespace dolmer {

class OwnedHandle final {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) noexcept : handle_(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }

  // Functions that open files report failure as INVALID_HANDLE_VALUE, those
  // that open processes as nullptr: neither is open.
  [[nodiscard]] bool isOpen() const noexcept {
    return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr;
  }
  [[nodiscard]] HANDLE get() const noexcept { return handle_; }
  // Hands the handle over; this object no longer closes it.
  HANDLE release() noexcept { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  // Closes the handle, if any, ignoring what the close reports.
  void reset() noexcept {
    if (isOpen()) static_cast<void>(::CloseHandle(release()));
  }

  // Closes the handle and returns whether the close succeeded, GetLastError
  // telling why not. The handle is gone afterwards either way, so it is
  // never closed twice.
  bool close() noexcept { return ::CloseHandle(release()) != 0; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace dolmer
