// Where a container's pieces are placed: dolmer's naming, beside the
// container, or in a folder given; and why dolmer's naming would put them
// where nobody looks. The folder rules come from the platform's leafStart:
// the fake keeps the base class's "/" rule, and a stub of this file takes
// "\", "/" and a drive's ":" as a Windows platform does, so that the same
// core logic is held to both.
#include "core/piece_places.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/failures.h"
#include "core/system_failure.h"
#include "fake_platform.h"

namespace dolmer {
namespace {

using testing::FakeSystem;

class NoWording final : public FailureWording {
 public:
  [[nodiscard]] std::string text(std::int64_t /*code*/) const override { return "too large"; }
};

const NoWording kNoWording;

// A platform of folder rules only, as Windows has them: the last part of a
// name begins after its last "\" or "/", or after a drive's "C:". Every
// call that would touch a file is a fault of the test.
class BackslashRules final : public Platform {
 public:
  [[nodiscard]] std::size_t leafStart(std::string_view name) const override {
    const std::size_t separator = name.find_last_of("\\/");
    if (separator != std::string_view::npos) return separator + 1;
    const bool drive = name.size() >= 2 && name[1] == ':';
    return drive ? 2 : 0;
  }

  std::uint64_t querySize(const std::string& /*name*/) override { return touched(); }
  std::unique_ptr<ReadableFile> openForReading(const std::string& /*name*/,
                                               const ReadOptions& /*options*/) override {
    touched();
  }
  [[nodiscard]] SystemFailure tooLargeFailure() const noexcept override {
    return {FailureKind::kTooLarge, 0, kNoWording};
  }
  ContainerBuffer allocateBuffer(std::size_t /*size*/) noexcept override { return {}; }
  std::unique_ptr<WritableFile> createForWriting(const std::string& /*name*/,
                                                 const CreateOptions& /*options*/) override {
    touched();
  }
  [[nodiscard]] unsigned threadsAtOnce() const noexcept override { return 1; }
  NameLook lookAtName(const std::string& /*name*/, const LookFor& /*what*/) override { touched(); }
  std::unique_ptr<TemporaryFile> createTemporaryBeside(const std::string& /*target*/) override {
    touched();
  }
  std::unique_ptr<TemporaryFile> createReplacement(const std::string& /*name*/,
                                                   const ReplacementOptions& /*options*/) override {
    touched();
  }
  void syncFolderOf(const std::string& /*name*/) override { touched(); }
  std::unique_ptr<ReadableFile> openStandardInput() override { touched(); }

 private:
  [[noreturn]] static std::uint64_t touched() {
    throw std::logic_error("a place is told from names alone");
  }
};

struct PlaceCase {
  const char* container;
  PiecePlace place;
  const char* baseName;
};

PiecePlace beside() { return {PiecePlace::Kind::kBeside, {}}; }
PiecePlace inFolder(const char* folder) { return {PiecePlace::Kind::kInFolder, folder}; }

void expectPlaces(const Platform& platform, const std::vector<PlaceCase>& cases) {
  for (const PlaceCase& c : cases) {
    EXPECT_EQ(placedBaseName(platform, c.container, c.place), c.baseName)
        << c.container << " in folder '" << c.place.folder << "'";
  }
}

TEST(PlacedBaseName, IsTheFileNameBeforeItsFirstDotInTheFolderChosen) {
  FakeSystem system;
  expectPlaces(system.platform, {
                                    {"a/one.bin", beside(), "a/one"},
                                    {"./a/one.bin", beside(), "./a/one"},
                                    {"../good.orig", beside(), "../good"},
                                    {"data.v2/inner.bin", beside(), "data.v2/inner"},
                                    {"one.tar.gz", beside(), "one"},
                                    {"one", beside(), "one"},
                                    {"/x/y.z", beside(), "/x/y"},
                                    {"a/one.bin", inFolder("out"), "out/one"},
                                    {"a/one.bin", inFolder("out/"), "out/one"},
                                    {"data.v2/inner.bin", inFolder("out"), "out/inner"},
                                    {"../good.orig", inFolder("/tmp/x.d"), "/tmp/x.d/good"},
                                    {"one", inFolder("."), "./one"},
                                    {"one.bin", inFolder("/"), "/one"},
                                    // A folder's "\" is a character of a name here.
                                    {"a\\b.c\\one.bin", beside(), "a\\b"},
                                    {"a\\one.bin", inFolder("out\\"), "out\\/a\\one"},
                                });
}

// Names whose file name has nothing before its first ".": the place keeps
// the folder and the pieces have no name of their own, which the callers
// tell with hasEmptyLeaf.
TEST(PlacedBaseName, LeavesAnEmptyFileNameEmpty) {
  FakeSystem system;
  expectPlaces(system.platform, {
                                    {".hidden", beside(), ""},
                                    {"a/.b", beside(), "a/"},
                                    {"a/", beside(), "a/"},
                                    {".hidden", inFolder("out"), "out/"},
                                });
  EXPECT_TRUE(hasEmptyLeaf(system.platform, placedBaseName(system.platform, "a/.b", beside())));
  EXPECT_TRUE(
      hasEmptyLeaf(system.platform, placedBaseName(system.platform, ".hidden", inFolder("out"))));
}

TEST(PlacedBaseName, ByDolmersNamingIsTheWholeTextBeforeItsFirstDot) {
  FakeSystem system;
  const PiecePlace asDolmer;
  expectPlaces(system.platform, {
                                    {"a/one.bin", asDolmer, "a/one"},
                                    {"./a/one.bin", asDolmer, ""},
                                    {"data.v2/inner.bin", asDolmer, "data"},
                                    {"one", asDolmer, "one"},
                                });
}

TEST(PlacedBaseName, RefusesAnEmptyContainerNameAsDolmerDoes) {
  FakeSystem system;
  for (const PiecePlace& place : {PiecePlace{}, beside(), inFolder("out")}) {
    EXPECT_THROW(static_cast<void>(placedBaseName(system.platform, "", place)), ArrayBoundsError);
  }
  EXPECT_THROW(static_cast<void>(whyPiecesStray(system.platform, "")), ArrayBoundsError);
}

TEST(PlacedBaseName, FollowsThePlatformsFolderRules) {
  const BackslashRules windows;
  expectPlaces(windows, {
                            {"a\\one.bin", beside(), "a\\one"},
                            {".\\a\\one.bin", beside(), ".\\a\\one"},
                            {"data.v2\\inner.bin", beside(), "data.v2\\inner"},
                            {"a/b.c\\one.bin", beside(), "a/b.c\\one"},
                            {"C:one.bin", beside(), "C:one"},
                            {"C:\\in.d\\one.bin", beside(), "C:\\in.d\\one"},
                            {"a\\one.bin", inFolder("out"), "out/one"},
                            {"a\\one.bin", inFolder("out\\"), "out\\one"},
                            {"C:x.d\\one.bin", inFolder("D:"), "D:one"},
                            {"a\\.b", beside(), "a\\"},
                        });
  EXPECT_TRUE(hasEmptyLeaf(windows, "C:"));
  EXPECT_TRUE(hasEmptyLeaf(windows, "a\\"));
  EXPECT_FALSE(hasEmptyLeaf(windows, "C:one"));
}

struct StrayCase {
  const char* container;
  std::optional<std::string> why;
};

void expectStrays(const Platform& platform, const std::vector<StrayCase>& cases) {
  for (const StrayCase& c : cases) {
    EXPECT_EQ(whyPiecesStray(platform, c.container), c.why) << c.container;
  }
}

constexpr const char* kUseInstead = "; use --beside or -C DIR";

std::string outside(const char* range) {
  return std::string("dolmer would write its pieces as ") + range + ", outside its folder" +
         kUseInstead;
}

std::string nameless(const char* range) {
  return std::string("dolmer would write its pieces as ") + range + ", with no name of their own" +
         kUseInstead;
}

TEST(WhyPiecesStray, SaysWhatDolmerWouldWriteAndWhatToUse) {
  FakeSystem system;
  expectStrays(system.platform, {
                                    {"./a/one.bin", outside("01.m … 12.m")},
                                    {"../good.orig", outside("01.m … 12.m")},
                                    {"data.v2/inner.bin", outside("data01.m … data12.m")},
                                    {"a/b.c/d", outside("a/b01.m … a/b12.m")},
                                    {".hidden", nameless("01.m … 12.m")},
                                    {"a/.b", nameless("a/01.m … a/12.m")},
                                    {"a/", nameless("a/01.m … a/12.m")},
                                    {"a/one.bin", std::nullopt},
                                    {"one", std::nullopt},
                                    {"/x/y.z", std::nullopt},
                                    {"one.tar.gz", std::nullopt},
                                    {"a/b/c", std::nullopt},
                                });
}

TEST(WhyPiecesStray, QuotesPieceNamesThatWouldBreakTheLine) {
  FakeSystem system;
  expectStrays(system.platform,
               {
                   {"da\nta.v2/inner.bin", outside("'da'$'\\n''ta01.m' … 'da'$'\\n''ta12.m'")},
                   {"a\x1b/.b", nameless("'a'$'\\033''/01.m' … 'a'$'\\033''/12.m'")},
               });
}

TEST(WhyPiecesStray, FollowsThePlatformsFolderRules) {
  const BackslashRules windows;
  expectStrays(windows, {
                            {".\\a\\one.bin", outside("01.m … 12.m")},
                            {"..\\good.orig", outside("01.m … 12.m")},
                            {"data.v2\\inner.bin", outside("data01.m … data12.m")},
                            {".hidden", nameless("01.m … 12.m")},
                            {"a\\.b", nameless("a\\01.m … a\\12.m")},
                            {"C:.b", nameless("C:01.m … C:12.m")},
                            {"a\\one.bin", std::nullopt},
                            {"C:one.bin", std::nullopt},
                            {"C:\\x\\y.z", std::nullopt},
                            {"one", std::nullopt},
                        });
}

}  // namespace
}  // namespace dolmer
