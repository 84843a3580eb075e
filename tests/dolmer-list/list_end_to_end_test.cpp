// The built dolmer-list on the real file system, beside the built dolmer, on
// every system: its comparison after a cut finds exactly the piece that was
// changed since, and its exit statuses. What only POSIX systems have is in
// list_end_to_end_posix_test.cpp.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary_runner.h"
#include "core/platform.h"
#include "list_end_to_end.h"
#include "scratch_folder.h"

namespace dolmer::testing {
namespace {

// --- The comparison after a cut.

struct ChangeCase {
  const char* name;
  void (*change)(const ScratchFolder&);
  std::map<int, PieceResult> expected;
  // 0 all the same, 1 some differ or are missing, 2 one cannot be compared.
  std::int64_t status;
};

std::string changedByteAt(std::string bytes, std::size_t at) {
  bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0x20);
  return bytes;
}

TEST(ListEndToEnd, CompareAfterDolmerFindsExactlyThePieceChangedSince) {
  const std::vector<ChangeCase> cases = {
      {"as dolmer left them", [](const ScratchFolder&) {}, {}, 0},
      {"a changed byte",
       [](const ScratchFolder& f) { f.put("c03.m", changedByteAt(readFile(f / "c03.m"), 5)); },
       {{3, {"differs", 5}}},
       1},
      {"a changed last byte of piece 12",
       [](const ScratchFolder& f) { f.put("c12.m", changedByteAt(readFile(f / "c12.m"), 175)); },
       {{12, {"differs", 175}}},
       1},
      {"grown",
       [](const ScratchFolder& f) { f.put("c07.m", readFile(f / "c07.m") + "x"); },
       {{7, {"differs", kPieceLength}}},
       1},
      {"shrunk",
       [](const ScratchFolder& f) { f.put("c01.m", readFile(f / "c01.m").substr(0, 9)); },
       {{1, {"differs", 9}}},
       1},
      {"emptied", [](const ScratchFolder& f) { f.put("c11.m", ""); }, {{11, {"differs", 0}}}, 1},
      {"deleted",
       [](const ScratchFolder& f) { fs::remove(f / "c05.m"); },
       {{5, {"missing", std::nullopt}}},
       1},
      // dolmer would stop at the folder, so the pieces after it are not
      // reached.
      {"a folder in its place",
       [](const ScratchFolder& f) {
         fs::remove(f / "c08.m");
         fs::create_directory(f / "c08.m");
       },
       {{8, {"not a regular file", std::nullopt}},
        {9, {"not reached, present", std::nullopt}},
        {10, {"not reached, present", std::nullopt}},
        {11, {"not reached, present", std::nullopt}},
        {12, {"not reached, present", std::nullopt}}},
       2},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchFolder folder("list-compare");
    folder.put("c.bin", evenContainer());
    ASSERT_EQ(runDolmer(folder.path(), {"c.bin"}).exitStatus, 0);
    c.change(folder);

    const RunResult result = runListBinary(folder.path(), {"--compare", "--json", "c.bin"});

    EXPECT_EQ(compareArrayIn(result.out), compareArrayOf(c.expected));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, c.status);
  }
}

// -C DIR and --beside: the pieces of a cut, put where dolmer-cut puts them,
// are found there and are the same; dolmer's naming looks elsewhere.
TEST(ListEndToEnd, CompareWithAPlaceFindsThePiecesPutThere) {
  const ScratchFolder folder("list-places");
  fs::create_directory(folder / "in.d");
  fs::create_directory(folder / "out");
  folder.put("in.d/c.bin", evenContainer());
  // dolmer, run in the container's folder, cuts beside it.
  ASSERT_EQ(runDolmer(folder / "in.d", {"c.bin"}).exitStatus, 0);
  folder.put("x.bin", evenContainer());
  for (int piece = 1; piece <= kPieceCount; ++piece) {
    const std::string index = (piece < 10 ? "0" : "") + std::to_string(piece) + ".m";
    fs::copy_file(folder / ("in.d/c" + index), folder / ("out/x" + index));
  }

  const RunResult inFolder =
      runListBinary(folder.path(), {"--compare", "--json", "-C", "out", "x.bin"});
  EXPECT_EQ(compareArrayIn(inFolder.out), compareArrayOf({}));
  // The folder and the name join as the system joins them: "out\\x01.m"
  // in JSON on Windows.
  std::string firstPiece = dolmer::systemPlatform().nameInFolder("out", "x01.m");
  for (std::size_t at = firstPiece.find('\\'); at != std::string::npos;
       at = firstPiece.find('\\', at + 2)) {
    firstPiece.insert(at, 1, '\\');
  }
  EXPECT_NE(inFolder.out.find(R"("naming":"directory","directory":"out","pieces":[{"piece":1,)"
                              R"("file":")" +
                              firstPiece + "\""),
            std::string::npos)
      << inFolder.out;
  EXPECT_EQ(inFolder.err, "");
  EXPECT_EQ(inFolder.exitStatus, 0);

  const RunResult beside = runListBinary(folder.path(), {"-d", "--beside", "in.d/c.bin"});
  EXPECT_EQ(beside.out.substr(0, beside.out.find(programLineEnd())),
            "Container: in.d/c.bin (400 bytes); pieces as dolmer-cut --beside writes them");
  EXPECT_NE(beside.out.find("compare: 12 of 12 piece files the same"), std::string::npos)
      << beside.out;
  EXPECT_EQ(beside.exitStatus, 0);

  // By dolmer's naming the pieces would be "in01.m" … in the current folder.
  const RunResult asDolmer = runListBinary(folder.path(), {"-d", "--json", "in.d/c.bin"});
  std::map<int, PieceResult> missing;
  for (int piece = 1; piece <= kPieceCount; ++piece) missing[piece] = {"missing", std::nullopt};
  EXPECT_EQ(compareArrayIn(asDolmer.out), compareArrayOf(missing));
  EXPECT_EQ(asDolmer.exitStatus, 1);
}

// --- Exit statuses.

struct StatusCase {
  const char* name;
  std::vector<std::string> arguments;
  std::int64_t status;
};

TEST(ListEndToEnd, ExitStatusTellsReadAgreeOrWrongCommandLine) {
  const ScratchFolder folder("list-status");
  folder.put("c.bin", evenContainer());
  folder.put("fresh.bin", evenContainer());
  folder.put("short.bin", "tiny");
  ASSERT_EQ(runDolmer(folder.path(), {"c.bin"}).exitStatus, 0);
  const std::vector<StatusCase> cases = {
      {"a container", {"c.bin"}, 0},
      {"too short", {"short.bin"}, 0},
      {"missing", {"none.bin"}, 1},
      {"one missing among readable ones", {"c.bin", "none.bin", "short.bin"}, 1},
      {"compare after the cut", {"--compare", "c.bin"}, 0},
      {"compare before any cut", {"-d", "fresh.bin"}, 1},
      {"compare a too short one", {"--diff", "short.bin"}, 0},
      {"help", {"--help"}, 0},
      {"version", {"--version"}, 0},
      {"an unknown option", {"--bogus", "c.bin"}, 2},
      {"a value given to an option", {"--json=yes", "c.bin"}, 2},
      {"no container", {"--json"}, 2},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = runListBinary(folder.path(), c.arguments);
    EXPECT_EQ(result.exitStatus, c.status);
    if (c.status == 2) {
      EXPECT_EQ(result.out, "");
      EXPECT_NE(result.err.find("Usage: dolmer-list"), std::string::npos) << result.err;
    } else {
      EXPECT_EQ(result.err, "");
      EXPECT_NE(result.out, "");
    }
  }
}

// With --compare: 0 every piece file the same, 1 some differ or are
// missing, 2 for trouble. Quiet leaves the status as it is and standard
// output empty, with --compare or without.
TEST(ListEndToEnd, CompareStatusesAndQuiet) {
  struct QuietCase {
    const char* name;
    std::vector<std::string> arguments;
    std::int64_t status;
    bool prints;
  };
  const ScratchFolder folder("list-compare-status");
  for (const char* name : {"c.bin", "d.bin", "e.bin", "f.bin"}) folder.put(name, evenContainer());
  ASSERT_EQ(runDolmer(folder.path(), {"c.bin", "d.bin", "e.bin", "f.bin"}).exitStatus, 0);
  folder.put("d05.m", changedByteAt(readFile(folder / "d05.m"), 3));
  fs::remove(folder / "e12.m");
  fs::remove(folder / "f02.m");
  fs::create_directory(folder / "f02.m");
  const std::vector<QuietCase> cases = {
      {"the same", {"--compare", "c.bin"}, 0, true},
      {"the same, JSON", {"--compare", "--json", "c.bin"}, 0, true},
      {"the same, quiet", {"-q", "--compare", "c.bin"}, 0, false},
      {"a changed byte", {"--compare", "d.bin"}, 1, true},
      {"a deleted piece, JSON", {"--compare", "--json", "e.bin"}, 1, true},
      {"one differs, silent", {"-s", "-d", "d.bin", "c.bin"}, 1, false},
      {"no container", {"--compare", "none.bin"}, 2, true},
      {"a folder at a piece name, JSON", {"--compare", "--json", "f.bin"}, 2, true},
      {"trouble after a difference, quiet",
       {"--quiet", "--compare", "d.bin", "none.bin"},
       2,
       false},
      {"a folder, silent JSON", {"--silent", "--json", "--compare", "f.bin"}, 2, false},
      {"quiet listing", {"-q", "c.bin"}, 0, false},
      {"quiet listing, a missing container", {"-q", "c.bin", "none.bin"}, 1, false},
      {"quiet JSON listing, a missing container", {"--json", "-q", "none.bin"}, 1, false},
  };
  for (const QuietCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = runListBinary(folder.path(), c.arguments);
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.out.empty(), !c.prints) << result.out;
    EXPECT_EQ(result.err, "");
  }

  // A wrong command line is said on standard error, quiet or not.
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"-q", "--bogus", "c.bin"}, {"--compare", "--silent"}}) {
    SCOPED_TRACE(::testing::PrintToString(wrong));
    const RunResult result = runListBinary(folder.path(), wrong);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Usage: dolmer-list"), std::string::npos) << result.err;
  }
}

// --- Batches.

// A batch is looked at ahead of its output, on several threads: its output
// must be each container's own, in the order named, whatever else the
// batch holds.
// Enough containers for several blocks of looks and, on POSIX, for the
// buffers to be used over again; a Windows program takes Wine a tenth of a
// second to start, and the batch is listed once per container besides.
#ifdef _WIN32
constexpr int kBatchSize = 40;
#else
constexpr int kBatchSize = 200;
#endif

TEST(ListEndToEnd, ABatchIsListedInOrderAsEachContainerAlone) {
  const ScratchFolder folder("list-batch");
  std::vector<std::string> names;
  for (int i = 0; i < kBatchSize; ++i) {
    const std::string name = "c" + std::to_string(i) + ".bin";
    names.push_back(name);
    switch (i % 6) {
      case 0:
        folder.put(name, evenContainer());
        break;
      case 1:
        folder.put(name, std::string(20, 'x'));
        break;  // too short
      case 2:
        break;  // missing
      case 3:
        folder.put(name, containerWith(evenlySpaced(900, 16), 400));
        break;  // refused
      case 4:
        fs::create_directory(folder / name);
        break;
      case 5:
        folder.put(name, containerWith(evenlySpaced(60, i), 400 + i));
        break;
    }
  }
  ASSERT_EQ(runDolmer(folder.path(), {names.at(0), names.at(5)}).exitStatus, 0);
  folder.put("c001.m", "changed");
  const std::vector<std::vector<std::string>> optionSets = {
      {}, {"--json"}, {"--compare"}, {"--compare", "--json"}};
  for (const std::vector<std::string>& options : optionSets) {
    SCOPED_TRACE(::testing::PrintToString(options));
    RunResult alone;
    for (const std::string& name : names) {
      std::vector<std::string> arguments = options;
      arguments.push_back(name);
      const RunResult result = runListBinary(folder.path(), arguments);
      alone.out += result.out;
      alone.err += result.err;
      alone.exitStatus = std::max(alone.exitStatus, result.exitStatus);
    }
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), names.begin(), names.end());

    const RunResult batch = runListBinary(folder.path(), arguments);

    EXPECT_EQ(batch.out, alone.out);
    EXPECT_EQ(batch.err, alone.err);
    EXPECT_EQ(batch.exitStatus, alone.exitStatus);
  }
}

}  // namespace
}  // namespace dolmer::testing
