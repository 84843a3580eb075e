// A FIFO in place of a piece file, whose reader takes what arrives one
// small chunk at a time and stops and continues the writing program after
// each chunk, as a user's ^Z and fg would. A write to a pipe that waits for
// room is cut short by such a stop; the program must write the rest itself.
// Linux only.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "binary_runner_posix.h"
#include "unique_fd.h"

namespace dolmer::testing {

class FifoStopper final {
 public:
  static constexpr std::size_t kChunk = 4096;

  // Makes the FIFO and opens its reading end, so the program's open does
  // not wait.
  explicit FifoStopper(const std::filesystem::path& path);

  // Reads and stops while the program runs.
  void armIn(RunOptions& options);

  [[nodiscard]] const std::string& bytes() const { return bytes_; }
  [[nodiscard]] int stops() const { return stops_; }
  // The program's write calls once the piece had arrived, where the kernel
  // counts them.
  [[nodiscard]] std::optional<long> writeCalls() const { return writeCalls_; }

 private:
  void readWhileStopping(pid_t child);

  UniqueFd fifo_;
  std::string bytes_;
  int stops_ = 0;
  std::optional<long> writeCalls_;
};

}  // namespace dolmer::testing
