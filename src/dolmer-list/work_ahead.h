// Work done ahead of the one who takes its results, on threads of its own,
// with the results taken in order: the looks at the next containers, nearly
// all system calls, run on several cores while one container's lines are
// formed and written. Items go in blocks of kBlockSize, block b to worker
// b % workers; a block's results wait in one of 2 * workers buffers, made
// before the threads start, so that handing results over asks for no
// memory and wakes the other side once a block, not once an item. Where no
// thread can be started, or the items fit one block, each item is worked
// when its result is asked for. The workers are stopped by a flag under the
// one mutex, not by stop tokens: a stop callback's hand-over waits on an
// atomic, which has lost wake-ups in some C++ runtimes (MinGW-w64's among
// them) and then keeps the taker waiting for ever.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace dolmer {

template <typename Result>
class WorkAhead final {
 public:
  static constexpr std::size_t kBlockSize = 16;

  // work(i) gives the result of item i, for i from 0 to count - 1; it must
  // not raise, and up to `workers` calls of it run at once.
  WorkAhead(std::size_t count, std::size_t workers, std::function<Result(std::size_t)> work)
      : count_(count), work_(std::move(work)) {
    const std::size_t blocks = (count + kBlockSize - 1) / kBlockSize;
    workers = std::min(workers, blocks);
    if (blocks > 1 && workers > 0) startWorkers(workers);
  }
  WorkAhead(const WorkAhead&) = delete;
  WorkAhead& operator=(const WorkAhead&) = delete;
  // Asks every worker to stop before its next item or wait, then waits for
  // them: results left untaken are not worked for.
  ~WorkAhead() { stopWorkers(); }

  // The result of the next item, in order; asked for count times at most.
  Result next() {
    const std::size_t item = taken_++;
    if (workers_.empty()) return work_(item);
    Buffer& buffer = bufferOf(item / kBlockSize);
    if (item % kBlockSize == 0) waitUntilFilled(buffer, item / kBlockSize);
    Result result = std::move(*buffer.results[item % kBlockSize]);
    buffer.results[item % kBlockSize].reset();
    if (item % kBlockSize == kBlockSize - 1 || taken_ == count_) release(buffer);
    return result;
  }

 private:
  struct Buffer {
    std::vector<std::optional<Result>> results;
    std::size_t nextBlock = 0;  // the block it holds or may hold next
    bool filled = false;
  };

  void startWorkers(std::size_t workers) {
    try {
      buffers_.resize(2 * workers);
      for (std::size_t b = 0; b < buffers_.size(); ++b) {
        buffers_[b].results.resize(kBlockSize);
        buffers_[b].nextBlock = b;
      }
      for (std::size_t w = 0; w < workers; ++w) {
        workers_.emplace_back([this, w, workers] { workBlocks(w, workers); });
      }
    } catch (const std::system_error&) {
      stopWorkers();
    } catch (const std::bad_alloc&) {
      stopWorkers();
    }
  }

  // Without all its workers, the work is done as it is asked for.
  void stopWorkers() {
    {
      const std::scoped_lock lock(guard_);
      stopping_ = true;
    }
    bufferFreed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
  }

  void workBlocks(std::size_t first, std::size_t step) {
    const std::size_t blocks = (count_ + kBlockSize - 1) / kBlockSize;
    for (std::size_t block = first; block < blocks; block += step) {
      Buffer& buffer = bufferOf(block);
      {
        std::unique_lock lock(guard_);
        bufferFreed_.wait(lock, [&] { return stopping_ || buffer.nextBlock == block; });
        if (stopping_) return;
      }
      const std::size_t end = std::min(count_, (block + 1) * kBlockSize);
      for (std::size_t item = block * kBlockSize; item < end; ++item) {
        // Results nobody will take are not worked for.
        if (stopping_.load(std::memory_order_relaxed)) return;
        buffer.results[item % kBlockSize].emplace(work_(item));
      }
      {
        const std::scoped_lock lock(guard_);
        buffer.filled = true;
      }
      bufferFilled_.notify_one();
    }
  }

  void waitUntilFilled(Buffer& buffer, std::size_t block) {
    std::unique_lock lock(guard_);
    bufferFilled_.wait(lock, [&] { return buffer.nextBlock == block && buffer.filled; });
  }

  void release(Buffer& buffer) {
    {
      const std::scoped_lock lock(guard_);
      buffer.filled = false;
      buffer.nextBlock += buffers_.size();
    }
    bufferFreed_.notify_all();
  }

  Buffer& bufferOf(std::size_t block) { return buffers_[block % buffers_.size()]; }

  std::size_t count_;
  std::function<Result(std::size_t)> work_;
  std::vector<Buffer> buffers_;
  std::mutex guard_;
  std::condition_variable bufferFilled_;
  std::condition_variable bufferFreed_;
  // Set under guard_, so that no worker misses it between its look and its
  // wait; read without it between items.
  std::atomic<bool> stopping_ = false;
  std::size_t taken_ = 0;
  std::vector<std::thread> workers_;
};

}  // namespace dolmer
