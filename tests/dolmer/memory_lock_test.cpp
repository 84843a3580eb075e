// The lock that the tests needing gigabytes of memory share across test
// runs (resource_limits.h): while one holds it no other open of the file
// can take it, it is free again once released, its file stays and every
// user may open it, and a link or a FIFO planted under its name is refused
// rather than followed or waited on.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "resource_limits.h"
#include "scratch_folder.h"
#include "unique_fd.h"

namespace dolmer::testing {
namespace {

// Whether a descriptor of its own (another open file description, as
// another test run has) takes the lock at once; nullopt where the file
// cannot be opened.
std::optional<bool> othersCanLock(const fs::path& file) {
  const UniqueFd other(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!other.valid()) return std::nullopt;
  if (::flock(other.get(), LOCK_EX | LOCK_NB) == 0) return true;
  EXPECT_EQ(errno, EWOULDBLOCK);
  return false;
}

TEST(MemoryLock, KeepsOthersOutWhileHeldAndLetsThemInAfter) {
  const ScratchFolder folder{"memory-lock"};
  const fs::path file = folder.path() / MemoryLock::fileName();
  {
    const MemoryLock lock(folder.path());
    ASSERT_TRUE(lock.held()) << lock.problem();
    EXPECT_EQ(othersCanLock(file), false);
    // A second lock of the same process is another open, kept out too.
    EXPECT_EQ(othersCanLock(file), false);
  }
  EXPECT_EQ(othersCanLock(file), true);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << "the lock file must stay";
  const MemoryLock again(folder.path());
  EXPECT_TRUE(again.held()) << again.problem();
}

// Runs of other users lock the same file, whatever the umask of the run
// that made it.
TEST(MemoryLock, ItsFileIsReadableByEveryone) {
  const ScratchFolder folder{"memory-lock"};
  const mode_t previous = ::umask(077);
  const MemoryLock lock(folder.path());
  ::umask(previous);

  ASSERT_TRUE(lock.held()) << lock.problem();
  struct stat status {};
  ASSERT_EQ(::stat((folder.path() / MemoryLock::fileName()).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644U);
}

TEST(MemoryLock, ALinkUnderItsNameIsNotFollowed) {
  const ScratchFolder folder{"memory-lock"};
  folder.put("elsewhere", "");
  fs::create_symlink("elsewhere", folder.path() / MemoryLock::fileName());

  const MemoryLock lock(folder.path());

  EXPECT_FALSE(lock.held());
  EXPECT_NE(lock.problem().find(MemoryLock::fileName()), std::string::npos) << lock.problem();
  EXPECT_EQ(othersCanLock(folder.path() / "elsewhere"), true);
}

// Opening a FIFO for reading would wait for a writer; the lock returns.
TEST(MemoryLock, AFifoUnderItsNameIsRefusedWithoutWaiting) {
  const ScratchFolder folder{"memory-lock"};
  ASSERT_EQ(::mkfifo((folder.path() / MemoryLock::fileName()).c_str(), 0644), 0);

  const MemoryLock lock(folder.path());

  EXPECT_FALSE(lock.held());
  EXPECT_NE(lock.problem().find("Invalid argument"), std::string::npos) << lock.problem();
}

}  // namespace
}  // namespace dolmer::testing
