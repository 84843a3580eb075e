// What dolmer-cut asks of the POSIX platform beside its replacements,
// against the real system: seeks, permission bits, opens that follow no
// link at the name, the look at a name's own entry, standard input as a
// file, the flush of a folder, and the console's bytes, text and terminal.
// Linux only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/platform.h"
#include "core/system_failure.h"
#include "failure_said.h"
#include "in_child_posix.h"
#include "scratch_folder.h"
#include "seam_bytes.h"
#include "unique_fd.h"
#include "user_switch.h"

namespace dolmer {
namespace {

namespace fs = std::filesystem;
using testing::bytesOf;
using testing::failureOf;
using testing::FolderContents;
using testing::restOf;
using testing::systemSaid;

std::optional<FileIdentity> lstatIdentity(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{.volume = static_cast<std::uint64_t>(status.st_dev),
                      .file = {static_cast<std::uint64_t>(status.st_ino), 0}};
}

// Everything written to the stream descriptor by what runs, in a child
// whose stream is a pipe; the platform is set up first, as in a program.
std::string streamOfChild(int stream, const std::function<void()>& run) {
  static_cast<void>(std::fflush(nullptr));  // nothing of the test's own buffers goes twice
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) return "no pipe";
  testing::UniqueFd readEnd(ends[0]);
  testing::UniqueFd writeEnd(ends[1]);
  const std::string findings = testing::inChild([&]() -> std::string {
    static_cast<void>(systemPlatform());
    if (::dup2(writeEnd.get(), stream) != stream) return "no dup2";
    writeEnd.reset();
    readEnd.reset();
    run();
    return "";
  });
  writeEnd.reset();
  std::string text;
  std::array<char, 256> buffer{};
  for (ssize_t got = 0; (got = ::read(readEnd.get(), buffer.data(), buffer.size())) > 0;) {
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return findings + text;
}

class PosixCutCallsTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::string name(const std::string& leaf) const { return folder.name(leaf); }

  const testing::ScratchFolder folder{"cut-calls"};
  Platform& platform = systemPlatform();
};

// Every open that reading knows: the next read or copy begins where the
// seek put the position, an offset past the end reads nothing, and one that
// no offset of the system can hold is refused.
TEST_F(PosixCutCallsTest, ASeekMovesWhereTheNextReadAndCopyBegin) {
  folder.put("x.bin", "0123456789");
  struct Row {
    const char* label;
    ReadOptions options;
  };
  for (const Row& row : {Row{"plain", {}}, Row{"regular only", {.regularOnly = true}},
                         Row{"untouched", {.keepAccessTime = true}}}) {
    SCOPED_TRACE(row.label);
    const std::unique_ptr<ReadableFile> file = platform.openForReading(name("x.bin"), row.options);
    file->seekTo(4);
    EXPECT_EQ(restOf(*file), "456789");
    file->seekTo(1);
    EXPECT_EQ(restOf(*file), "123456789");
    file->seekTo(20);
    EXPECT_EQ(restOf(*file), "");
    EXPECT_EQ(failureOf([&] { file->seekTo(std::numeric_limits<std::uint64_t>::max()); }),
              systemSaid(FailureKind::kTooLarge, EOVERFLOW));
    // A copy of a range, as the cut copies one piece, inside the kernel or not.
    file->seekTo(2);
    const std::unique_ptr<TemporaryFile> piece =
        platform.createReplacement(name("x02.m"), ReplacementOptions{});
    EXPECT_EQ(piece->copyFrom(*file, 3), 3U);
    EXPECT_EQ(piece->copyFrom(*file, 100), 5U);
    piece->commit();
    EXPECT_EQ(testing::readFile(folder / "x02.m"), "23456789");
    fs::remove(folder / "x02.m");
  }
}

TEST_F(PosixCutCallsTest, PermissionBitsAreTheFilesOwnWithTheSpecialBits) {
  folder.put("x.bin", "bytes");
  for (const std::uint32_t bits : {0640U, 0400U, 04755U, 02750U}) {
    ASSERT_EQ(::chmod((folder / "x.bin").c_str(), bits), 0);
    for (const bool keepAccessTime : {false, true}) {
      const std::unique_ptr<ReadableFile> file =
          platform.openForReading(name("x.bin"), {.keepAccessTime = keepAccessTime});
      EXPECT_EQ(file->permissionBits(), bits) << std::oct << bits;
      EXPECT_EQ(file->size(), 5U);
      EXPECT_EQ(file->permissionBits(), bits) << std::oct << bits;
    }
  }
}

// Without following links, a name that is a link opens with none of the
// opens, whatever it leads to; links among the folders on the way are
// followed, and a file that is no link opens as ever.
TEST_F(PosixCutCallsTest, AnOpenThatFollowsNoLinksRefusesALinkAtTheName) {
  fs::create_directory(folder / "real");
  folder.put("real/x.bin", "bytes");
  fs::create_symlink("real", folder / "via");
  fs::create_symlink("real/x.bin", folder / "link.bin");
  fs::create_symlink("nowhere", folder / "dangling.bin");
  struct Open {
    const char* label;
    ReadOptions options;
  };
  for (Open open : {Open{"plain", {}}, Open{"regular only", {.regularOnly = true}},
                    Open{"untouched", {.keepAccessTime = true}}}) {
    SCOPED_TRACE(open.label);
    open.options.followLinks = false;
    for (const char* leaf : {"link.bin", "dangling.bin"}) {
      EXPECT_EQ(
          failureOf([&] { static_cast<void>(platform.openForReading(name(leaf), open.options)); }),
          systemSaid(FailureKind::kOther, ELOOP))
          << leaf;
    }
    for (const char* leaf : {"real/x.bin", "via/x.bin"}) {
      std::unique_ptr<ReadableFile> file;
      EXPECT_EQ(failureOf([&] { file = platform.openForReading(name(leaf), open.options); }),
                std::nullopt)
          << leaf;
      if (file) {
        EXPECT_EQ(restOf(*file), "bytes") << leaf;
      }
    }
    open.options.followLinks = true;
    EXPECT_EQ(restOf(*platform.openForReading(name("link.bin"), open.options)), "bytes");
  }
}

// One look at the entry itself: what it is, its own file (a link's, not
// its target's), its names, and whether this user may write it.
TEST_F(PosixCutCallsTest, ALookAtTheEntryTellsWhatSitsAtTheNameItself) {
  folder.put("file.m", "bytes");
  folder.put("twice.m", "bytes");
  fs::create_hard_link(folder / "twice.m", folder / "other.m");
  fs::create_symlink("file.m", folder / "link.m");
  fs::create_symlink("nowhere", folder / "dangling.m");
  fs::create_directory(folder / "folder.m");
  ASSERT_EQ(::mkfifo((folder / "fifo.m").c_str(), 0600), 0);
  // A link count of 0: the file system's own for a folder, which differs
  // from one file system to the next.
  struct Row {
    const char* leaf;
    NameEntry::Kind kind;
    std::uint64_t linkCount;
    bool writable;
  };
  for (const Row& row : {Row{"file.m", NameEntry::Kind::kRegular, 1, true},
                         Row{"twice.m", NameEntry::Kind::kRegular, 2, true},
                         Row{"link.m", NameEntry::Kind::kLink, 1, false},
                         Row{"dangling.m", NameEntry::Kind::kLink, 1, false},
                         Row{"folder.m", NameEntry::Kind::kOther, 0, false},
                         Row{"fifo.m", NameEntry::Kind::kOther, 1, false},
                         Row{"missing.m", NameEntry::Kind::kMissing, 1, false}}) {
    const NameLook look = platform.lookAtName(name(row.leaf), {.entry = true});
    ASSERT_TRUE(look.entry.has_value()) << row.leaf;
    EXPECT_EQ(look.entry->kind, row.kind) << row.leaf;
    EXPECT_EQ(look.entry->identity, lstatIdentity(folder / row.leaf)) << row.leaf;
    struct stat status {};
    const std::uint64_t linkCount =
        row.linkCount != 0 || ::lstat((folder / row.leaf).c_str(), &status) != 0
            ? row.linkCount
            : static_cast<std::uint64_t>(status.st_nlink);
    EXPECT_EQ(look.entry->linkCount, linkCount) << row.leaf;
    EXPECT_EQ(look.entry->writable, row.writable) << row.leaf;
    EXPECT_EQ(look.kind, std::nullopt) << row.leaf;
  }
  EXPECT_EQ(failureOf([&] { platform.lookAtName(name("file.m/x.m"), {.entry = true}); }),
            systemSaid(FailureKind::kMissing, ENOTDIR));
}

// A file this user may not write is told so, as the kernel checks it: by
// the user it would open the file as. Root may write it.
TEST_F(PosixCutCallsTest, ALookAtTheEntryTellsAFileThisUserMayNotWrite) {
  const testing::RestrictedUser user = testing::restrictedUser();
  if (!user.unavailable.empty()) GTEST_SKIP() << user.unavailable;
  fs::permissions(folder.path(), fs::perms::all);
  if (user.identity) {
    if (const std::string why = testing::cannotWorkAs(*user.identity, folder.path());
        !why.empty()) {
      GTEST_SKIP() << why;
    }
  }
  folder.put("read-only.m", "bytes");
  folder.put("writable.m", "bytes");
  fs::permissions(folder / "read-only.m", fs::perms(0444));
  fs::permissions(folder / "writable.m", fs::perms(0666));
  const std::string findings = testing::inChild([&]() -> std::string {
    if (user.identity && !testing::becomeUser(user.identity->uid, user.identity->gid)) {
      return "cannot become the restricted user";
    }
    std::string found;
    for (const auto& [leaf, writable] :
         {std::pair{"read-only.m", false}, std::pair{"writable.m", true}}) {
      const NameLook look = platform.lookAtName(name(leaf), {.entry = true});
      if (!look.entry || look.entry->writable != writable) found += std::string(leaf) + " ";
    }
    return found;
  });
  EXPECT_EQ(findings, "");
}

// Standard input as a file: a regular file by its size, a pipe as of size
// 0, each read as it is; closing it leaves the program's standard input.
TEST_F(PosixCutCallsTest, StandardInputIsAFileOfItsOwnThatLeavesTheStreamOpen) {
  folder.put("list.txt", "one.bin\ntwo.bin\n");
  const std::string findings = testing::inChild([&]() -> std::string {
    std::string found;
    const testing::UniqueFd list(::open((folder / "list.txt").c_str(), O_RDONLY | O_CLOEXEC));
    if (::dup2(list.get(), STDIN_FILENO) != STDIN_FILENO) return "no dup2";
    std::unique_ptr<ReadableFile> input = platform.openStandardInput();
    if (input->size() != 16) found += "regular size " + std::to_string(input->size()) + "; ";
    input->seekTo(8);
    if (restOf(*input) != "two.bin\n") found += "regular bytes; ";
    input->close();
    if (::fcntl(STDIN_FILENO, F_GETFD) == -1) found += "standard input closed; ";

    std::array<int, 2> ends{};
    if (::pipe(ends.data()) != 0) return "no pipe";
    if (::write(ends[1], "a\0b\n", 4) != 4) return "no write";
    ::close(ends[1]);
    if (::dup2(ends[0], STDIN_FILENO) != STDIN_FILENO) return "no dup2";
    ::close(ends[0]);
    input = platform.openStandardInput();
    if (input->size() != 0) found += "pipe size " + std::to_string(input->size()) + "; ";
    if (restOf(*input) != std::string("a\0b\n", 4)) found += "pipe bytes; ";
    input->close();
    if (::fcntl(STDIN_FILENO, F_GETFD) == -1) found += "standard input closed after the pipe; ";
    return found;
  });
  EXPECT_EQ(findings, "");
}

TEST_F(PosixCutCallsTest, AFoldersEntriesAreFlushedByTheNameOfOneInIt) {
  fs::create_directory(folder / "sub");
  for (const std::string& entry : {name("sub/x01.m"), name("x01.m"), std::string("/x01.m")}) {
    EXPECT_EQ(failureOf([&] { platform.syncFolderOf(entry); }), std::nullopt) << entry;
  }
  EXPECT_EQ(failureOf([&] { platform.syncFolderOf(name("missing/x01.m")); }),
            systemSaid(FailureKind::kMissing, ENOENT));
  EXPECT_EQ(folder.contents(), (FolderContents{{"sub", testing::directoryMarker()}}));
}

// Bytes go to standard output as they are, in order with the lines; a
// failed write is kept for the close, as a line's is.
TEST(PosixConsoleTest, BytesGoOutAsTheyAreInOrderWithTheLines) {
  const std::string bytes("a\nb\0c\r\n\xff", 8);
  const std::string out = streamOfChild(STDOUT_FILENO, [&] {
    Console& console = systemConsole();
    console.writeLine("first");
    console.writeOutputBytes(bytesOf(bytes));
    console.writeLine("last");
    if (!console.closeOutput().empty()) std::_Exit(3);
  });
  EXPECT_EQ(out, "first\n" + bytes + "last\n");
}

TEST(PosixConsoleTest, AFailedWriteOfBytesIsToldByTheClose) {
  static_cast<void>(std::fflush(nullptr));
  const std::string findings = testing::inChild([&]() -> std::string {
    static_cast<void>(systemPlatform());  // SIGPIPE ignored, as in a program
    std::array<int, 2> ends{};
    if (::pipe(ends.data()) != 0 || ::dup2(ends[1], STDOUT_FILENO) != STDOUT_FILENO) {
      return "no pipe";
    }
    ::close(ends[0]);
    ::close(ends[1]);
    Console& console = systemConsole();
    console.writeOutputBytes(bytesOf(std::string(1 << 16, 'x')));
    const std::string said(console.closeOutput());
    return said == std::strerror(EPIPE) ? "" : "the close said '" + said + "'";
  });
  EXPECT_EQ(findings, "");
}

TEST(PosixConsoleTest, ErrorTextHasNoLineEndAndTheTerminalIsToldApart) {
  const std::string err = streamOfChild(STDERR_FILENO, [] {
    Console& console = systemConsole();
    console.writeErrorText("\r3 of 7");
    console.writeErrorText("\r4 of 7");
    if (console.errorIsTerminal()) std::_Exit(3);
  });
  EXPECT_EQ(err, "\r3 of 7\r4 of 7");

  const testing::UniqueFd terminal(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!terminal.valid() || ::grantpt(terminal.get()) != 0 || ::unlockpt(terminal.get()) != 0) {
    GTEST_SKIP() << "no pseudo-terminals here";
  }
  std::array<char, 128> side{};
  if (::ptsname_r(terminal.get(), side.data(), side.size()) != 0) {
    GTEST_SKIP() << "no pseudo-terminals here";
  }
  static_cast<void>(std::fflush(nullptr));
  const std::string findings = testing::inChild([&]() -> std::string {
    const testing::UniqueFd opened(::open(side.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!opened.valid() || ::dup2(opened.get(), STDERR_FILENO) != STDERR_FILENO) {
      return "cannot open the terminal";
    }
    return systemConsole().errorIsTerminal() ? "" : "no terminal seen";
  });
  EXPECT_EQ(findings, "");
}

}  // namespace
}  // namespace dolmer
