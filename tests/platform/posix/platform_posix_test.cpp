// The real POSIX platform against the real file system, in a folder of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/platform.h"
#include "core/system_failure.h"
#include "failure_said.h"
#include "late_writer_posix.h"
#include "platform/posix/posix_system.h"
#include "scratch_folder.h"
#include "seam_bytes.h"
#include "unique_fd.h"

namespace dolmer {
namespace {

namespace fs = std::filesystem;
using testing::bytesOf;
using testing::failureOf;
using testing::restOf;
using testing::systemSaid;

class PosixPlatformTest : public ::testing::Test {
 protected:
  const testing::ScratchFolder folder{"platform"};
  Platform& platform = systemPlatform();
};

TEST_F(PosixPlatformTest, QuerySizeComesFromTheDirectoryEntry) {
  folder.put("x.bin", std::string(123, 'x'));
  EXPECT_EQ(platform.querySize(folder.name("x.bin")), 123u);
  fs::create_directory(folder.name("d"));
  struct stat entry {};
  ASSERT_EQ(::stat(folder.name("d").c_str(), &entry), 0);
  EXPECT_EQ(platform.querySize(folder.name("d")), static_cast<std::uint64_t>(entry.st_size));
  EXPECT_EQ(failureOf([&] { platform.querySize(folder.name("missing")); }),
            systemSaid(FailureKind::kMissing, ENOENT));
  EXPECT_EQ(failureOf([&] { platform.querySize(""); }), systemSaid(FailureKind::kMissing, ENOENT));
}

TEST_F(PosixPlatformTest, QuerySizeFollowsSymbolicLinks) {
  folder.put("target", std::string(70, 't'));
  fs::create_symlink(folder.name("target"), folder.name("link"));
  EXPECT_EQ(platform.querySize(folder.name("link")), 70u);
}

// What stat finds at the end of name's links, as a look names it.
std::optional<FileIdentity> statIdentity(const std::string& name) {
  struct stat entry {};
  if (::stat(name.c_str(), &entry) != 0) return std::nullopt;
  return FileIdentity{.volume = static_cast<std::uint64_t>(entry.st_dev),
                      .file = {static_cast<std::uint64_t>(entry.st_ino), 0}};
}

// One look tells the kind and the file at the end of the links; asked for
// the identity alone, it tells that and nothing else.
TEST_F(PosixPlatformTest, ALookTellsTheKindAndTheFileAtTheEndOfTheLinks) {
  folder.put("file", "bytes");
  fs::create_directory(folder.name("folder"));
  ASSERT_EQ(::mkfifo(folder.name("fifo").c_str(), 0600), 0);
  fs::create_symlink(folder.name("file"), folder.name("link"));
  fs::create_symlink(folder.name("missing"), folder.name("dangling"));
  struct Row {
    const char* leaf;
    FileKind kind;
  };
  for (const Row& row : {Row{"file", FileKind::kRegular}, Row{"folder", FileKind::kOther},
                         Row{"fifo", FileKind::kOther}, Row{"link", FileKind::kRegular},
                         Row{"dangling", FileKind::kMissing}, Row{"missing", FileKind::kMissing}}) {
    const std::string name = folder.name(row.leaf);
    const NameLook both = platform.lookAtName(name, {.kind = true, .identity = true});
    EXPECT_EQ(both.kind, row.kind) << row.leaf;
    EXPECT_EQ(both.identity, statIdentity(name)) << row.leaf;
    const NameLook alone = platform.lookAtName(name, {.identity = true});
    EXPECT_EQ(alone.kind, std::nullopt) << row.leaf;
    EXPECT_EQ(alone.identity, statIdentity(name)) << row.leaf;
    EXPECT_EQ(alone.identity.has_value(), row.kind != FileKind::kMissing) << row.leaf;
  }
  EXPECT_NE(statIdentity(folder.name("file")), statIdentity(folder.name("folder")));
}

// Links in a circle fail the kind; the identity alone is then not told.
TEST_F(PosixPlatformTest, ALookAtLinksInACircleFailsOnlyWhereTheKindIsAsked) {
  fs::create_symlink(folder.name("b"), folder.name("a"));
  fs::create_symlink(folder.name("a"), folder.name("b"));
  const std::string name = folder.name("a");
  EXPECT_EQ(failureOf([&] { platform.lookAtName(name, {.kind = true}); }),
            systemSaid(FailureKind::kOther, ELOOP));
  EXPECT_EQ(platform.lookAtName(name, {.identity = true}).identity, std::nullopt);
  const NameLook nothing = platform.lookAtName(name, {});
  EXPECT_EQ(nothing.kind, std::nullopt);
  EXPECT_EQ(nothing.foreignLinkOwner, std::nullopt);
}

TEST_F(PosixPlatformTest, ReadsAnOpenFileAndRefusesADirectory) {
  folder.put("x.bin", "0123456789");
  const std::unique_ptr<ReadableFile> file = platform.openForReading(folder.name("x.bin"), {});
  EXPECT_EQ(file->size(), 10u);
  std::array<std::byte, 16> bytes{};
  EXPECT_EQ(file->read(std::span(bytes).first(4)), 4u);
  EXPECT_EQ(file->read(bytes), 6u);
  EXPECT_EQ(file->read(bytes), 0u);
  file->close();

  fs::create_directory(folder.name("d"));
  const std::unique_ptr<ReadableFile> directory = platform.openForReading(folder.name("d"), {});
  EXPECT_EQ(failureOf([&] { directory->read(bytes); }),
            systemSaid(FailureKind::kNotRegular, EISDIR));
  EXPECT_EQ(failureOf([&] { platform.openForReading(folder.name("missing"), {}); }),
            systemSaid(FailureKind::kMissing, ENOENT));
}

TEST_F(PosixPlatformTest, CreationTruncatesAndIsRefusedWhereItCannotBe) {
  folder.put("x01.m", "old contents");
  {
    const std::unique_ptr<WritableFile> piece = platform.createForWriting(folder.name("x01.m"), {});
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(piece->write(bytesOf("new")), 3u);
  }
  EXPECT_EQ(testing::readFile(folder.name("x01.m")), "new");

  fs::create_directory(folder.name("d"));
  folder.put("file", "");
  struct Row {
    std::string name;
    testing::FailureSaid failure;
  };
  const std::vector<Row> rows = {
      {folder.name("d"), systemSaid(FailureKind::kNotRegular, EISDIR)},
      {folder.name("no/such/dir/x01.m"), systemSaid(FailureKind::kMissing, ENOENT)},
      {folder.name("file/x01.m"), systemSaid(FailureKind::kMissing, ENOTDIR)},
      {folder.name(std::string(256, 'n')), systemSaid(FailureKind::kBadName, ENAMETOOLONG)},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(failureOf([&] { platform.createForWriting(row.name, {}); }), row.failure) << row.name;
  }
  EXPECT_EQ(
      testing::contentsOf(folder.path()),
      (testing::FolderContents{{"x01.m", "new"}, {"d", testing::directoryMarker()}, {"file", ""}}));
}

// A piece name that leads to the container, through a link or as another
// hard link of it, is refused before anything is done to the file, whether
// the open tries a new file first or not; any other file there is emptied,
// and a missing one created.
TEST_F(PosixPlatformTest, CreationApartFromTheContainerRefusesEveryNameOfIt) {
  folder.put("c.bin", "container");
  fs::create_hard_link(folder / "c.bin", folder / "hard.m");
  fs::create_symlink("c.bin", folder / "soft.m");
  const std::optional<FileIdentity> container = statIdentity(folder.name("c.bin"));
  ASSERT_TRUE(container.has_value());
  const auto create = [&](const std::string& leaf) {
    return platform.createForWriting(folder.name(leaf), {.apartFrom = container});
  };
  for (const bool newFirst : {true, false}) {
    SCOPED_TRACE(newFirst ? "a new file tried first" : "an existing file opened first");
    // After an empty piece file the next open tries a new file first, after
    // a full one it does not.
    const std::string before = newFirst ? "" : "old piece";
    folder.put("before.m", before);
    static_cast<void>(create("before.m"));
    EXPECT_EQ(testing::readFile(folder.name("before.m")), "");
    for (const char* leaf : {"c.bin", "hard.m", "soft.m"}) {
      EXPECT_EQ(failureOf([&] { create(leaf); }),
                testing::said(FailureKind::kRefused, "the container itself"))
          << leaf;
    }
  }
  EXPECT_EQ(create("new.m")->write(bytesOf("x")), 1U);
  EXPECT_EQ(testing::readFile(folder.name("c.bin")), "container");
  EXPECT_EQ(testing::readFile(folder.name("new.m")), "x");
}

TEST_F(PosixPlatformTest, NewPieceFilesFollowTheUmask) {
  const mode_t previous = ::umask(027);
  const bool created = platform.createForWriting(folder.name("x01.m"), {}) != nullptr;
  ::umask(previous);
  ASSERT_TRUE(created);
  struct stat entry {};
  ASSERT_EQ(::stat(folder.name("x01.m").c_str(), &entry), 0);
  EXPECT_EQ(entry.st_mode & 0777, 0640u);
}

TEST_F(PosixPlatformTest, AWriteToAFullDeviceFailsForWantOfSpace) {
  const std::unique_ptr<WritableFile> full = platform.createForWriting("/dev/full", {});
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(failureOf([&] { full->write(bytesOf("x")); }),
            systemSaid(FailureKind::kNoSpace, ENOSPC));
}

TEST_F(PosixPlatformTest, FileTooLargeIsTheSystemsFailure) {
  EXPECT_EQ(testing::saidBy(platform.tooLargeFailure()), systemSaid(FailureKind::kTooLarge, EFBIG));
}

// The kinds of the error numbers that the tests cannot make the system
// give; the others come from real calls above and beside.
TEST(PosixFailureKinds, AreThoseTheProgramsTellApart) {
  struct Row {
    int code;
    FailureKind kind;
  };
  for (const Row& row : {Row{EFBIG, FailureKind::kTooLarge}, Row{EOVERFLOW, FailureKind::kTooLarge},
                         Row{EDQUOT, FailureKind::kNoSpace}, Row{ETXTBSY, FailureKind::kInUse},
                         Row{EBUSY, FailureKind::kInUse}, Row{EWOULDBLOCK, FailureKind::kInUse},
                         Row{EAGAIN, FailureKind::kInUse}, Row{EPERM, FailureKind::kRefused},
                         Row{EROFS, FailureKind::kRefused}, Row{EILSEQ, FailureKind::kBadName},
                         Row{EIO, FailureKind::kOther}, Row{ELOOP, FailureKind::kOther}}) {
    EXPECT_EQ(testing::saidBy(systemFailure(row.code)), systemSaid(row.kind, row.code))
        << std::strerror(row.code);
  }
}

// The descriptor this process holds open on the file at `path`, or -1.
int descriptorOpenOn(const fs::path& path) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == path) return std::stoi(entry.path().filename());
  }
  return -1;
}

TEST_F(PosixPlatformTest, ContainerFilesAreNotInheritedByChildren) {
  folder.put("x.bin", "x");
  const std::unique_ptr<ReadableFile> file = platform.openForReading(folder.name("x.bin"), {});
  const int descriptor = descriptorOpenOn(fs::canonical(folder.name("x.bin")));
  ASSERT_GE(descriptor, 0);
  EXPECT_NE(::fcntl(descriptor, F_GETFD) & FD_CLOEXEC, 0);
  file->close();
  EXPECT_EQ(descriptorOpenOn(fs::canonical(folder.name("x.bin"))), -1);
}

constexpr ReadOptions kStream{.asStream = true};

// A FIFO read as a stream waits in its open for the writer, which comes
// only once the open has begun, and reads what it sends to its end; an open
// that did not wait would find no writer and read nothing.
TEST_F(PosixPlatformTest, AStreamOpenOfAFifoWaitsForItsWriter) {
  ASSERT_EQ(::mkfifo(folder.name("fifo").c_str(), 0600), 0);
  bool written = false;
  std::string read;
  {
    std::jthread writer([&](const std::stop_token& stop) {
      written = testing::writeOnceTheReaderIsThere(folder.name("fifo"), "a.bin\nb.bin\n", stop);
    });
    const std::unique_ptr<ReadableFile> fifo =
        platform.openForReading(folder.name("fifo"), kStream);
    read = restOf(*fifo);
    EXPECT_EQ(fifo->size(), 0U);
    EXPECT_EQ(failureOf([&] { fifo->seekTo(0); }), systemSaid(FailureKind::kOther, ESPIPE));
    fifo->close();
  }
  EXPECT_TRUE(written) << "the writer found no reader";
  EXPECT_EQ(read, "a.bin\nb.bin\n");
}

// A pipe by its name in /dev/fd, the null device and a regular file read
// as streams, each to its end.
TEST_F(PosixPlatformTest, AStreamOpenReadsAPipesNameADeviceAndAFile) {
  std::array<int, 2> ends{};
  ASSERT_EQ(::pipe(ends.data()), 0);
  const testing::UniqueFd reading(ends[0]);
  {
    const testing::UniqueFd writing(ends[1]);
    ASSERT_EQ(::write(writing.get(), "one\ntwo", 7), 7);
  }
  folder.put("list", "three\n");
  struct Row {
    std::string name;
    std::string bytes;
    std::uint64_t size;
  };
  for (const Row& row : {Row{"/dev/fd/" + std::to_string(reading.get()), "one\ntwo", 0},
                         Row{"/dev/null", "", 0}, Row{folder.name("list"), "three\n", 6}}) {
    SCOPED_TRACE(row.name);
    const std::unique_ptr<ReadableFile> file = platform.openForReading(row.name, kStream);
    EXPECT_EQ(file->size(), row.size);
    EXPECT_EQ(restOf(*file), row.bytes);
    file->close();
  }
}

// A folder and a socket hold no stream to read, and are refused before
// they are opened; a name that is a link is refused where links are not
// followed, as any open refuses it.
TEST_F(PosixPlatformTest, AStreamOpenRefusesAFolderASocketAndALinkNotFollowed) {
  fs::create_directory(folder.name("folder"));
  ASSERT_EQ(::mknod(folder.name("socket").c_str(), S_IFSOCK | 0600, 0), 0);
  for (const char* leaf : {"folder", "socket"}) {
    EXPECT_EQ(failureOf([&] { platform.openForReading(folder.name(leaf), kStream); }),
              testing::saidBy(ownFailure(OwnReason::kNotAStream)))
        << leaf;
  }
  folder.put("list", "x\n");
  fs::create_symlink(folder.name("list"), folder.name("link"));
  ReadOptions notFollowing = kStream;
  notFollowing.followLinks = false;
  EXPECT_EQ(failureOf([&] { platform.openForReading(folder.name("link"), notFollowing); }),
            systemSaid(FailureKind::kOther, ELOOP));
  EXPECT_EQ(restOf(*platform.openForReading(folder.name("link"), kStream)), "x\n");
  EXPECT_EQ(failureOf([&] { platform.openForReading(folder.name("missing"), kStream); }),
            systemSaid(FailureKind::kMissing, ENOENT));
}

}  // namespace
}  // namespace dolmer
