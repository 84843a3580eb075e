#include "file_snapshot.h"

#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

#include "scratch_folder.h"

namespace dolmer::testing {

FileSnapshot::FileSnapshot(std::filesystem::path folder, std::vector<std::string> names)
    : folder_(std::move(folder)) {
  for (std::string& name : names) {
    const std::optional<State> state = stateOf(folder_ / pathOf(name), Backdate::kFirst);
    if (!state) throw std::logic_error("no file " + name + " to take a snapshot of");
    states_.emplace(std::move(name), *state);
  }
}

std::vector<std::string> FileSnapshot::changes() const {
  std::vector<std::string> changes;
  for (const auto& [name, before] : states_) {
    const std::optional<State> after = stateOf(folder_ / pathOf(name), Backdate::kNo);
    if (!after) {
      changes.push_back(name + ": gone");
      continue;
    }
    if (after->size != before.size) {
      changes.push_back(name + ": size " + std::to_string(before.size) + " became " +
                        std::to_string(after->size));
    }
    if (after->modifiedSeconds != before.modifiedSeconds ||
        after->modifiedNanoseconds != before.modifiedNanoseconds) {
      changes.push_back(name + ": modification time moved");
    }
    if (after->digest != before.digest) changes.push_back(name + ": bytes changed");
  }
  return changes;
}

void expectUntouched(const FileSnapshot& files) {
  EXPECT_EQ(files.changes(), std::vector<std::string>{});
}

}  // namespace dolmer::testing
