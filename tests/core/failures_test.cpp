#include "core/failures.h"

#include <gtest/gtest.h>

#include <array>
#include <type_traits>

namespace dolmer {
namespace {

// The failure boundary catches Exception, and callers may catch a family:
// each kind must sit where the tree puts it.
static_assert(std::is_base_of_v<Exception, Error>);
static_assert(std::is_base_of_v<Error, ArrayBoundsError>);
static_assert(std::is_base_of_v<Exception, FileException>);
static_assert(std::is_base_of_v<Exception, OutOfMemoryException>);
static_assert(std::is_base_of_v<StreamException, WriteException>);
static_assert(std::is_base_of_v<StreamFileException, OpenException>);
static_assert(std::is_base_of_v<StreamException, StreamFileException>);
static_assert(std::is_base_of_v<Exception, StreamException>);
static_assert(!std::is_base_of_v<Error, FileException>);
static_assert(!std::is_base_of_v<StreamFileException, WriteException>);

TEST(Failures, CarryTheirMessagesAndDescriptions) {
  struct Case {
    const Exception& failure;
    const char* message;
    const char* description;
  };
  const ArrayBoundsError bounds(36);
  const FileException file("old.bin", "No such file or directory");
  const OutOfMemoryException memory;
  const WriteException write;
  const OpenException open("x01.m");
  const std::array<Case, 5> cases = {{
      {bounds, "ArrayBoundsError dolmer(36)", "ArrayBoundsError dolmer(36)"},
      {file, "old.bin: No such file or directory", "old.bin: No such file or directory"},
      {memory, "", "Out of memory"},
      {write, "unable to write to stream", "unable to write to stream"},
      {open, "Cannot open or create file 'x01.m'", "Cannot open or create file 'x01.m'"},
  }};
  for (const auto& c : cases) {
    EXPECT_EQ(c.failure.message(), c.message);
    EXPECT_EQ(c.failure.description(), c.description);
  }
}

TEST(Failures, FileMessageKeepsAnEmptySystemText) {
  EXPECT_EQ(FileException("x", "").message(), "x: ");
  EXPECT_EQ(FileException("", "No such file or directory").message(),
            ": No such file or directory");
  EXPECT_EQ(FileException::withMessage("4invalid UTF-8 sequence").message(),
            "4invalid UTF-8 sequence");
}

}  // namespace
}  // namespace dolmer
