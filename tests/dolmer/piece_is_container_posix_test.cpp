// The built dolmer where a piece name leads to the container itself: a hard
// link, a symbolic link, or an argument whose empty base name makes a piece
// name that is the argument. That piece fails as a piece file that cannot
// be created, before anything is done to the container, and the next
// container is cut as usual.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary_runner_posix.h"
#include "container.h"
#include "file_snapshot.h"
#include "row_name.h"
#include "sample_file.h"
#include "scratch_folder.h"

namespace dolmer::testing {
namespace {

struct ContainerAsPiece {
  const char* what;
  // The container as the argument names it, and its file in the folder.
  std::string argument;
  std::string file;
  int piece;
  std::string pieceName;
  // Makes the piece name lead to the container.
  std::function<void(const ScratchFolder&)> link;
};

std::ostream& operator<<(std::ostream& out, const ContainerAsPiece& row) { return out << row.what; }

class PieceIsContainer : public ::testing::TestWithParam<ContainerAsPiece> {};

TEST_P(PieceIsContainer, FailsAndKeepsTheContainer) {
  const ContainerAsPiece& row = GetParam();
  const ScratchFolder folder("piece-is-container");
  folder.put(row.file, sampleBytes());
  folder.put("y.bin", sampleBytes());
  row.link(folder);
  const FileSnapshot container(folder.path(), {row.file});

  const RunResult result = runDolmer(folder.path(), {row.argument, "y.bin"});

  std::string expected;
  for (int k = 0; k < row.piece; ++k) expected += std::string(kSampleReport.at(k)) + "\n";
  expected += "catch Cannot open or create file '" + row.pieceName + "'\n" + sampleReportText();
  expectCleanRun(result, expected);
  EXPECT_TRUE(container.changes().empty()) << ::testing::PrintToString(container.changes());
  EXPECT_EQ(readFile(folder / row.file), sampleBytes());
  const std::string baseName = row.argument.substr(0, row.argument.find('.'));
  for (const auto& [name, bytes] : samplePieces(baseName, row.piece - 1)) {
    EXPECT_EQ(readFile(folder / name), bytes) << name;
  }
  if (row.piece < kPieceCount) {
    EXPECT_FALSE(fs::exists(folder / pieceName(baseName, row.piece + 1)));
  }
  for (const auto& [name, bytes] : samplePieces("y")) {
    EXPECT_EQ(readFile(folder / name), bytes) << name;
  }
}

void hardLink(const ScratchFolder& folder, const std::string& from, const std::string& to) {
  fs::create_hard_link(folder / to, folder / from);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PieceIsContainer,
    ::testing::Values(
        ContainerAsPiece{"HardLink", "x.bin", "x.bin", 2, "x02.m",
                         [](const ScratchFolder& f) { hardLink(f, "x02.m", "x.bin"); }},
        ContainerAsPiece{"SymbolicLink", "x.bin", "x.bin", 5, "x05.m",
                         [](const ScratchFolder& f) { fs::create_symlink("x.bin", f / "x05.m"); }},
        ContainerAsPiece{"SymbolicLinkToAHardLink", "x.bin", "x.bin", 12, "x12.m",
                         [](const ScratchFolder& f) {
                           hardLink(f, "other", "x.bin");
                           fs::create_symlink(f / "other", f / "x12.m");
                         }},
        ContainerAsPiece{"EmptyBaseName", "./05.m", "05.m", 5, "05.m",
                         [](const ScratchFolder& /*folder*/) {}},
        ContainerAsPiece{"EmptyBaseNameFirstPiece", "./01.m", "01.m", 1, "01.m",
                         [](const ScratchFolder& /*folder*/) {}}),
    [](const ::testing::TestParamInfo<ContainerAsPiece>& info) { return info.param.what; });

// A piece name that leads to a file other than the container is written
// through the link, as before; an existing longer piece file is emptied.
TEST(PieceIsContainer, AnotherFileBehindAPieceNameIsWrittenAndEmptiedFirst) {
  const ScratchFolder folder("piece-is-container");
  folder.put("x.bin", sampleBytes());
  folder.put("other", std::string(4000, '#'));
  folder.put("x07.m", std::string(3000, '#'));
  fs::create_symlink("other", folder / "x03.m");

  const RunResult result = runDolmer(folder.path(), {"x.bin"});

  expectCleanRun(result, sampleReportText());
  const FolderContents pieces = samplePieces("x");
  EXPECT_EQ(readFile(folder / "other"), pieces.at("x03.m"));
  EXPECT_EQ(readFile(folder / "x07.m"), pieces.at("x07.m"));
  EXPECT_EQ(readFile(folder / "x.bin"), sampleBytes());
}

}  // namespace
}  // namespace dolmer::testing
