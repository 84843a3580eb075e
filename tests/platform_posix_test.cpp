// The real POSIX platform against the real file system, in a folder of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "failure_message.h"
#include "failures.h"
#include "platform.h"

namespace dolmer {
namespace {

namespace fs = std::filesystem;

class PosixPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "dolmer-platform-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
  }
  void TearDown() override { fs::remove_all(folder); }

  [[nodiscard]] std::string path(const std::string& name) const { return (folder / name).string(); }

  void writeFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }

  Platform& platform = systemPlatform();
  fs::path folder;
};

TEST_F(PosixPlatformTest, EntrySizeComesFromTheDirectoryEntry) {
  writeFile("x.bin", std::string(123, 'x'));
  EXPECT_EQ(platform.entrySize(path("x.bin")), 123u);
  fs::create_directory(path("d"));
  struct stat entry {};
  ASSERT_EQ(::stat(path("d").c_str(), &entry), 0);
  EXPECT_EQ(platform.entrySize(path("d")), static_cast<std::uint64_t>(entry.st_size));
  EXPECT_EQ(testing::messageOf<FileException>([&] { platform.entrySize(path("missing")); }),
            path("missing") + ": " + std::strerror(ENOENT));
  EXPECT_EQ(testing::messageOf<FileException>([&] { platform.entrySize(""); }),
            std::string(": ") + std::strerror(ENOENT));
}

TEST_F(PosixPlatformTest, EntrySizeFollowsSymbolicLinks) {
  writeFile("target", std::string(70, 't'));
  fs::create_symlink(path("target"), path("link"));
  EXPECT_EQ(platform.entrySize(path("link")), 70u);
}

TEST_F(PosixPlatformTest, ReadsAnOpenFileAndRefusesADirectory) {
  writeFile("x.bin", "0123456789");
  const FileHandle file = platform.openForReading(path("x.bin"));
  EXPECT_EQ(platform.sizeOfOpenFile(file, "x.bin"), 10u);
  std::array<std::byte, 16> bytes{};
  EXPECT_EQ(platform.readSome(file, bytes.data(), 4, "x.bin"), 4u);
  EXPECT_EQ(platform.readSome(file, bytes.data(), bytes.size(), "x.bin"), 6u);
  EXPECT_EQ(platform.readSome(file, bytes.data(), bytes.size(), "x.bin"), 0u);
  platform.closeReading(file, "x.bin");

  fs::create_directory(path("d"));
  const FileHandle directory = platform.openForReading(path("d"));
  EXPECT_EQ(testing::messageOf<FileException>(
                [&] { platform.readSome(directory, bytes.data(), bytes.size(), "d"); }),
            std::string("d: ") + std::strerror(EISDIR));
  platform.discardReading(directory);
  EXPECT_EQ(testing::messageOf<FileException>([&] { platform.openForReading(path("missing")); }),
            path("missing") + ": " + std::strerror(ENOENT));
}

TEST_F(PosixPlatformTest, CreationTruncatesAndIsRefusedWhereItCannotBe) {
  writeFile("x01.m", "old contents");
  auto piece = platform.createForWriting(path("x01.m"));
  ASSERT_TRUE(piece.has_value());
  const std::string bytes = "new";
  EXPECT_EQ(platform.writeSome(*piece, reinterpret_cast<const std::byte*>(bytes.data()), 3), 3u);
  platform.closeWriting(*piece);
  std::ifstream in(path("x01.m"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");

  fs::create_directory(path("d"));
  EXPECT_FALSE(platform.createForWriting(path("d")).has_value());
  EXPECT_FALSE(platform.createForWriting(path("no/such/dir/x01.m")).has_value());
}

TEST_F(PosixPlatformTest, NewPieceFilesFollowTheUmask) {
  const mode_t previous = ::umask(027);
  auto piece = platform.createForWriting(path("x01.m"));
  ::umask(previous);
  ASSERT_TRUE(piece.has_value());
  platform.closeWriting(*piece);
  struct stat entry {};
  ASSERT_EQ(::stat(path("x01.m").c_str(), &entry), 0);
  EXPECT_EQ(entry.st_mode & 0777, 0640u);
}

TEST_F(PosixPlatformTest, WriteToAFullDeviceReportsNothingWritten) {
  auto full = platform.createForWriting("/dev/full");
  ASSERT_TRUE(full.has_value());
  const std::byte byte{1};
  EXPECT_EQ(platform.writeSome(*full, &byte, 1), 0u);
  platform.closeWriting(*full);
}

TEST_F(PosixPlatformTest, FileTooLargeIsTheSystemsText) {
  EXPECT_EQ(platform.fileTooLargeText(), std::strerror(EFBIG));
}

TEST_F(PosixPlatformTest, ContainerFilesAreNotInheritedByChildren) {
  writeFile("x.bin", "x");
  const FileHandle file = platform.openForReading(path("x.bin"));
  EXPECT_NE(::fcntl(static_cast<int>(file), F_GETFD) & FD_CLOEXEC, 0);
  platform.closeReading(file, "x.bin");
}

}  // namespace
}  // namespace dolmer
