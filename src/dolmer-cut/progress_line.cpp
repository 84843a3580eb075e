#include "dolmer-cut/progress_line.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "core/offset_table.h"

namespace dolmer {
namespace {

using std::chrono::nanoseconds;

constexpr std::string_view kSpaces =
    "                                                                ";

std::string oneDecimal(double value) {
  std::array<char, 32> digits{};
  const int length = std::snprintf(digits.data(), digits.size(), "%.1f", value);
  return {digits.data(), static_cast<std::size_t>(std::max(length, 0))};
}

}  // namespace

std::string bytesShown(std::uint64_t bytes) {
  constexpr std::array<std::string_view, 4> kUnits = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  auto value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // The value is shown with one decimal: 1023.96 KiB would read 1024.0 KiB.
  while (value >= 1023.95 && unit + 1 < kUnits.size()) {
    value /= 1024;
    ++unit;
  }
  return oneDecimal(value) + " " + std::string(kUnits.at(unit));
}

std::string durationShown(nanoseconds duration) {
  const std::int64_t nanos = std::max<std::int64_t>(duration.count(), 0);
  const std::int64_t perSecond = 1'000'000'000;
  const std::int64_t seconds = (nanos + perSecond - 1) / perSecond;
  std::array<char, 32> text{};
  const std::int64_t hours = seconds / 3600;
  const std::int64_t minutes = seconds / 60 % 60;
  const std::int64_t rest = seconds % 60;
  const int length =
      hours == 0 ? std::snprintf(text.data(), text.size(), "%lld:%02lld",
                                 static_cast<long long>(minutes), static_cast<long long>(rest))
                 : std::snprintf(text.data(), text.size(), "%lld:%02lld:%02lld",
                                 static_cast<long long>(hours), static_cast<long long>(minutes),
                                 static_cast<long long>(rest));
  return {text.data(), static_cast<std::size_t>(std::max(length, 0))};
}

std::string formProgressLine(std::size_t done, std::size_t containers, std::uint64_t bytes,
                             nanoseconds elapsed, std::optional<nanoseconds> left) {
  std::string line = "dolmer-cut: ";
  line += std::to_string(done);
  line += '/';
  line += std::to_string(containers);
  line += containers == 1 ? " container, " : " containers, ";
  line += bytesShown(bytes);
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds > 0) {
    const auto rate = static_cast<std::uint64_t>(static_cast<double>(bytes) / seconds);
    line += ", " + bytesShown(rate) + "/s";
  }
  if (left) line += ", " + durationShown(*left) + " left";
  return line;
}

void ProgressLine::containerStarts(std::optional<std::uint64_t> size) { currentSize_ = size; }

void ProgressLine::advanced(std::uint64_t bytes) {
  bytes_ += bytes;
  draw();
}

void ProgressLine::containerDone() {
  ++done_;
  bytesOfDone_ = bytes_;
  currentSize_.reset();
  draw();
}

void ProgressLine::clear() noexcept {
  if (shownLength_ == 0) return;
  console_.writeErrorText("\r");
  for (std::size_t left = shownLength_; left != 0;) {
    const std::size_t part = std::min(left, kSpaces.size());
    console_.writeErrorText(kSpaces.substr(0, part));
    left -= part;
  }
  console_.writeErrorText("\r");
  shownLength_ = 0;
}

void ProgressLine::draw() {
  if (!on_) return;
  const nanoseconds now = clock_.sinceStart();
  if (now < kProgressDelay) return;
  if (drawnAt_ && now - *drawnAt_ < kProgressInterval) return;
  drawnAt_ = now;
  // The containers done, and the share of the one under way that its
  // pieces' bytes have reached.
  auto units = static_cast<double>(done_);
  if (currentSize_ && *currentSize_ > kOffsetTableSize) {
    const auto pieceBytes = static_cast<double>(*currentSize_ - kOffsetTableSize);
    units += std::min(static_cast<double>(bytes_ - bytesOfDone_) / pieceBytes, 1.0);
  }
  std::optional<nanoseconds> left;
  if (units > 0) {
    const double rest = std::max(static_cast<double>(containers_) - units, 0.0);
    left = nanoseconds(static_cast<std::int64_t>(static_cast<double>(now.count()) * rest / units));
  }
  // Appended, not joined with "+", which g++ 12 at -O3 takes for an
  // overlapping copy.
  std::string text = "\r";
  text += formProgressLine(done_, containers_, bytes_, now, left);
  const std::size_t length = text.size() - 1;
  // A shorter line leaves the end of the longer one: spaces cover it.
  if (length < shownLength_) text.append(shownLength_ - length, ' ');
  console_.writeErrorText(text);
  shownLength_ = std::max(length, shownLength_);
}

}  // namespace dolmer
