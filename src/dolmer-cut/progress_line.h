// dolmer-cut's progress line on standard error: the containers done of
// all, the bytes, the rate and the time left, rewritten in place a few
// times a second once the run has lasted a second, and cleared before any
// other line goes to standard error and at the end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/platform.h"
#include "dolmer-cut/cut.h"

namespace dolmer {

// The time since the run began, as the progress line reads it; the real
// run reads the steady clock, tests drive it.
class ProgressClock {
 public:
  virtual std::chrono::nanoseconds sinceStart() = 0;

 protected:
  ProgressClock() = default;
  ProgressClock(const ProgressClock&) = default;
  ProgressClock& operator=(const ProgressClock&) = default;
  ~ProgressClock() = default;
};

// The steady clock, from the moment it is made.
class SteadyProgressClock final : public ProgressClock {
 public:
  std::chrono::nanoseconds sinceStart() override {
    return std::chrono::steady_clock::now() - start_;
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The run takes this long before its progress is shown ...
inline constexpr std::chrono::nanoseconds kProgressDelay = std::chrono::seconds(1);
// ... and the line is rewritten at most this often.
inline constexpr std::chrono::nanoseconds kProgressInterval = std::chrono::milliseconds(250);

// "dolmer-cut: 3/120 containers, 12.5 MiB, 40.1 MiB/s, 0:07 left"; the
// time left only where it can be told.
std::string formProgressLine(std::size_t done, std::size_t containers, std::uint64_t bytes,
                             std::chrono::nanoseconds elapsed,
                             std::optional<std::chrono::nanoseconds> left);

// A byte count as the progress line shows it: "512 B", "12.5 KiB",
// "40.1 MiB", "3.2 GiB".
std::string bytesShown(std::uint64_t bytes);
// A duration in whole seconds, rounded up: "0:07", "12:34", "1:02:03".
std::string durationShown(std::chrono::nanoseconds duration);

// The line of one run. Shown only when on; the time left is estimated from
// the pace of the containers so far, the one under way counted by the
// share of its pieces' bytes written.
class ProgressLine final : public CutProgress {
 public:
  ProgressLine(Console& console, ProgressClock& clock, bool on, std::size_t containers)
      : console_(console), clock_(clock), on_(on), containers_(containers) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  // Clears the line, however the run ends.
  ~ProgressLine() { clear(); }

  // Whether the line is shown at all in this run ...
  [[nodiscard]] bool on() const { return on_; }
  // ... and whether it is on the terminal now.
  [[nodiscard]] bool shown() const { return shownLength_ != 0; }
  // The next container's turn begins; its size, where known, tells how far
  // its bytes have come.
  void containerStarts(std::optional<std::uint64_t> size);
  void advanced(std::uint64_t bytes) override;
  // One more container is done, cut or not.
  void containerDone();
  // Takes the line off the terminal, if it is shown; it comes back at the
  // next turn to draw it. Needs no memory.
  void clear() noexcept;

 private:
  void draw();

  Console& console_;
  ProgressClock& clock_;
  bool on_;
  std::size_t containers_;
  std::size_t done_ = 0;
  std::uint64_t bytes_ = 0;
  // The bytes when the latest container was done.
  std::uint64_t bytesOfDone_ = 0;
  // The size of the container under way, where known.
  std::optional<std::uint64_t> currentSize_;
  // The length of the line on the terminal; 0 when none is.
  std::size_t shownLength_ = 0;
  std::optional<std::chrono::nanoseconds> drawnAt_;
};

}  // namespace dolmer
