// The real POSIX platform against the real file system, in a folder of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/failures.h"
#include "core/platform.h"
#include "failure_message.h"
#include "scratch_folder.h"

namespace dolmer {
namespace {

namespace fs = std::filesystem;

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
  EXPECT_EQ(testing::messageOf<FileException>([&] { platform.querySize(folder.name("missing")); }),
            folder.name("missing") + ": " + std::strerror(ENOENT));
  EXPECT_EQ(testing::messageOf<FileException>([&] { platform.querySize(""); }),
            std::string(": ") + std::strerror(ENOENT));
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
  EXPECT_EQ(testing::messageOf<FileException>([&] { platform.lookAtName(name, {.kind = true}); }),
            name + ": " + std::strerror(ELOOP));
  EXPECT_EQ(platform.lookAtName(name, {.identity = true}).identity, std::nullopt);
  const NameLook nothing = platform.lookAtName(name, {});
  EXPECT_EQ(nothing.kind, std::nullopt);
  EXPECT_EQ(nothing.foreignLinkOwner, std::nullopt);
}

std::span<const std::byte> bytesOf(const std::string& text) {
  return std::as_bytes(std::span(text));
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
  EXPECT_EQ(testing::messageOf<FileException>([&] { directory->read(bytes); }),
            folder.name("d") + ": " + std::strerror(EISDIR));
  EXPECT_EQ(testing::messageOf<FileException>(
                [&] { platform.openForReading(folder.name("missing"), {}); }),
            folder.name("missing") + ": " + std::strerror(ENOENT));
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
  EXPECT_EQ(platform.createForWriting(folder.name("d"), {}), nullptr);
  EXPECT_EQ(platform.createForWriting(folder.name("no/such/dir/x01.m"), {}), nullptr);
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

TEST_F(PosixPlatformTest, WriteToAFullDeviceReportsNothingWritten) {
  const std::unique_ptr<WritableFile> full = platform.createForWriting("/dev/full", {});
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->write(bytesOf("x")), 0u);
}

TEST_F(PosixPlatformTest, FileTooLargeIsTheSystemsText) {
  EXPECT_EQ(platform.fileTooLargeText(), std::strerror(EFBIG));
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

}  // namespace
}  // namespace dolmer
