// The shared rules for reading a container's bytes: the 4 GiB limit, the
// read that fills its span however the system splits it, and the failure of
// a file that ends early. Also the single report value that tables print
// beside the report line.
#include "core/container_reading.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/offset_table.h"
#include "core/system_failure.h"
#include "failure_message.h"
#include "fake_platform.h"

namespace dolmer {
namespace {

using testing::FakeStep;
using testing::FakeSystem;

constexpr const char* kName = "c.bin";

struct SizeCase {
  const char* name;
  std::uint64_t size;
  bool fits;
};

TEST(ContainerSizeOf, RefusesFourGibibytesAndMore) {
  const std::vector<SizeCase> cases = {
      {"empty", 0, true},
      {"the table", 48, true},
      {"largest 31-bit", 0x7fffffff, true},
      {"top bit set", 0x80000000, true},
      {"one below 4 GiB", 0xffffffff, true},
      {"4 GiB", std::uint64_t{1} << 32, false},
      {"one above 4 GiB", (std::uint64_t{1} << 32) + 1, false},
      {"largest 64-bit", 0xffffffffffffffff, false},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    const std::optional<SystemFailure> failure = testing::systemFailureOf(
        [&] { EXPECT_EQ(checkedContainerSize(system.platform, c.size), c.size); });
    ASSERT_EQ(failure.has_value(), !c.fits);
    if (failure) {
      EXPECT_EQ(failure->kind(), FailureKind::kTooLarge);
      EXPECT_EQ(failure->text(), testing::kTooLargeText) << "the system's own words";
    }
  }
}

struct ReadCase {
  const char* name;
  std::size_t fileBytes;
  std::size_t wanted;
  std::size_t perCall;
  bool shrank;
};

std::string countingBytes(std::size_t count) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes += static_cast<char>('A' + i % 26);
  return bytes;
}

std::string textOf(std::span<const std::byte> bytes) {
  std::string text;
  for (const std::byte b : bytes) text += static_cast<char>(b);
  return text;
}

TEST(ReadExactly, FillsTheSpanOrTellsTheFileShrank) {
  const std::vector<ReadCase> cases = {
      {"the whole file in one read", 48, 48, 1000, false},
      {"less than the file", 100, 48, 1000, false},
      {"a byte a call", 48, 48, 1, false},
      {"seven bytes a call", 48, 48, 7, false},
      {"nothing wanted", 0, 0, 1000, false},
      {"one byte short", 47, 48, 1000, true},
      {"one byte short, a byte a call", 47, 48, 1, true},
      {"an empty file", 0, 48, 1000, true},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    const std::string bytes = countingBytes(c.fileBytes);
    system.platform.files[kName] = bytes;
    system.platform.readLimitPerCall = c.perCall;
    const std::unique_ptr<ReadableFile> file = system.platform.openForReading(kName, {});
    std::vector<std::byte> into(c.wanted);
    const std::optional<SystemFailure> failure =
        testing::systemFailureOf([&] { readExactly(*file, into); });
    ASSERT_EQ(failure.has_value(), c.shrank);
    if (failure) {
      EXPECT_EQ(failure->text(), "file shrank while being read");
    } else {
      EXPECT_EQ(textOf(into), bytes.substr(0, c.wanted));
    }
  }
}

TEST(ReadExactly, PassesTheFilesOwnFailureOn) {
  FakeSystem system;
  system.platform.files[kName] = countingBytes(48);
  system.platform.failAt(FakeStep::kRead, kName, FailureKind::kOther);
  const std::unique_ptr<ReadableFile> file = system.platform.openForReading(kName, {});
  std::array<std::byte, 48> into{};
  const std::optional<SystemFailure> failure =
      testing::systemFailureOf([&] { readExactly(*file, into); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind(), FailureKind::kOther);
  EXPECT_EQ(failure->text(), testing::kCloseText);
}

struct ValueCase {
  std::uint64_t value;
  std::size_t width;
  const char* text;
};

// The value as writeReportValue writes it into the width reportValueWidth
// gives; a character it leaves alone stays '?'.
std::string reportValueText(std::uint64_t value, std::size_t minWidth) {
  std::string text(reportValueWidth(value, minWidth), '?');
  writeReportValue(value, text);
  return text;
}

TEST(ReportValue, FillsToTheWidthAndKeepsTheSignWidenedValue) {
  const std::vector<ValueCase> cases = {
      {0, kReportBoundWidth, "00000"},
      {0x30, kReportBoundWidth, "00030"},
      {0x30, kReportLengthWidth, "0030"},
      {0xabcde, kReportBoundWidth, "abcde"},
      {0x100000, kReportBoundWidth, "100000"},
      {0x10000, kReportLengthWidth, "10000"},
      {0xffffffff, kReportBoundWidth, "ffffffff"},
      {0xffffffff80000000, kReportBoundWidth, "ffffffff80000000"},
      {0xffffffffffffff80, kReportLengthWidth, "ffffffffffffff80"},
      {0xffffffffffffffff, kReportBoundWidth, "ffffffffffffffff"},
      {0x7, 1, "7"},
      {0x7, 0, "7"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(reportValueText(c.value, c.width), c.text);
  }
}

TEST(ReportValue, IsEachValueOfTheReportLine) {
  const std::uint64_t start = 0xffffffff80000010;
  const std::uint64_t end = 0x40;
  const std::uint64_t length = end - start;
  EXPECT_EQ(formatReportLine(start, end, length),
            "cur : " + reportValueText(start, kReportBoundWidth) +
                " next : " + reportValueText(end, kReportBoundWidth) +
                " - length : " + reportValueText(length, kReportLengthWidth));
}

}  // namespace
}  // namespace dolmer
