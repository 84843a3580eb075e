// End-to-end tests of what only POSIX systems show: the size a directory's
// entry records, and system texts in the user's language.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "binary_runner_posix.h"
#include "sample_file.h"
#include "scratch_folder.h"

namespace dolmer::testing {
namespace {

TEST(EndToEndRejectedArgument, DirectoryIsJudgedByItsRecordedSize) {
  const ScratchFolder folder("end-to-end");
  fs::create_directory(folder.path() / "DIR");
  folder.put("next.bin", sampleBytes());
  struct stat entry {};
  ASSERT_EQ(::stat((folder.path() / "DIR").c_str(), &entry), 0);
  const std::string expectedLine = static_cast<std::uintmax_t>(entry.st_size) > kOffsetTableSize
                                       ? "catch DIR: Is a directory"
                                       : "length too short!";

  const RunResult result = runDolmer(folder.path(), {"DIR", "next.bin"});

  expectCleanRun(result, expectedLine + "\n" + sampleReportText());
  EXPECT_EQ(folder.contents(), merged({{"DIR", directoryMarker()}, {"next.bin", sampleBytes()}},
                                      samplePieces("next")));
  EXPECT_TRUE(fs::is_empty(folder.path() / "DIR"));
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80       ? 1
                               : lead >> 5 == 6  ? 2
                               : lead >> 4 == 14 ? 3
                               : lead >> 3 == 30 ? 4
                                                 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// System texts follow LC_MESSAGES and come out as UTF-8 even though the
// character type stays that of the C locale. Russian shows it: without the
// conversion the C library would spell its texts in transliterated ASCII.
TEST(EndToEndLanguage, SystemTextsComeInTheUsersLanguageAsUtf8) {
  if (!fs::exists("/usr/share/locale/ru/LC_MESSAGES/libc.mo") ||
      std::system("command -v localedef >/dev/null 2>&1") != 0) {  // NOLINT(cert-env33-c)
    GTEST_SKIP() << "no Russian texts of the C library or no localedef on this machine";
  }
  const ScratchFolder folder("end-to-end");
  const fs::path locales = folder.path() / "locales";
  fs::create_directory(locales);
  const std::string build =
      "localedef -i ru_RU -f UTF-8 '" + (locales / "ru_RU.UTF-8").string() + "' >/dev/null 2>&1";
  // NOLINTNEXTLINE(cert-env33-c): the command is built from the test's own folder name
  if (std::system(build.c_str()) != 0) GTEST_SKIP() << "localedef cannot build ru_RU.UTF-8";
  RunOptions options;
  options.environment = {"LANG=ru_RU.UTF-8", "LOCPATH=" + locales.string()};

  const RunResult result = runDolmer(folder.path(), {"missing.bin"}, options);

  const std::string prefix = "catch missing.bin: ";
  ASSERT_TRUE(result.out.starts_with(prefix)) << result.out;
  const std::string text = result.out.substr(prefix.size());
  EXPECT_NE(text, "No such file or directory\n");
  EXPECT_TRUE(isValidUtf8(text)) << text;
  EXPECT_NE(text.find('\xd0'), std::string::npos) << "expected Cyrillic letters: " << text;
  EXPECT_EQ(text.find('?'), std::string::npos) << text;
  EXPECT_EQ(result.exitStatus, 0);
}

}  // namespace
}  // namespace dolmer::testing
