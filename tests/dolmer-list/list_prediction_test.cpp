// The built dolmer-list's prediction of dolmer's open of each piece file,
// against what the built dolmer then does in the same folder, on every
// system: a folder at a piece name, a name too long for the file system,
// piece files that are there, two names that are one file, and a piece
// file that is the container itself. A read-only piece file on Windows is
// in tests/platform/windows/creation_look_windows_test.cpp: Wine run by
// root writes it. What only
// Linux has (other users, shared folders, FIFOs, devices) is in
// list_prediction_linux_test.cpp.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary_runner.h"
#include "list_end_to_end.h"
#include "row_name.h"
#include "scratch_folder.h"
#include "this_system.h"

namespace dolmer::testing {
namespace {

struct OpenCase {
  const char* name;
  Systems systems;
  std::string container;
  void (*arrange)(const ScratchFolder&);
  // The piece whose file dolmer cannot open or create, 0 for none, and the
  // reason the listing gives.
  int failingPiece;
  const char* reason;
};

void PrintTo(const OpenCase& row, std::ostream* out) { *out << row.name; }

std::vector<OpenCase> openCases() {
  return rowsHere(std::vector<OpenCase>{
      {"a folder at piece 3", Systems::kEvery, "x.bin",
       [](const ScratchFolder& f) { fs::create_directory(f / "x03.m"); }, 3, nullptr},
      {"a name of 255 bytes without a dot", Systems::kEvery, std::string(255, 'a'),
       [](const ScratchFolder&) {}, 1, nullptr},
      {"piece files left from a cut", Systems::kEvery, "x.bin",
       [](const ScratchFolder& f) {
         for (int piece = 1; piece <= kPieceCount; ++piece) f.put(pieceName("x", piece), "old");
       },
       0, nullptr},
  });
}

class ListPrediction : public ::testing::TestWithParam<OpenCase> {};

// dolmer prints exactly the lines the listing says it prints; the listing
// fails where dolmer stops at a piece file.
TEST_P(ListPrediction, OfEachOpenIsWhatDolmerDoes) {
  const OpenCase& row = GetParam();
  const ScratchFolder folder("list-prediction");
  folder.put(row.container, evenContainer());
  row.arrange(folder);

  const RunResult listed = runListBinary(folder.path(), {"--json", row.container});
  const RunResult cut = runDolmer(folder.path(), {row.container});

  EXPECT_EQ(cut.out, inProgramLineEnds(predictedLinesIn(listed.out)));
  EXPECT_EQ(listed.err, "");
  if (row.failingPiece == 0) {
    EXPECT_EQ(statusIn(listed.out), "ok");
    EXPECT_EQ(listed.exitStatus, 0);
    return;
  }
  const std::string piece =
      pieceName(row.container.substr(0, row.container.find('.')), row.failingPiece);
  EXPECT_NE(cut.out.find("catch Cannot open or create file '" + piece + "'"), std::string::npos)
      << cut.out;
  EXPECT_EQ(statusIn(listed.out), "error");
  EXPECT_EQ(fateIn(listed.out, row.failingPiece).rfind("open fails: ", 0), 0U)
      << fateIn(listed.out, row.failingPiece);
  if (row.reason != nullptr) {
    EXPECT_EQ(fateIn(listed.out, row.failingPiece), std::string("open fails: ") + row.reason);
  }
  if (row.failingPiece < kPieceCount) {
    EXPECT_EQ(fateIn(listed.out, row.failingPiece + 1), "not reached");
  }
  EXPECT_EQ(listed.exitStatus, 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, ListPrediction, ::testing::ValuesIn(openCases()), rowName);

// --- Names that lead to one file.

TEST(ListPrediction, TwoPieceNamesThatAreOneFileGetAWarning) {
  const ScratchFolder folder("list-same-file");
  folder.put("x.bin", evenContainer());
  folder.put("x04.m", "");
  fs::create_hard_link(folder / "x04.m", folder / "x07.m");

  const RunResult json = runListBinary(folder.path(), {"--json", "x.bin"});
  const RunResult table = runListBinary(folder.path(), {"x.bin"});
  const RunResult cut = runDolmer(folder.path(), {"x.bin"});

  EXPECT_EQ(cut.out, inProgramLineEnds(predictedLinesIn(json.out)));
  EXPECT_NE(json.out.find(R"("dolmer":"written","report":"cur : 00090 next : 000a0 - )"
                          R"(length : 0010","same_file_as":4})"),
            std::string::npos)
      << json.out;
  EXPECT_NE(table.out.find(inProgramLineEnds(
                "\nwarning: x07.m is the same file as x04.m: piece 7 is written over piece 4\n")),
            std::string::npos)
      << table.out;
  EXPECT_EQ(json.exitStatus, 0);
  EXPECT_EQ(table.exitStatus, 0);
}

// dolmer never empties the container it reads; this is dolmer-list's
// prediction of that alone.
TEST(ListPrediction, APieceFileThatIsTheContainerFailsToOpen) {
  struct Case {
    const char* name;
    std::string container;
    std::string piece;
  };
  const std::vector<Case> cases = {
      {"a hard link at piece 2", "x.bin", "x02.m"},
      {"an empty base name lands piece 5 on the container", "./05.m", "05.m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchFolder folder("list-container-itself");
    if (c.container == "x.bin") {
      folder.put("x.bin", evenContainer());
      fs::create_hard_link(folder / "x.bin", folder / "x02.m");
    } else {
      folder.put("05.m", evenContainer());
    }
    const int piece = c.piece == "x02.m" ? 2 : 5;

    const RunResult listed = runListBinary(folder.path(), {"--json", c.container});

    EXPECT_EQ(statusIn(listed.out), "error");
    EXPECT_NE(listed.out.find(R"("catch":"Cannot open or create file ')" + c.piece + "'\""),
              std::string::npos)
        << listed.out;
    EXPECT_EQ(fateIn(listed.out, piece), "open fails: the container itself");
    EXPECT_EQ(fateIn(listed.out, piece - 1), "written");
    EXPECT_EQ(fateIn(listed.out, piece + 1), "not reached");
    EXPECT_EQ(listed.exitStatus, 1);
  }
}

}  // namespace
}  // namespace dolmer::testing
