// The built dolmer-cut reading its --files-from list from what a shell
// hands a script: a FIFO whose writer comes only after the program has
// begun to open it, a pipe by its name ("/dev/stdin", "/dev/fd/0", as
// "<(find ...)" gives it), the null device; a folder and a socket refused.
// Every wait is bounded: a writer that gives up, a program killed after
// 30 s. Linux only.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "binary_runner_posix.h"
#include "container.h"
#include "late_writer_posix.h"
#include "scratch_folder.h"
#include "unique_fd.h"

namespace dolmer::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kPieceLength = 5;
const std::string& small() {
  static const std::string bytes = containerWith(evenlySpaced(48, kPieceLength), 48 + 60);
  return bytes;
}
FolderContents smallPieces(const std::string& base) {
  return piecesOf(small(), evenlySpaced(48, kPieceLength), base, kPieceCount);
}

// a.bin and b.bin, and what the folder holds once both are cut.
FolderContents twoContainers(const ScratchFolder& folder) {
  folder.put("a.bin", small());
  folder.put("b.bin", small());
  return merged(merged(folder.contents(), smallPieces("a")), smallPieces("b"));
}

TEST(CutList, AFifoIsReadOnceItsWriterComesAfterTheOpenBegan) {
  const ScratchFolder folder("cut-list-fifo");
  FolderContents expected = twoContainers(folder);
  ASSERT_EQ(::mkfifo(folder.name("list").c_str(), 0600), 0);
  expected["list"] = fifoMarker();
  bool written = false;
  bool waited = false;
  RunOptions options;
  options.whileRunning = [&](pid_t child) {
    // The writer stops trying once the program has ended without it.
    std::stop_source ended;
    {
      const std::jthread watch([&](const std::stop_token& stop) {
        while (!stop.stop_requested() && !hasExited(child)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ended.request_stop();
      });
      written = writeOnceTheReaderIsThere(folder / "list", "a.bin\nb.bin\n", ended.get_token());
    }
    killedIfItWaits(waited)(child);
  };

  const RunResult result = runCutBinary(folder.path(), {"--files-from=list"}, options);

  EXPECT_TRUE(written) << "dolmer-cut did not wait in its open for the writer";
  EXPECT_FALSE(waited) << "dolmer-cut waited after the list had ended";
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(folder.contents(), expected);
}

// Standard input is a pipe holding the names, its writer gone, and the
// list is named by what leads to it; the null device is a list of no
// names, and the operand alone is cut.
TEST(CutList, APipesNameAndTheNullDeviceAreReadToTheirEnd) {
  struct Row {
    const char* list;
    FolderContents (*cut)();
  };
  const std::vector<Row> rows = {
      {"/dev/stdin", [] { return merged(smallPieces("a"), smallPieces("b")); }},
      {"/dev/fd/0", [] { return merged(smallPieces("a"), smallPieces("b")); }},
      {"/dev/null", [] { return smallPieces("a"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.list);
    const ScratchFolder folder("cut-list-pipe");
    folder.put("a.bin", small());
    folder.put("b.bin", small());
    const FolderContents expected = merged(folder.contents(), row.cut());
    std::array<int, 2> ends{};
    ASSERT_EQ(::pipe(ends.data()), 0);
    const UniqueFd reading(ends[0]);
    {
      const UniqueFd writing(ends[1]);
      ASSERT_EQ(::write(writing.get(), "b.bin\n", 6), 6);
    }
    bool waited = false;
    RunOptions options;
    const int pipe = reading.get();
    options.inChildBeforeExec = [pipe] { static_cast<void>(::dup2(pipe, 0)); };
    options.whileRunning = killedIfItWaits(waited);

    const RunResult result =
        runCutBinary(folder.path(), {std::string("--files-from=") + row.list, "a.bin"}, options);

    EXPECT_FALSE(waited);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(folder.contents(), expected);
  }
}

TEST(CutList, AFolderOrASocketIsNoListAndNothingIsCut) {
  for (const bool isFolder : {true, false}) {
    SCOPED_TRACE(isFolder ? "folder" : "socket");
    const ScratchFolder folder("cut-list-refused");
    folder.put("a.bin", small());
    if (isFolder) {
      fs::create_directory(folder / "at");
    } else {
      ASSERT_EQ(::mknod(folder.name("at").c_str(), S_IFSOCK | 0600, 0), 0);
    }
    bool waited = false;
    RunOptions options;
    options.whileRunning = killedIfItWaits(waited);

    const RunResult result = runCutBinary(folder.path(), {"--files-from=at", "a.bin"}, options);

    EXPECT_FALSE(waited);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "dolmer-cut: at: not a regular file, a pipe or a character device\n");
    EXPECT_FALSE(fs::exists(folder / "a01.m")) << "a container was cut";
  }
}

}  // namespace
}  // namespace dolmer::testing
