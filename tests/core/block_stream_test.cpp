// Reading a file in blocks: every byte handed on in order, in blocks no
// larger than the bound, and a failure told by the file it came from.
#include "core/block_stream.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/system_failure.h"
#include "failure_message.h"
#include "fake_platform.h"

namespace dolmer {
namespace {

using testing::FakeStep;
using testing::FakeSystem;

constexpr const char* kName = "p.bin";

struct StreamCase {
  const char* name;
  std::size_t fileBytes;
  std::uint64_t count;
  std::size_t perCall;
};

TEST(StreamBlocks, HandsOnTheBytesInBoundedBlocksUpToTheEnd) {
  const std::vector<StreamCase> cases = {
      {"less than the file", 1000, 600, 1'000'000},
      {"the file ends first", 300, 600, 1'000'000},
      {"short reads", 1000, 1000, 7},
      {"nothing asked", 1000, 0, 1'000'000},
      {"more than one block", kStreamBlockSize + 5, kStreamBlockSize + 5, 1'000'000'000},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    std::string bytes(c.fileBytes, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    system.platform.files[kName] = bytes;
    system.platform.readLimitPerCall = c.perCall;
    const std::unique_ptr<ReadableFile> file = system.platform.openForReading(kName, {});
    std::string handed;
    std::size_t largest = 0;
    const std::uint64_t moved = streamBlocks(*file, c.count, [&](std::span<const std::byte> block) {
      largest = std::max(largest, block.size());
      for (const std::byte b : block) handed += static_cast<char>(b);
    });
    const std::size_t expected = std::min<std::size_t>(c.count, c.fileBytes);
    EXPECT_EQ(moved, expected);
    EXPECT_EQ(handed, bytes.substr(0, expected));
    EXPECT_LE(largest, kStreamBlockSize);
  }
}

// A copy reads one file and writes another: a failure of the reads is the
// source's, one of the sink the target's.
TEST(StreamBlocks, TellsWhichSideFailed) {
  FakeSystem system;
  system.platform.files[kName] = std::string(100, 'x');
  const std::unique_ptr<ReadableFile> file = system.platform.openForReading(kName, {});
  const std::optional<SystemFailure> ofTheSink = testing::systemFailureOf([&] {
    streamBlocks(*file, 100,
                 [&](std::span<const std::byte>) { throw system.platform.tooLargeFailure(); });
  });
  ASSERT_TRUE(ofTheSink.has_value());
  EXPECT_EQ(ofTheSink->side(), FailureSide::kTarget);
  EXPECT_EQ(ofTheSink->kind(), FailureKind::kTooLarge);

  system.platform.failAt(FakeStep::kRead, kName, FailureKind::kOther);
  bool sunk = false;
  const std::optional<SystemFailure> ofTheSource = testing::systemFailureOf(
      [&] { streamBlocks(*file, 100, [&](std::span<const std::byte>) { sunk = true; }); });
  ASSERT_TRUE(ofTheSource.has_value());
  EXPECT_EQ(ofTheSource->side(), FailureSide::kSource);
  EXPECT_EQ(ofTheSource->kind(), FailureKind::kOther);
  EXPECT_EQ(ofTheSource->text(), testing::kCloseText);
  EXPECT_FALSE(sunk);
}

}  // namespace
}  // namespace dolmer
