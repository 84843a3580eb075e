// dolmer-pack in-process over the machine's own platform, POSIX or Windows:
// names beyond ASCII, pieces larger than one block, a container that cannot
// be replaced. The console is the fake one, so its lines can be compared.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "dolmer-pack/pack_program.h"
#include "core/platform.h"

namespace dolmer {
namespace {

namespace fs = std::filesystem;

std::string utf8Of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

fs::path pathOf(const std::string& utf8) { return std::u8string(utf8.begin(), utf8.end()); }

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(utf8Of(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// A scratch folder whose path holds no ".", so that the base names of the
// containers in it are formed from their own names.
class PackPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("dolmer-pack-platform-" + std::to_string(++counter_) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    if (utf8Of(folder_).find('.') != std::string::npos) GTEST_SKIP() << "a '.' in " << folder_;
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The pieces base01.m to base12.m; piece k holds `sizes[k - 1]` bytes.
  std::string putPieces(const std::string& base, const std::vector<std::size_t>& sizes) {
    std::string all;
    for (std::size_t k = 1; k <= sizes.size(); ++k) {
      std::string piece;
      for (std::size_t i = 0; i < sizes[k - 1]; ++i) piece += static_cast<char>(i % 251 + k);
      write(pathOf(name(base) + (k < 10 ? "0" : "") + std::to_string(k) + ".m"), piece);
      all += piece;
    }
    return all;
  }

  [[nodiscard]] std::string name(const std::string& leaf) const {
    return utf8Of(folder_) + "/" + leaf;
  }

  int pack(const std::vector<std::string>& containers) {
    std::vector<std::string> arguments = {"dolmer-pack"};
    arguments.insert(arguments.end(), containers.begin(), containers.end());
    return runPackProgram(ListedArguments(arguments), systemPlatform(), system_.console);
  }

  fs::path folder_;
  testing::FakeSystem system_;
  static inline int counter_ = 0;
};

std::string tableOf(const std::vector<std::size_t>& sizes) {
  std::string table;
  std::uint32_t end = 48;
  for (const std::size_t size : sizes) {
    for (int shift = 24; shift >= 0; shift -= 8) table += static_cast<char>(end >> shift);
    end += static_cast<std::uint32_t>(size);
  }
  return table;
}

TEST_F(PackPlatformTest, PacksPiecesLargerThanOneBlockUnderANameBeyondAscii) {
  const std::vector<std::size_t> sizes = {0, 3 << 20, 1, 0, 17, (1 << 20) + 1, 0, 0, 5, 0, 0, 9};
  const std::string body = putPieces("\xc3\xbc\xe2\x82\xac", sizes);
  const std::vector<std::string> before = namesIn(folder_);

  EXPECT_EQ(pack({name("\xc3\xbc\xe2\x82\xac.bin")}), 0);

  EXPECT_EQ(read(pathOf(name("\xc3\xbc\xe2\x82\xac.bin"))), tableOf(sizes) + body);
  EXPECT_EQ(system_.console.out.size(), 12U);
  EXPECT_TRUE(system_.console.err.empty()) << system_.console.err.front();
  std::vector<std::string> expected = before;
  expected.emplace_back("\xc3\xbc\xe2\x82\xac.bin");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(namesIn(folder_), expected) << "a temporary file was left";
}

TEST_F(PackPlatformTest, AContainerThatCannotBeReplacedStaysAndTheNextIsPacked) {
  const std::vector<std::size_t> sizes(12, 7);
  putPieces("d", sizes);
  const std::string body = putPieces("e", sizes);
  fs::create_directory(folder_ / "d.bin");
  write(folder_ / "d.bin" / "inside", "kept");
  write(folder_ / "e.bin", "old");
  const std::vector<std::string> before = namesIn(folder_);

  EXPECT_EQ(pack({name("d.bin"), name("e.bin")}), 1);

  ASSERT_EQ(system_.console.err.size(), 1U);
  EXPECT_EQ(system_.console.err.front().rfind(
                "dolmer-pack: " + name("d.bin") + ": " + name("d.bin") + ": ", 0),
            0U)
      << system_.console.err.front();
  EXPECT_EQ(read(folder_ / "d.bin" / "inside"), "kept");
  EXPECT_EQ(namesIn(folder_), before) << "a temporary file was left";
  EXPECT_EQ(read(folder_ / "e.bin"), tableOf(sizes) + body);
}

TEST_F(PackPlatformTest, AMissingPieceIsNamedWithTheSystemsText) {
  putPieces("m", std::vector<std::size_t>(12, 1));
  fs::remove(pathOf(name("m05.m")));
  const std::vector<std::string> before = namesIn(folder_);

  EXPECT_EQ(pack({name("m.bin")}), 1);

  ASSERT_EQ(system_.console.err.size(), 1U);
  EXPECT_EQ(system_.console.err.front().rfind(
                "dolmer-pack: " + name("m.bin") + ": " + name("m05.m") + ": ", 0),
            0U)
      << system_.console.err.front();
  EXPECT_GT(system_.console.err.front().size(),
            ("dolmer-pack: " + name("m.bin") + ": " + name("m05.m") + ": ").size());
  EXPECT_EQ(namesIn(folder_), before);
}

}  // namespace
}  // namespace dolmer
