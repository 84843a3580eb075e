// The POSIX temporary file against the real file system: no name until it
// is put in place where the file system makes unnamed files, a named file
// where /proc is missing, every step in the folder held at its creation, a
// name that cannot be removed reported, copies inside the kernel and
// through memory, and the attributes it keeps and the warnings for those
// it leaves out. Linux only.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "capabilities.h"
#include "core/platform.h"
#include "core/system_failure.h"
#include "failure_said.h"
#include "in_child_posix.h"
#include "replaced_file_posix.h"
#include "scratch_folder.h"
#include "seam_bytes.h"
#include "seccomp_write_faults.h"

#include "unique_fd.h"

namespace dolmer {
namespace {

namespace fs = std::filesystem;
using testing::bytesOf;
using testing::failureOf;
using testing::FailureSaid;
using testing::FolderContents;
using testing::systemSaid;

// Everything up to the commit.
void fill(TemporaryFile& file, const std::string& bytes) {
  file.append(bytesOf(bytes));
  static_cast<void>(file.keepAttributes());
  file.sync();
}

// The names in the folder beside the target that look like its temporary
// file.
std::vector<std::string> temporaryNamesIn(const fs::path& folder, const std::string& target) {
  const std::regex temporary(std::regex_replace(target, std::regex(R"([.])"), R"(\.)") +
                             R"(\.[A-Za-z0-9]{6})");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (std::regex_match(name, temporary)) names.push_back(name);
  }
  return names;
}

class PosixTemporaryFileTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::string name(const std::string& leaf) const { return folder.name(leaf); }

  const testing::ScratchFolder folder{"temporary"};
  Platform& platform = systemPlatform();
};

TEST_F(PosixTemporaryFileTest, HasNoNameUntilItIsPutInPlace) {
  if (!testing::unnamedFilesWorkIn(folder.path())) GTEST_SKIP() << "no unnamed files here";
  folder.put("x.bin", "old");
  const FolderContents before = folder.contents();

  const std::unique_ptr<TemporaryFile> file = platform.createTemporaryBeside(name("x.bin"));
  fill(*file, "new bytes");
  EXPECT_EQ(folder.contents(), before) << "the file has a name before the commit";
  file->commit();

  EXPECT_EQ(folder.contents(), (FolderContents{{"x.bin", "new bytes"}}));
  EXPECT_EQ(failureOf([&] { file->discard(); }), std::nullopt);
  EXPECT_EQ(folder.contents(), (FolderContents{{"x.bin", "new bytes"}}));
}

// The lines about the new file name the file the target leads to, as the
// user names it: the target itself, or the end of its links.
TEST_F(PosixTemporaryFileTest, ShowsTheNameTheTargetsLinksLeadTo) {
  fs::create_directory(folder / "store");
  folder.put("store/real.bin", "old");
  fs::create_symlink("store/real.bin", folder / "x.bin");
  fs::create_symlink(folder / "x.bin", folder / "chain.bin");
  struct Row {
    const char* target;
    std::string shown;
  };
  for (const Row& row :
       {Row{"store/real.bin", name("store/real.bin")}, Row{"x.bin", name("store/real.bin")},
        Row{"chain.bin", name("store/real.bin")}, Row{"store/new.bin", name("store/new.bin")}}) {
    EXPECT_EQ(platform.createTemporaryBeside(name(row.target))->shownName(), row.shown)
        << row.target;
  }
}

// The folder is held from the creation on: a folder renamed meanwhile takes
// the new file with it, and the folder now under the old name gets nothing.
TEST_F(PosixTemporaryFileTest, EveryStepHappensInTheFolderHeldAtTheCreation) {
  fs::create_directory(folder / "a");
  folder.put("a/x.bin", "old");

  const std::unique_ptr<TemporaryFile> file = platform.createTemporaryBeside(name("a/x.bin"));
  fs::rename(folder / "a", folder / "b");
  fs::create_directory(folder / "a");
  fill(*file, "new bytes");
  file->commit();

  EXPECT_EQ(testing::contentsOf(folder / "b"), (FolderContents{{"x.bin", "new bytes"}}));
  EXPECT_EQ(testing::contentsOf(folder / "a"), FolderContents());
}

TEST_F(PosixTemporaryFileTest, ANewTargetGetsTheDefaultModeAnExistingOneItsOwn) {
  folder.put("old.bin", "old");
  fs::permissions(folder / "old.bin", fs::perms(0751));
  const mode_t previous = ::umask(027);
  for (const char* target : {"old.bin", "new.bin"}) {
    const std::unique_ptr<TemporaryFile> file = platform.createTemporaryBeside(name(target));
    fill(*file, "new bytes");
    file->commit();
  }
  ::umask(previous);
  EXPECT_EQ(fs::status(folder / "old.bin").permissions(), fs::perms(0751));
  EXPECT_EQ(fs::status(folder / "new.bin").permissions(), fs::perms(0640));
}

// A target that is no regular file takes no attributes: the pack would
// replace a folder or a FIFO with a file.
TEST_F(PosixTemporaryFileTest, ATargetThatIsNoRegularFileGivesNoAttributes) {
  fs::create_directory(folder / "folder.bin");
  ASSERT_EQ(::mkfifo((folder / "fifo.bin").c_str(), 0600), 0);
  for (const char* leaf : {"folder.bin", "fifo.bin"}) {
    const std::unique_ptr<TemporaryFile> file = platform.createTemporaryBeside(name(leaf));
    file->append(bytesOf("new bytes"));
    EXPECT_EQ(failureOf([&] { static_cast<void>(file->keepAttributes()); }),
              testing::said(FailureKind::kNotRegular, "not a regular file"))
        << leaf;
  }
  EXPECT_EQ(folder.contents(), (FolderContents{{"folder.bin", testing::directoryMarker()},
                                               {"fifo.bin", testing::fifoMarker()}}));
}

// Without /proc an unnamed file cannot be given a name: the new file is a
// named one from the start, and goes again when it is discarded.
TEST_F(PosixTemporaryFileTest, WithoutProcItIsANamedFileRemovedWhenDiscarded) {
  if (!testing::canHideProc()) GTEST_SKIP() << "cannot hide /proc here";
  folder.put("x.bin", "old");
  const std::string findings = testing::inChild([&]() -> std::string {
    if (!testing::hideProc()) return "cannot hide /proc";
    const std::unique_ptr<TemporaryFile> file = platform.createTemporaryBeside(name("x.bin"));
    file->append(bytesOf("new bytes"));
    const std::vector<std::string> named = temporaryNamesIn(folder.path(), "x.bin");
    if (named.size() != 1) return std::to_string(named.size()) + " temporary names while writing";
    if (const auto failure = failureOf([&] { file->discard(); })) {
      return "the removal failed: " + testing::describe(failure);
    }
    if (!temporaryNamesIn(folder.path(), "x.bin").empty()) return "the name stayed";
    return "";
  });
  EXPECT_EQ(findings, "");
  EXPECT_EQ(folder.contents(), (FolderContents{{"x.bin", "old"}}));
}

// In a folder where no name can be removed or renamed, the rename fails and
// the temporary name stays: discard() names it, as the user would, once.
TEST_F(PosixTemporaryFileTest, ANameThatCannotBeRemovedIsReportedOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for the append-only flag";
  fs::create_directory(folder / "kept");
  folder.put("kept/x.bin", "old");
  testing::AppendOnlyFolder appendOnly(folder / "kept");
  if (!appendOnly.available()) GTEST_SKIP() << "no append-only folders here";
  const bool canHide = testing::canHideProc();
  for (const bool withProc : {true, false}) {
    if (!withProc && !canHide) continue;
    SCOPED_TRACE(withProc ? "with /proc" : "without /proc");
    const std::string findings = testing::inChild([&]() -> std::string {
      if (!withProc && !testing::hideProc()) return "cannot hide /proc";
      const std::unique_ptr<TemporaryFile> file =
          platform.createTemporaryBeside(name("kept/x.bin"));
      fill(*file, "new bytes");
      if (file->shownName() != name("kept/x.bin")) return "shown as " + file->shownName();
      const std::optional<FailureSaid> failure = failureOf([&] { file->commit(); });
      if (failure != systemSaid(FailureKind::kRefused, EPERM)) {
        return "commit: " + testing::describe(failure);
      }
      const std::optional<FailureSaid> left = failureOf([&] { file->discard(); });
      if (!left) return "nothing reported";
      const std::regex shown(std::regex_replace(name("kept/"), std::regex(R"([.])"), R"(\.)") +
                             R"(x\.bin\.[A-Za-z0-9]{6})");
      if (!std::regex_match(left->subject, shown)) return "about " + left->subject;
      FailureSaid unnamed = *left;
      unnamed.subject.clear();
      if (unnamed != systemSaid(FailureKind::kRefused, EPERM)) {
        return "discard: " + testing::describe(left);
      }
      if (failureOf([&] { file->discard(); })) return "reported twice";
      return "";
    });
    EXPECT_EQ(findings, "");
  }
  appendOnly.release();
  EXPECT_EQ(testing::readFile(folder / "kept/x.bin"), "old");
}

// What another program does at the target's name between the copy of the
// attributes and the commit.
enum class Meanwhile { kReplaced, kRemoved, kCreated };

struct MeanwhileCase {
  const char* name;
  Meanwhile what;
  bool withProc;  // an unnamed new file; a named one without /proc
};

class PosixTemporaryMeanwhile : public PosixTemporaryFileTest,
                                public ::testing::WithParamInterface<MeanwhileCase> {};

// The commit never replaces a file it did not take the attributes of, nor
// one that took a name that was free: it fails, and both files stay as
// the other program left them, with no temporary name beside them.
TEST_P(PosixTemporaryMeanwhile, AnotherFileIsNotReplaced) {
  const MeanwhileCase& row = GetParam();
  if (row.withProc && !testing::unnamedFilesWorkIn(folder.path())) {
    GTEST_SKIP() << "no unnamed files here";
  }
  if (!row.withProc && !testing::canHideProc()) GTEST_SKIP() << "cannot hide /proc here";
  if (row.what != Meanwhile::kCreated) folder.put("x.bin", "old");
  const std::string findings = testing::inChild([&]() -> std::string {
    if (!row.withProc && !testing::hideProc()) return "cannot hide /proc";
    const std::unique_ptr<TemporaryFile> file = platform.createTemporaryBeside(name("x.bin"));
    fill(*file, "new bytes");
    switch (row.what) {
      case Meanwhile::kReplaced:
        folder.put("theirs", "their bytes");
        fs::rename(folder / "theirs", folder / "x.bin");
        break;
      case Meanwhile::kRemoved:
        fs::remove(folder / "x.bin");
        break;
      case Meanwhile::kCreated:
        folder.put("x.bin", "their bytes");
        break;
    }
    const std::optional<FailureSaid> failure = failureOf([&] { file->commit(); });
    const FailureSaid expected =
        testing::said(FailureKind::kInUse, row.what == Meanwhile::kCreated
                                               ? "it was created while being packed"
                                               : "it was replaced while being packed");
    if (failure != expected) return "commit: " + testing::describe(failure);
    if (file->shownName() != name("x.bin")) return "shown as " + file->shownName();
    if (failureOf([&] { file->discard(); })) return "the temporary file stayed";
    return "";
  });
  EXPECT_EQ(findings, "");
  const FolderContents left =
      row.what == Meanwhile::kRemoved ? FolderContents{} : FolderContents{{"x.bin", "their bytes"}};
  EXPECT_EQ(folder.contents(), left);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PosixTemporaryMeanwhile,
    ::testing::Values(MeanwhileCase{"UnnamedReplaced", Meanwhile::kReplaced, true},
                      MeanwhileCase{"UnnamedRemoved", Meanwhile::kRemoved, true},
                      MeanwhileCase{"UnnamedCreated", Meanwhile::kCreated, true},
                      MeanwhileCase{"NamedReplaced", Meanwhile::kReplaced, false},
                      MeanwhileCase{"NamedCreated", Meanwhile::kCreated, false}),
    [](const ::testing::TestParamInfo<MeanwhileCase>& info) { return info.param.name; });

// A new target is put in place, the name free as it was found.
TEST_F(PosixTemporaryFileTest, ANewTargetIsPutInPlace) {
  const std::unique_ptr<TemporaryFile> file = platform.createTemporaryBeside(name("x.bin"));
  fill(*file, "new bytes");
  file->commit();
  EXPECT_EQ(folder.contents(), (FolderContents{{"x.bin", "new bytes"}}));
}

// The identity told while the file is written is the one the target's name
// leads to once it is in place, unnamed until then or named, over a target
// or none.
TEST_F(PosixTemporaryFileTest, ItsIdentityIsThatOfTheFilePutInPlace) {
  const bool canHide = testing::canHideProc();
  for (const bool withProc : {true, false}) {
    if (!withProc && !canHide) continue;
    SCOPED_TRACE(withProc ? "with /proc" : "without /proc");
    const std::string findings = testing::inChild([&]() -> std::string {
      if (!withProc && !testing::hideProc()) return "cannot hide /proc";
      std::string found;
      folder.put("old.bin", "old");
      for (const char* leaf : {"old.bin", "new.bin"}) {
        const std::unique_ptr<TemporaryFile> file = platform.createTemporaryBeside(name(leaf));
        const std::optional<FileIdentity> told = file->identity();
        fill(*file, "new bytes");
        file->commit();
        struct stat status {};
        if (::stat(name(leaf).c_str(), &status) != 0 ||
            told != FileIdentity{.volume = static_cast<std::uint64_t>(status.st_dev),
                                 .file = {static_cast<std::uint64_t>(status.st_ino), 0}}) {
          found += std::string(leaf) + " ";
        }
      }
      fs::remove(folder / "old.bin");
      fs::remove(folder / "new.bin");
      return found;
    });
    EXPECT_EQ(findings, "");
  }
}

// --- Copying into the new file.

// A reader that is not the platform's: its bytes can only go through memory.
class BytesReader final : public ReadableFile {
 public:
  explicit BytesReader(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() override { return bytes_.size(); }
  std::size_t read(std::span<std::byte> into) override {
    const std::size_t count = std::min(into.size(), bytes_.size() - at_);
    std::memcpy(into.data(), bytes_.data() + at_, count);
    at_ += count;
    return count;
  }
  void seekTo(std::uint64_t offset) override {
    at_ = std::min(bytes_.size(), static_cast<std::size_t>(offset));
  }
  void close() override {}

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

// Whether the kernel copies between two files of the scratch folder.
bool kernelCopiesIn(const testing::ScratchFolder& folder) {
  folder.put("probe.from", "x");
  const testing::UniqueFd from(::open((folder / "probe.from").c_str(), O_RDONLY | O_CLOEXEC));
  const testing::UniqueFd into(
      ::open((folder / "probe.into").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  const bool copies = from.valid() && into.valid() &&
                      ::syscall(__NR_copy_file_range, from.get(), nullptr, into.get(), nullptr,
                                std::size_t{1}, 0U) == 1;
  fs::remove(folder / "probe.from");
  fs::remove(folder / "probe.into");
  return copies;
}

// A copy starts where the source stands, stops at its end and lands after
// what was written before it, whichever way the bytes go: inside the
// kernel for the platform's own file (its reads refused to show that none
// is made), through memory where the kernel refuses the copy, and for a
// reader that is not the platform's.
TEST_F(PosixTemporaryFileTest, CopiesFromWhereTheSourceStandsToItsEnd) {
  if (!testing::systemCallFiltersAvailable()) GTEST_SKIP() << "no system call filters here";
  enum class Source { kPlatformFile, kOtherReader };
  struct Row {
    const char* label;
    Source source;
    // Refused once the source stands after its first bytes; none for -1
    // (read is call 0 on some machines).
    long refusedCall;
    int error;
    // What the last copy asks for: the rest, or more. Asking for more ends
    // in a read that finds the end, which a source whose reads are refused
    // cannot make.
    std::uint64_t lastAsked;
  };
  const bool kernelCopies = kernelCopiesIn(folder);
  const std::vector<Row> rows = {
      {"in the kernel", Source::kPlatformFile, __NR_read, EIO, 3},
      {"through memory, the kernel refusing", Source::kPlatformFile, __NR_copy_file_range, EXDEV,
       100},
      {"through memory, another reader", Source::kOtherReader, -1, 0, 100},
  };
  folder.put("source.bin", "0123456789");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    if (row.refusedCall == __NR_read && !kernelCopies) continue;
    const std::string findings = testing::inChild([&]() -> std::string {
      std::unique_ptr<ReadableFile> source = row.source == Source::kPlatformFile
                                                 ? platform.openForReading(name("source.bin"), {})
                                                 : std::make_unique<BytesReader>("0123456789");
      std::array<std::byte, 2> skipped{};
      if (source->read(skipped) != skipped.size()) return "the first bytes were not read";
      if (row.refusedCall >= 0 &&
          !testing::refuseSystemCall(static_cast<std::uint32_t>(row.refusedCall), row.error)) {
        return "no system call filter";
      }
      const std::unique_ptr<TemporaryFile> file = platform.createTemporaryBeside(name("x.bin"));
      file->append(bytesOf("<"));
      if (const std::uint64_t copied = file->copyFrom(*source, 5); copied != 5) {
        return std::to_string(copied) + " bytes copied of 5";
      }
      if (const std::uint64_t copied = file->copyFrom(*source, row.lastAsked); copied != 3) {
        return std::to_string(copied) + " bytes copied of the last 3";
      }
      fill(*file, ">");
      file->commit();
      return "";
    });
    EXPECT_EQ(findings, "");
    EXPECT_EQ(testing::contentsOf(folder.path())["x.bin"], "<23456789>");
    fs::remove(folder / "x.bin");
  }
}

// A copy that fails says which of its two files failed: the source, whose
// reads the kernel refuses, or the new file, which the file size limit
// stops, whether the kernel copies or the bytes go through memory.
TEST_F(PosixTemporaryFileTest, ACopyThatFailsSaysWhichFileFailed) {
  if (!testing::systemCallFiltersAvailable()) GTEST_SKIP() << "no system call filters here";
  enum class Fault { kSourceRead, kNewFileFull };
  struct Row {
    const char* label;
    Fault fault;
    bool kernelRefused;  // the copy inside the kernel, which sends the bytes through memory
    FailureSaid failure;
  };
  FailureSaid ofTheSource = systemSaid(FailureKind::kOther, EIO);
  ofTheSource.side = FailureSide::kSource;
  const std::vector<Row> rows = {
      {"the source's read", Fault::kSourceRead, true, ofTheSource},
      {"the new file full, the kernel copying first", Fault::kNewFileFull, false,
       systemSaid(FailureKind::kTooLarge, EFBIG)},
      {"the new file full, through memory", Fault::kNewFileFull, true,
       systemSaid(FailureKind::kTooLarge, EFBIG)},
  };
  folder.put("source.bin", "0123456789");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string findings = testing::inChild([&]() -> std::string {
      const std::unique_ptr<ReadableFile> source = platform.openForReading(name("source.bin"), {});
      const std::unique_ptr<TemporaryFile> file = platform.createTemporaryBeside(name("x.bin"));
      file->append(bytesOf("<"));
      if (row.kernelRefused && !testing::refuseSystemCall(__NR_copy_file_range, EXDEV)) {
        return "no system call filter";
      }
      if (row.fault == Fault::kSourceRead && !testing::refuseSystemCall(__NR_read, EIO)) {
        return "no system call filter";
      }
      // The platform ignores SIGXFSZ: the write past the limit fails.
      const rlimit oneByte{1, 1};
      if (row.fault == Fault::kNewFileFull && ::setrlimit(RLIMIT_FSIZE, &oneByte) != 0) {
        return std::string("cannot limit the file size: ") + std::strerror(errno);
      }
      const std::optional<FailureSaid> failure = failureOf([&] { file->copyFrom(*source, 5); });
      return failure == row.failure ? "" : "failed with " + testing::describe(failure);
    });
    EXPECT_EQ(findings, "");
    EXPECT_EQ(folder.contents(), (FolderContents{{"source.bin", "0123456789"}}));
  }
}

// --- The lock of a container.

// Whether another open of the file could take flock's lock now.
bool lockable(const fs::path& path) {
  const testing::UniqueFd other(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return other.valid() && ::flock(other.get(), LOCK_EX | LOCK_NB) == 0;
}

// The identity of the file at path, as stat tells it.
FileIdentity identityAt(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return {.volume = static_cast<std::uint64_t>(status.st_dev),
          .file = {static_cast<std::uint64_t>(status.st_ino), 0}};
}

TEST_F(PosixTemporaryFileTest, TheLockHoldsTheFileALinkLeadsToUntilItGoes) {
  folder.put("store.bin", "old");
  fs::create_symlink("store.bin", folder / "x.bin");
  std::unique_ptr<ContainerLock> lock;
  EXPECT_EQ(failureOf([&] { lock = platform.lockContainer(name("x.bin")); }), std::nullopt);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(lock->heldFile(), identityAt(folder / "store.bin"));
  EXPECT_FALSE(lockable(folder / "store.bin"));
  lock.reset();
  EXPECT_TRUE(lockable(folder / "store.bin"));
}

// Nothing to hold is no failure: the steps after the lock tell what is
// missing or cannot be followed.
TEST_F(PosixTemporaryFileTest, NoContainerIsNoLockAndNoFailure) {
  fs::create_symlink("loop.bin", folder / "loop.bin");
  for (const char* leaf : {"x.bin", "loop.bin", "none/x.bin"}) {
    std::unique_ptr<ContainerLock> lock;
    EXPECT_EQ(failureOf([&] { lock = platform.lockContainer(name(leaf)); }), std::nullopt) << leaf;
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->heldFile(), std::nullopt) << leaf;
  }
  EXPECT_EQ(folder.contents(), (FolderContents{{"loop.bin", testing::symlinkMarker("loop.bin")}}));
}

// Root may open any file, so the user who may not read the container is
// nobody, in a child of its own.
TEST_F(PosixTemporaryFileTest, AContainerThatCannotBeOpenedIsNotHeldAndFails) {
  if (::geteuid() == 0) {
    if (const std::string why = testing::missingCapability({testing::Capability::kSetUser});
        !why.empty()) {
      GTEST_SKIP() << why;
    }
  }
  folder.put("x.bin", "old");
  fs::permissions(folder / "x.bin", fs::perms::owner_write);
  fs::permissions(folder.path(), fs::perms::all);
  const std::string findings = testing::inChild([&]() -> std::string {
    if (::geteuid() == 0 && !testing::becomeUser(65534, 65534)) return "cannot become nobody";
    const std::optional<FailureSaid> failure =
        failureOf([&] { static_cast<void>(platform.lockContainer(name("x.bin"))); });
    if (failure != systemSaid(FailureKind::kRefused, EACCES)) {
      return "held, or for another reason: " + testing::describe(failure);
    }
    return "";
  });
  EXPECT_EQ(findings, "");
}

// File capabilities are never copied, whatever the file system takes; the
// other attributes are.
TEST_F(PosixTemporaryFileTest, KeepsTheExtendedAttributesButFileCapabilities) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set file capabilities";
  if (const std::string why = testing::missingCapability(
          {testing::Capability::kTrustedXattrs, testing::Capability::kSetFileCaps});
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  folder.put("x.bin", "old");
  // Version 2 capabilities: CAP_NET_RAW permitted and effective.
  const std::string capability(
      "\x01\x00\x00\x02\x00\x20\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00",
      20);
  const std::vector<std::pair<std::string, std::string>> kept = {
      {"user.origin", "kept"}, {"trusted.origin", std::string("\0binary\xff", 8)}};
  for (const auto& [attribute, value] : kept) {
    ASSERT_TRUE(testing::setAttribute(folder / "x.bin", attribute, value)) << std::strerror(errno);
  }
  if (!testing::setAttribute(folder / "x.bin", "security.capability", capability)) {
    GTEST_SKIP() << "no file capabilities here: " << std::strerror(errno);
  }

  const std::unique_ptr<TemporaryFile> file = platform.createTemporaryBeside(name("x.bin"));
  file->append(bytesOf("new bytes"));
  EXPECT_EQ(file->keepAttributes(),
            std::vector<std::string>{"extended attribute security.capability not kept: a "
                                     "container needs no file capabilities"});
  file->sync();
  file->commit();

  for (const auto& [attribute, value] : kept) {
    EXPECT_EQ(testing::attributeOf(folder / "x.bin", attribute), value) << attribute;
  }
  EXPECT_EQ(testing::attributeOf(folder / "x.bin", "security.capability"), std::nullopt);
}

// The name under which this process reaches the new file it is writing in
// folder, past the target's own name: /proc's name for the descriptor.
std::optional<std::string> newFileIn(const fs::path& folder, const fs::path& target) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const fs::path leadsTo = fs::read_symlink(entry.path(), error);
    struct stat status {};
    if (error || leadsTo.parent_path() != folder || leadsTo == target ||
        ::stat(entry.path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
      continue;
    }
    return entry.path().string();
  }
  return std::nullopt;
}

// What the new file is given at its creation, as a folder's default access
// control list gives it, and the target lacks, goes; the target's own
// attributes stay. Where the system refuses to remove it, an ordinary
// attribute is warned of and an access control list fails.
TEST_F(PosixTemporaryFileTest, RemovesWhatTheNewFileWasGivenAndTheTargetLacks) {
  folder.put("x.bin", "old");
  if (!testing::setAttribute(folder / "x.bin", "user.kept", "old's")) {
    GTEST_SKIP() << "no extended attributes here: " << std::strerror(errno);
  }
  const std::string list = testing::aclBytes({{testing::kAclUserObject, 6, testing::kAclNoId},
                                              {testing::kAclUser, 6, 65534},
                                              {testing::kAclGroupObject, 0, testing::kAclNoId},
                                              {testing::kAclMask, 6, testing::kAclNoId},
                                              {testing::kAclOther, 0, testing::kAclNoId}});
  struct Row {
    const char* label;
    std::string attribute;
    std::string value;
    bool refused;  // the removal
    std::vector<std::string> warnings;
    std::optional<FailureSaid> failure;
  };
  const std::vector<Row> rows = {
      {"ordinary", "user.given", "new", false, {}, std::nullopt},
      {"access control list", "system.posix_acl_access", list, false, {}, std::nullopt},
      {"ordinary, refused",
       "user.given",
       "new",
       true,
       {"extended attribute user.given given to the new file not removed: Operation not "
        "permitted"},
       std::nullopt},
      {"access control list, refused",
       "system.posix_acl_access",
       list,
       true,
       {},
       testing::said(FailureKind::kRefused, "Operation not permitted", "system.posix_acl_access")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string findings = testing::inChild([&]() -> std::string {
      const std::unique_ptr<TemporaryFile> file = platform.createTemporaryBeside(name("x.bin"));
      const std::optional<std::string> given = newFileIn(folder.path(), folder / "x.bin");
      if (!given) return "the new file was not found";
      // Through /proc's link to it, which setxattr follows.
      if (::setxattr(given->c_str(), row.attribute.c_str(), row.value.data(), row.value.size(),
                     0) != 0) {
        return "cannot give " + row.attribute + ": " + std::strerror(errno);
      }
      if (row.refused && !testing::refuseSystemCall(__NR_fremovexattr, EPERM)) {
        return "no system call filter";
      }
      file->append(bytesOf("new"));
      std::vector<std::string> warnings;
      const std::optional<FailureSaid> failure =
          failureOf([&] { warnings = file->keepAttributes(); });
      if (failure != row.failure) return "failure " + testing::describe(failure);
      if (warnings != row.warnings) return "other warnings";
      if (failure) return "";
      file->sync();
      file->commit();
      // The mode set afterwards may change a list's mask: any value counts.
      const bool kept = testing::attributeOf(folder / "x.bin", row.attribute).has_value();
      if (kept != row.refused) return kept ? "not removed" : "removed although refused";
      if (testing::attributeOf(folder / "x.bin", "user.kept") != "old's") return "user.kept lost";
      return "";
    });
    EXPECT_EQ(findings, "");
    ASSERT_TRUE(testing::setAttribute(folder / "x.bin", "user.kept", "old's"));
    static_cast<void>(::removexattr((folder / "x.bin").c_str(), row.attribute.c_str()));
  }
}

}  // namespace
}  // namespace dolmer
