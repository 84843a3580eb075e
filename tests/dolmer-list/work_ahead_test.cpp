// The work done ahead on threads of its own: every result comes back in
// order, each item is worked once, a taker that stops early is not kept
// waiting, and a handful of items, or no worker, means no thread at all.
#include "dolmer-list/work_ahead.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace dolmer {
namespace {

struct Worked {
  std::size_t item;
  std::thread::id by;
};

// Items whose work takes a moment now and then, so that the workers finish
// out of step with one another.
Worked workUnevenly(std::size_t item, std::vector<std::atomic<int>>& calls) {
  ++calls.at(item);
  if (item % 7 == 0) std::this_thread::yield();
  if (item % 29 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  return {item, std::this_thread::get_id()};
}

TEST(WorkAheadTest, EveryResultComesBackInOrderAndEachItemIsWorkedOnce) {
  for (const std::size_t count : {0U, 1U, 16U, 17U, 100U, 1000U}) {
    for (const std::size_t workers : {1U, 2U, 4U}) {
      SCOPED_TRACE(::testing::Message() << count << " items, " << workers << " workers");
      std::vector<std::atomic<int>> calls(count);
      WorkAhead<Worked> ahead(count, workers,
                              [&](std::size_t item) { return workUnevenly(item, calls); });
      for (std::size_t item = 0; item < count; ++item) ASSERT_EQ(ahead.next().item, item);
      for (std::size_t item = 0; item < count; ++item) EXPECT_EQ(calls[item], 1) << item;
    }
  }
}

TEST(WorkAheadTest, FewItemsOrNoWorkersAreWorkedWhenAskedForOnTheTakersThread) {
  struct Case {
    std::size_t count;
    std::size_t workers;
  };
  for (const Case c : {Case{WorkAhead<Worked>::kBlockSize, 4}, Case{100, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.count << " items, " << c.workers << " workers");
    std::vector<std::atomic<int>> calls(c.count);
    WorkAhead<Worked> ahead(c.count, c.workers,
                            [&](std::size_t item) { return workUnevenly(item, calls); });
    EXPECT_EQ(calls[c.count - 1], 0) << "worked before it was asked for";
    for (std::size_t item = 0; item < c.count; ++item) {
      EXPECT_EQ(ahead.next().by, std::this_thread::get_id());
    }
  }
}

TEST(WorkAheadTest, TheWorkersGoAheadOfTheTaker) {
  constexpr std::size_t kAhead = 3 * WorkAhead<int>::kBlockSize;
  std::promise<void> reached;
  WorkAhead<int> ahead(kAhead + 1, 2, [&](std::size_t item) {
    if (item == kAhead - 1) reached.set_value();
    return static_cast<int>(item);
  });
  // Not a measure of speed: the workers are only given a generous while to
  // get there without the taker asking.
  EXPECT_EQ(reached.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(ahead.next(), 0);
}

TEST(WorkAheadTest, ATakerThatStopsEarlyIsNotKeptWaitingAndLittleIsWorkedInVain) {
  constexpr std::size_t kCount = 10000;
  constexpr std::size_t kWorkers = 4;
  std::vector<std::atomic<int>> calls(kCount);
  {
    WorkAhead<Worked> ahead(kCount, kWorkers,
                            [&](std::size_t item) { return workUnevenly(item, calls); });
    for (std::size_t item = 0; item < 40; ++item) ASSERT_EQ(ahead.next().item, item);
  }
  std::size_t worked = 0;
  for (const std::atomic<int>& c : calls) worked += static_cast<std::size_t>(c.load());
  // At most the blocks taken from, and one block in each of the buffers.
  EXPECT_LE(worked,
            3 * WorkAhead<Worked>::kBlockSize + 2 * kWorkers * WorkAhead<Worked>::kBlockSize);
}

}  // namespace
}  // namespace dolmer
