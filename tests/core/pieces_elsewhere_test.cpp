// Where the pieces of a container would be looked for: asked of the first
// piece name, worded with the first and the last.
#include "core/pieces_elsewhere.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace dolmer {
namespace {

using testing::FakeSystem;

TEST(PiecesAreOnAnotherMachine, IsAskedOfTheFirstPieceName) {
  FakeSystem system;
  EXPECT_FALSE(piecesAreOnAnotherMachine(system.platform, R"(\\10)"));
  system.platform.onAnotherMachine.insert(R"(\\10)");
  system.platform.onAnotherMachine.insert(R"(\\1002.m)");
  EXPECT_FALSE(piecesAreOnAnotherMachine(system.platform, R"(\\10)"))
      << "neither the base name nor a later piece is asked";
  system.platform.onAnotherMachine.insert(R"(\\1001.m)");
  EXPECT_TRUE(piecesAreOnAnotherMachine(system.platform, R"(\\10)"));
  EXPECT_TRUE(system.events.empty()) << "a look at a place opens nothing";
}

TEST(PiecesOnAnotherMachineText, NamesTheFirstAndTheLastPiece) {
  EXPECT_EQ(piecesOnAnotherMachineText(R"(\\10)"),
            R"(the pieces would be \\1001.m ... \\1012.m, on another machine)");
}

}  // namespace
}  // namespace dolmer
