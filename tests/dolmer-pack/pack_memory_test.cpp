// dolmer-pack with memory refused at each allocation of a whole run in turn,
// from taking the argument list to the last line (memory_sweep.h). Refused
// in a container's turn, it fails that container alone with
// "dolmer-pack: CONTAINER: memory exhausted" and the next one is packed;
// refused outside a turn, the run ends there with "dolmer-pack: memory
// exhausted". Whatever is refused, a container is left as it was or packed
// whole, and no temporary file stays behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "container.h"
#include "dolmer-pack/pack_program.h"
#include "fake_platform.h"
#include "memory_sweep.h"
#include "row_name.h"
#include "sample_container.h"

namespace dolmer::testing {
namespace {

// a.bin replaces an older file, missing.bin has no pieces, b.bin is new.
constexpr std::array<std::string_view, 3> kContainers = {"a.bin", "missing.bin", "b.bin"};

constexpr std::string_view kLastResortLine = "dolmer-pack: memory exhausted";

// How the lines about the container begin on standard error.
std::string linePrefixOf(std::string_view container) {
  return "dolmer-pack: " + std::string(container) + ": ";
}

std::string exhaustedLineOf(std::string_view container) {
  return linePrefixOf(container) + "memory exhausted";
}

void putContainers(FakePlatform& platform) {
  const PackedContainer a(pieceSizesOf(kSampleEntries, kSampleSize));
  const PackedContainer b({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  for (const auto& [name, bytes] : a.pieces("a")) platform.files[name] = bytes;
  for (const auto& [name, bytes] : b.pieces("b")) platform.files[name] = bytes;
  platform.files["a.bin"] = "a as it was";
}

using Files = std::map<std::string, std::string>;

std::optional<std::string> fileIn(const Files& files, std::string_view name) {
  const auto file = files.find(std::string(name));
  if (file == files.end()) return std::nullopt;
  return file->second;
}

// Whether the lines are the plain run's, but for at most `most` left out (a
// line the fake could not keep).
bool areLinesLessAtMost(const std::vector<std::string>& lines,
                        const std::vector<std::string>& plain, std::size_t most) {
  if (lines == plain) return true;
  if (most == 0 || lines.size() + 1 != plain.size()) return false;
  const auto differ = std::mismatch(lines.begin(), lines.end(), plain.begin());
  return std::equal(differ.first, lines.end(), differ.second + 1);
}

// What a run printed, line by line.
struct Printed {
  std::vector<std::string> out;
  std::vector<std::string> err;
};

struct PackRow {
  const char* name;
  std::vector<std::string> options;  // in front of the containers
};

void PrintTo(const PackRow& row, std::ostream* out) { *out << row.name; }

class PackUnderRefusedMemory : public ::testing::TestWithParam<PackRow> {
 protected:
  void SetUp() override {
    pack_.entry = runPackProgram;
    pack_.arguments = {"dolmer-pack"};
    pack_.arguments.insert(pack_.arguments.end(), GetParam().options.begin(),
                           GetParam().options.end());
    pack_.arguments.insert(pack_.arguments.end(), kContainers.begin(), kContainers.end());
    pack_.setUp = putContainers;
    runRefusing(pack_, 0, plain_);
    FakeSystem found;
    putContainers(found.platform);
    before_ = found.platform.files;
  }

  // The plain run's line on standard error about the container, if any.
  [[nodiscard]] std::optional<std::string> plainErrorOf(std::string_view container) const {
    for (const std::string& line : plain_.fake.console.err) {
      if (line.starts_with(linePrefixOf(container))) return line;
    }
    return std::nullopt;
  }

  // The plain run's report lines of the container: twelve for each one that
  // packs, in the order of the arguments.
  [[nodiscard]] std::vector<std::string> plainReportOf(std::string_view container) const {
    const std::vector<std::string>& out = plain_.fake.console.out;
    auto first = out.begin();
    for (const std::string_view each : kContainers) {
      if (plainErrorOf(each)) continue;
      if (each == container) return {first, first + kPieceCount};
      first += kPieceCount;
    }
    return {};
  }

  // What the run prints when memory runs out in the container's turn alone:
  // the plain run's lines, with that container's report left out and its
  // line on standard error in the place of the plain run's.
  [[nodiscard]] Printed printedWhenTurnFails(std::string_view failed) const {
    Printed printed;
    for (const std::string_view container : kContainers) {
      if (container == failed) {
        printed.err.push_back(exhaustedLineOf(container));
        continue;
      }
      if (const auto line = plainErrorOf(container)) printed.err.push_back(*line);
      const std::vector<std::string> report = plainReportOf(container);
      printed.out.insert(printed.out.end(), report.begin(), report.end());
    }
    return printed;
  }

  // Every file is as the run found it, but a container may also be as the
  // plain run left it: packed whole. A temporary file left behind is a file
  // the run did not find.
  void expectContainersAsTheyWereOrPacked(const SweptRun& run) const {
    const Files& files = run.fake.platform.files;
    const Files& packed = plain_.fake.platform.files;
    std::set<std::string> names;
    for (const Files* each : {&files, &before_, &packed}) {
      for (const auto& [name, bytes] : *each) names.insert(name);
    }
    for (const std::string& name : names) {
      const std::optional<std::string> now = fileIn(files, name);
      if (now == fileIn(before_, name)) continue;
      const bool isContainer =
          std::find(kContainers.begin(), kContainers.end(), name) != kContainers.end();
      EXPECT_TRUE(isContainer && now == fileIn(packed, name))
          << name << " is neither as it was nor packed whole";
    }
  }

  SweptProgram pack_;
  SweptRun plain_;
  // The files as every run finds them.
  Files before_;
};

// Refused memory fails one container or ends the run.
TEST_P(PackUnderRefusedMemory, LeavesNoContainerHalfWritten) {
  ASSERT_EQ(plain_.status, 1);
  EXPECT_EQ(
      plain_.fake.console.err,
      std::vector<std::string>{linePrefixOf("missing.bin") +
                               "no piece files (missing01.m ... missing12.m): " + kMissingText});
  EXPECT_EQ(plain_.fake.console.out.size(), 24U) << "the reports of a.bin and b.bin";

  bool refusedWhileTakingArguments = false;
  bool refusedWhileWordingAFailure = false;
  bool aTurnFailedAndTheNextWasPacked = false;
  sweepEveryAllocation(pack_, plain_, [&](const SweptRun& run) {
    const FakeConsole& console = run.fake.console;
    expectContainersAsTheyWereOrPacked(run);
    if (!console.err.empty() && console.err.back() == kLastResortLine) {
      // Refused outside a turn: the run ended there, and what it printed
      // before is what the plain run printed up to that point.
      EXPECT_EQ(run.status, 1);
      const std::vector<std::string>& plainErr = plain_.fake.console.err;
      EXPECT_TRUE(console.err.size() <= plainErr.size() + 1 &&
                  std::equal(console.err.begin(), console.err.end() - 1, plainErr.begin()))
          << console.err.front();
      const std::vector<std::string>& plainOut = plain_.fake.console.out;
      EXPECT_TRUE(console.out.size() <= plainOut.size() &&
                  std::equal(console.out.begin(), console.out.end(), plainOut.begin()));
      if (run.fake.events.front().rfind("error ", 0) == 0) refusedWhileTakingArguments = true;
      // The faults found are printed as they were worded, with no memory
      // asked for in between: a run never ends between the two.
      EXPECT_FALSE(holdsLine(run.fake.events, "open missing01.m") && console.err.size() == 1)
          << "missing.bin's faults were found but not printed";
      return;
    }
    for (const std::string_view container : kContainers) {
      if (!holdsLine(console.err, exhaustedLineOf(container))) continue;
      // Refused in this container's turn: it alone failed, and every other
      // container is as the plain run left it.
      EXPECT_EQ(run.status, 1);
      const Printed printed = printedWhenTurnFails(container);
      EXPECT_EQ(console.out, printed.out);
      EXPECT_EQ(console.err, printed.err);
      // A container whose turn failed is as it was, never replaced.
      EXPECT_EQ(fileIn(run.fake.platform.files, container), fileIn(before_, container))
          << container;
      for (const std::string_view other : kContainers) {
        if (other != container) {
          EXPECT_EQ(fileIn(run.fake.platform.files, other),
                    fileIn(plain_.fake.platform.files, other))
              << other;
        }
      }
      if (container == kContainers.front()) aTurnFailedAndTheNextWasPacked = true;
      if (container == "missing.bin" && holdsLine(run.fake.events, "open missing12.m")) {
        refusedWhileWordingAFailure = true;
      }
      return;
    }
    // The refused allocation was the fake's own, an event or a line it could
    // not keep: the program ran as the plain run did.
    EXPECT_EQ(run.status, plain_.status);
    EXPECT_EQ(run.fake.platform.files, plain_.fake.platform.files);
    const std::size_t lost = console.lostLines == 0 ? 0 : 1;
    EXPECT_TRUE(areLinesLessAtMost(console.out, plain_.fake.console.out, lost));
    EXPECT_TRUE(areLinesLessAtMost(console.err, plain_.fake.console.err, lost));
  });
  EXPECT_TRUE(refusedWhileTakingArguments);
  EXPECT_TRUE(refusedWhileWordingAFailure);
  EXPECT_TRUE(aTurnFailedAndTheNextWasPacked);
}

INSTANTIATE_TEST_SUITE_P(Modes, PackUnderRefusedMemory,
                         ::testing::Values(PackRow{"Packing", {}},
                                           PackRow{"DryRun", {"--dry-run"}}),
                         rowName);

}  // namespace
}  // namespace dolmer::testing
