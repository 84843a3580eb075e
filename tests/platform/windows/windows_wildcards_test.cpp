// Wildcards in the arguments of the built dolmer-pack and dolmer-list,
// which expand them on Windows, where neither cmd.exe nor PowerShell does.
// The folder holds "c.binary", whose short name ends in ".BIN": "*.bin"
// must not catch it. dolmer takes its arguments as given
// (tests/dolmer/end_to_end_test.cpp, WildcardTakenLiterally).
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "binary_runner.h"
#include "sample_container.h"
#include "sample_file.h"
#include "scratch_folder.h"
#include "this_system.h"

namespace dolmer::testing {
namespace {

// Containers a.bin and B.bin with their pieces, sub\x.bin with its pieces,
// a file c.binary and a folder d.bin.
void putWildcardFolder(const ScratchFolder& folder) {
  for (const char* base : {"a", "B", "sub/x"}) {
    if (std::string(base) == "sub/x") fs::create_directory(folder / "sub");
    putSamplePieces(folder, base);
    folder.put(std::string(base) + ".bin", "old");
  }
  folder.put("c.binary", "not a container");
  fs::create_directory(folder / "d.bin");
}

// The "container" field of each line of dolmer-list's JSON output.
std::vector<std::string> containersListed(const std::string& out) {
  std::vector<std::string> containers;
  const std::string field = R"({"container":")";
  for (std::size_t at = out.find(field); at != std::string::npos; at = out.find(field, at)) {
    at += field.size();
    containers.push_back(out.substr(at, out.find('"', at) - at));
  }
  return containers;
}

TEST(WindowsWildcards, DolmerPackPacksWhatTheyMatchAndLeavesTheRestAlone) {
  const ScratchFolder folder("wildcards");
  putWildcardFolder(folder);
  const FolderContents before = folder.contents();

  const RunResult result = runPackBinary(folder.path(), {"-q", "*.BIN", "SUB\\?.bin", "none*.bin"});

  EXPECT_EQ(result.out, "");
  EXPECT_EQ(
      result.err,
      inProgramLineEnds("dolmer-pack: none*.bin: " + systemText(SystemError::kInvalidName) + "\n"));
  EXPECT_EQ(result.exitStatus, 1);
  FolderContents after = before;
  after["a.bin"] = sampleBytes();
  after["B.bin"] = sampleBytes();
  EXPECT_EQ(folder.contents(), after);
  EXPECT_EQ(readFile(folder / "sub/x.bin"), sampleBytes());
}

TEST(WindowsWildcards, DolmerListListsWhatTheyMatchInTheSystemsOrderAsSpelt) {
  const ScratchFolder folder("wildcards");
  putWildcardFolder(folder);

  const RunResult result =
      runListBinary(folder.path(), {"--json", "*.bin", "SUB\\?.bin", "x*.bin"});

  EXPECT_EQ(containersListed(result.out),
            (std::vector<std::string>{"a.bin", "B.bin", R"(SUB\\x.bin)", "x*.bin"}));
  EXPECT_EQ(result.exitStatus, 1) << "x*.bin matches nothing and cannot be read";
}

}  // namespace
}  // namespace dolmer::testing
