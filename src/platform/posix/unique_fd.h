// A POSIX file descriptor with one owner: closed when the owner goes, moved
// and never copied. POSIX only.
#pragma once

#include <unistd.h>

#include <utility>

namespace dolmer {

class UniqueFd final {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }

  // Gives the descriptor up without closing it.
  int release() noexcept { return std::exchange(fd_, -1); }

  // Closes the descriptor, if any, ignoring errors.
  void reset() noexcept {
    if (fd_ >= 0) static_cast<void>(::close(fd_));
    fd_ = -1;
  }

  // Closes the descriptor and returns what close returned, errno telling
  // why on -1. The descriptor is gone afterwards even when close reports an
  // error, so it is never closed twice.
  int close() noexcept { return ::close(release()); }

 private:
  int fd_ = -1;
};

}  // namespace dolmer
