// Files a run must leave alone. Taking a state is each system's own
// (file_snapshot_posix.cpp, file_snapshot_windows.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dolmer::testing {

// Each file's size, modification time and a digest of its bytes. Taking the
// snapshot first moves every modification time to a fixed moment in the
// past, so a write during the run shows even within one clock tick. The
// digest reads only the data regions of sparse files: holes are zeros.
class FileSnapshot final {
 public:
  FileSnapshot(std::filesystem::path folder, std::vector<std::string> names);

  // One line per file that is no longer as it was: its name and what moved.
  [[nodiscard]] std::vector<std::string> changes() const;

 private:
  struct State {
    std::uintmax_t size = 0;
    // Since the system's own epoch.
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::uint64_t digest = 0;
  };
  enum class Backdate { kFirst, kNo };
  // Empty when there is no such file.
  static std::optional<State> stateOf(const std::filesystem::path& path, Backdate backdate);

  std::filesystem::path folder_;
  std::map<std::string, State> states_;
};

// Fails the test for every file of the snapshot that changed.
void expectUntouched(const FileSnapshot& files);

}  // namespace dolmer::testing
