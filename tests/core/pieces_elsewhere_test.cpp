// Where the pieces of a container would be looked for: asked of the first
// piece name, worded with the first and the last.
#include "core/pieces_elsewhere.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fake_platform.h"

namespace dolmer {
namespace {

using testing::FakeSystem;

TEST(WhyPiecesAreElsewhere, IsAskedOfTheFirstPieceName) {
  FakeSystem system;
  EXPECT_EQ(whyPiecesAreElsewhere(system.platform, "\\\\10"), std::nullopt);
  system.platform.onAnotherMachine.insert("\\\\10");
  system.platform.onAnotherMachine.insert("\\\\1002.m");
  EXPECT_EQ(whyPiecesAreElsewhere(system.platform, "\\\\10"), std::nullopt)
      << "neither the base name nor a later piece is asked";
  system.platform.onAnotherMachine.insert("\\\\1001.m");
  EXPECT_EQ(whyPiecesAreElsewhere(system.platform, "\\\\10"),
            "the pieces would be \\\\1001.m ... \\\\1012.m, on another machine");
  EXPECT_TRUE(system.events.empty()) << "a look at a place opens nothing";
}

}  // namespace
}  // namespace dolmer
