// The Windows platform's calls for dolmer-cut against the real file system
// under a folder of the test's own: where a name's last part begins, the
// look at a name's own entry, the new file at a name that never writes
// through what sits there, seeks, standard input and binary standard
// output through a child process.
#include "windows_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "binary_runner_windows.h"
#include "core/platform.h"
#include "core/system_failure.h"
#include "platform/windows/files_windows.h"
#include "platform/windows/long_names.h"
#include "platform/windows/replacement_windows.h"
#include "platform/windows/windows_system.h"
#include "raised_failure.h"
#include "recording_file_calls.h"
#include "row_name.h"

namespace dolmer {
namespace {

using namespace windows_testing;
using testing::directoryMarker;
using testing::FolderContents;

class WindowsCutSeam : public ::testing::Test {
 protected:
  ScratchFolder folder{"cut-seam"};
  Platform& platform = systemPlatform();

  [[nodiscard]] NameEntry entryAt(std::string_view leaf) const {
    return platform.lookAtName(folder.name(leaf), {.entry = true}).entry.value();
  }

  [[nodiscard]] std::optional<FileIdentity> identityAt(std::string_view leaf) const {
    return platform.lookAtName(folder.name(leaf), {.identity = true}).identity;
  }

  // Whether the folder lists an entry of that name: a file marked for
  // deletion is still listed, where opening it is refused.
  [[nodiscard]] bool listed(std::string_view leaf) const {
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW((folder / leaf).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    ::FindClose(search);
    return true;
  }

  // The names the folder lists, files that cannot be read meanwhile (the
  // new file, open without sharing) among them.
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.path())) {
      names.push_back(nameOf(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The names of the folder's temporary files, "~dolmer-*.tmp".
  [[nodiscard]] std::vector<std::string> temporaryFiles() const {
    std::vector<std::string> found;
    for (const std::string& name : names()) {
      if (name.starts_with("~dolmer-") && name.ends_with(".tmp")) found.push_back(name);
    }
    return found;
  }
};

void write(TemporaryFile& file, std::string_view text) {
  file.append(std::as_bytes(std::span(text)));
}

std::optional<Raised> ownRaised(const std::string& name, OwnReason reason) {
  const SystemFailure failure = ownFailure(reason);
  return Raised{failure.kind(), fileFailure(name, failure).message()};
}

// ---------------------------------------------------------------------------
// Where the last part of a name begins, and a name inside a folder

struct LeafCase {
  const char* name;
  std::string_view given;
  std::size_t leafStart;
  std::string_view folder;
  std::string_view inFolder;  // "x.m" in folder
};

void PrintTo(const LeafCase& row, std::ostream* out) { *out << row.name; }

class WindowsLeaf : public ::testing::TestWithParam<LeafCase> {};

TEST_P(WindowsLeaf, BeginsAfterTheLastSeparatorOrDrive) {
  const LeafCase& row = GetParam();
  const Platform& platform = systemPlatform();
  EXPECT_EQ(platform.leafStart(row.given), row.leafStart);
  EXPECT_EQ(platform.nameInFolder(row.folder, "x.m"), row.inFolder);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WindowsLeaf,
    ::testing::Values(LeafCase{"Bare", "one.bin", 0, "", "x.m"},
                      LeafCase{"Backslash", "a\\one.bin", 2, "a", "a\\x.m"},
                      LeafCase{"Slash", "a/b/one.bin", 4, "a/b", "a/b\\x.m"},
                      LeafCase{"MixedLastWins", "a/b\\c/one.bin", 6, "a/b\\c", "a/b\\c\\x.m"},
                      LeafCase{"DriveAlone", "C:one.bin", 2, "C:", "C:x.m"},
                      LeafCase{"LowerDrive", "d:one.bin", 2, "d:", "d:x.m"},
                      LeafCase{"DriveRoot", "C:\\one.bin", 3, "C:\\", "C:\\x.m"},
                      LeafCase{"DriveFolder", "C:data\\one.bin", 7, "C:data", "C:data\\x.m"},
                      LeafCase{"FolderEndingInSlash", "data/", 5, "data/", "data/x.m"},
                      LeafCase{"FolderEndingInBackslash", "data\\", 5, "data\\", "data\\x.m"},
                      LeafCase{"Share", "\\\\server\\share\\one.bin", 15, "\\\\server\\share",
                               "\\\\server\\share\\x.m"},
                      LeafCase{"LongPrefix", "\\\\?\\C:\\d\\one.bin", 9, "\\\\?\\C:\\d",
                               "\\\\?\\C:\\d\\x.m"},
                      // A colon past the second character is no drive: a stream's, which
                      // the look at the place refuses.
                      LeafCase{"ColonOfAStream", "one.bin:s", 0, "one", "one\\x.m"},
                      LeafCase{"DigitIsNoDrive", "1:one.bin", 0, "1:", "1:\\x.m"}),
    testing::rowName);

// ---------------------------------------------------------------------------
// Seeks

TEST_F(WindowsCutSeam, ASeekMovesTheNextReadAndPastTheEndReadsNothing) {
  folder.put("c.bin", "0123456789");
  for (const bool longNames : {false, true}) {
    const std::unique_ptr<ReadableFile> file =
        platform.openForReading(folder.name("c.bin"), {.longNames = longNames});
    std::string got(4, '\0');
    file->seekTo(6);
    ASSERT_EQ(file->read(std::as_writable_bytes(std::span(got))), 4U);
    EXPECT_EQ(got, "6789");
    file->seekTo(1);
    ASSERT_EQ(file->read(std::as_writable_bytes(std::span(got)).first(2)), 2U);
    EXPECT_EQ(got.substr(0, 2), "12");
    file->seekTo(11);
    EXPECT_EQ(file->read(std::as_writable_bytes(std::span(got))), 0U);
    EXPECT_EQ(raisedAbout("c.bin", [&] { file->seekTo(UINT64_MAX); }), std::nullopt);
    EXPECT_EQ(file->read(std::as_writable_bytes(std::span(got))), 0U);
  }
}

// A name that is no link opens as it does when links are followed.
TEST_F(WindowsCutSeam, AFileThatIsNoLinkOpensWhereLinksAreNotFollowed) {
  folder.put("c.bin", "contents");
  for (const bool longNames : {false, true}) {
    for (const bool keepAccessTime : {false, true}) {
      const std::unique_ptr<ReadableFile> file =
          platform.openForReading(folder.name("c.bin"), {.regularOnly = true,
                                                         .keepAccessTime = keepAccessTime,
                                                         .longNames = longNames,
                                                         .followLinks = false});
      EXPECT_EQ(file->size(), 8U);
      EXPECT_EQ(file->identity(), identityAt("c.bin"));
    }
  }
}

// ---------------------------------------------------------------------------
// A look at a name's own entry

TEST_F(WindowsCutSeam, TheEntryOfAPlainFileIsRegularWritableWithOneName) {
  folder.put("p01.m", "old");
  const NameEntry entry = entryAt("p01.m");
  EXPECT_EQ(entry.kind, NameEntry::Kind::kRegular);
  EXPECT_TRUE(entry.writable);
  EXPECT_EQ(entry.linkCount, 1U);
  ASSERT_TRUE(entry.identity.has_value());
  EXPECT_EQ(entry.identity, identityAt("p01.m"));
}

TEST_F(WindowsCutSeam, TheEntryOfAReadOnlyFileIsNotWritable) {
  folder.put("p01.m", "old");
  ASSERT_NE(::SetFileAttributesW((folder / "p01.m").c_str(), FILE_ATTRIBUTE_READONLY), 0);
  const NameEntry entry = entryAt("p01.m");
  static_cast<void>(::SetFileAttributesW((folder / "p01.m").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(entry.kind, NameEntry::Kind::kRegular);
  EXPECT_FALSE(entry.writable);
}

TEST_F(WindowsCutSeam, TheEntriesOfAHardLinkedFileAreOneFileWithTwoNames) {
  folder.put("p01.m", "old");
  ASSERT_NE(::CreateHardLinkW((folder / "other.m").c_str(), (folder / "p01.m").c_str(), nullptr),
            0);
  const NameEntry first = entryAt("p01.m");
  const NameEntry other = entryAt("other.m");
  EXPECT_EQ(first.linkCount, 2U);
  EXPECT_EQ(other.linkCount, 2U);
  ASSERT_TRUE(first.identity.has_value());
  EXPECT_EQ(first.identity, other.identity);
}

TEST_F(WindowsCutSeam, NothingAFolderAndADeviceAreToldApartFromAFile) {
  fs::create_directory(folder / "d");
  EXPECT_EQ(entryAt("missing.m").kind, NameEntry::Kind::kMissing);
  EXPECT_FALSE(entryAt("missing.m").identity.has_value());
  EXPECT_EQ(entryAt("nowhere/missing.m").kind, NameEntry::Kind::kMissing);
  EXPECT_EQ(entryAt("d").kind, NameEntry::Kind::kOther);
  EXPECT_EQ(platform.lookAtName("NUL", {.entry = true}).entry->kind, NameEntry::Kind::kOther);
}

// ---------------------------------------------------------------------------
// New files at a name

TEST_F(WindowsCutSeam, ANewNameIsCreatedAtOnceAndKeptByTheCommit) {
  const std::string name = folder.name("p01.m");
  std::unique_ptr<TemporaryFile> file = platform.createReplacement(name, {});
  EXPECT_EQ(file->shownName(), name);
  EXPECT_TRUE(listed("p01.m"));
  EXPECT_TRUE(temporaryFiles().empty());
  write(*file, "new\nbytes");
  EXPECT_TRUE(file->keepAttributes().empty());
  file->sync();
  file->commit();
  const std::optional<FileIdentity> written = file->identity();
  file.reset();
  EXPECT_EQ(folder.contents(), (FolderContents{{"p01.m", "new\nbytes"}}));
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written, identityAt("p01.m"));
}

TEST_F(WindowsCutSeam, ANewNameIsRemovedAgainByTheDiscardAndByTheDestructor) {
  for (const bool discarded : {true, false}) {
    std::unique_ptr<TemporaryFile> file = platform.createReplacement(folder.name("p01.m"), {});
    write(*file, "new");
    ASSERT_TRUE(listed("p01.m"));
    if (discarded) file->discard();
    file.reset();
    EXPECT_FALSE(listed("p01.m")) << discarded;
    EXPECT_TRUE(folder.contents().empty()) << discarded;
  }
}

TEST_F(WindowsCutSeam, AnExistingFileKeepsItsBytesUntilTheCommitAndNothingIsLeftBeside) {
  folder.put("p01.m", "old bytes");
  const std::string name = folder.name("p01.m");
  std::unique_ptr<TemporaryFile> file = platform.createReplacement(name, {});
  write(*file, "new");
  EXPECT_EQ(readFile(folder / "p01.m"), "old bytes");
  EXPECT_EQ(temporaryFiles().size(), 1U);
  file->commit();
  const std::optional<FileIdentity> written = file->identity();
  file.reset();
  EXPECT_EQ(folder.contents(), (FolderContents{{"p01.m", "new"}}));
  EXPECT_EQ(written, identityAt("p01.m"));

  file = platform.createReplacement(name, {});
  write(*file, "newer");
  file->discard();
  file.reset();
  EXPECT_EQ(folder.contents(), (FolderContents{{"p01.m", "new"}}));
}

TEST_F(WindowsCutSeam, AHardLinkedFilesOtherNameKeepsItsBytes) {
  folder.put("p01.m", "old bytes");
  ASSERT_NE(::CreateHardLinkW((folder / "other.m").c_str(), (folder / "p01.m").c_str(), nullptr),
            0);
  const std::unique_ptr<TemporaryFile> file = platform.createReplacement(folder.name("p01.m"), {});
  write(*file, "new");
  file->commit();
  EXPECT_EQ(folder.contents(), (FolderContents{{"other.m", "old bytes"}, {"p01.m", "new"}}));
  EXPECT_EQ(entryAt("other.m").linkCount, 1U);
  EXPECT_NE(identityAt("other.m"), identityAt("p01.m"));
}

TEST_F(WindowsCutSeam, AFolderADeviceAndAStreamAreRefusedWithNothingMade) {
  fs::create_directory(folder / "d");
  folder.put("data.m", "data");
  const std::string folderName = folder.name("d");
  EXPECT_EQ(raisedAbout(folderName, [&] { platform.createReplacement(folderName, {}); }),
            ownRaised(folderName, OwnReason::kNotRegular));
  EXPECT_EQ(raisedAbout("NUL", [&] { platform.createReplacement("NUL", {}); }),
            ownRaised("NUL", OwnReason::kNotRegular));
  const std::string stream = folder.name("data.m:s");
  const SystemFailure refused = streamFailure();
  EXPECT_EQ(raisedAbout(stream, [&] { platform.createReplacement(stream, {}); }),
            (Raised{refused.kind(), fileFailure(stream, refused).message()}));
  EXPECT_EQ(folder.contents(), (FolderContents{{"d", directoryMarker()}, {"data.m", "data"}}));
}

// Another file put at the name after the new one was made is never replaced
// unseen, and one removed is not put back.
TEST_F(WindowsCutSeam, AnEntryReplacedOrRemovedMeanwhileFailsTheCommit) {
  for (const bool putBack : {true, false}) {
    folder.put("p01.m", "old");
    const std::string name = folder.name("p01.m");
    std::unique_ptr<TemporaryFile> file = platform.createReplacement(name, {});
    write(*file, "new");
    // Made before the old file goes, so that it cannot be given the old
    // file's number again.
    if (putBack) {
      folder.put("another.m", "another");
      ASSERT_NE(::MoveFileExW((folder / "another.m").c_str(), (folder / "p01.m").c_str(),
                              MOVEFILE_REPLACE_EXISTING),
                0);
    } else {
      fs::remove(folder / "p01.m");
    }
    EXPECT_EQ(raisedAbout(name, [&] { file->commit(); }),
              ownRaised(name, OwnReason::kReplacedMeanwhile))
        << putBack;
    file.reset();
    EXPECT_EQ(folder.contents(),
              putBack ? (FolderContents{{"p01.m", "another"}}) : FolderContents{})
        << putBack;
  }
}

TEST_F(WindowsCutSeam, AFileMadeAtANewNameMeanwhileIsNotReplaced) {
  RecordingFileCalls calls;
  calls.refuseCreate(GENERIC_READ | GENERIC_WRITE | DELETE, {ERROR_FILE_EXISTS});
  const std::string name = folder.name("p01.m");
  EXPECT_EQ(raisedAbout(name, [&] { createWindowsReplacement(name, calls); }),
            ownRaised(name, OwnReason::kCreatedMeanwhile));
  EXPECT_TRUE(folder.contents().empty());
}

// The waits of dolmer-pack's replace for a file another program holds open
// without sharing deletion; after them the commit fails and both files are
// as they were.
TEST_F(WindowsCutSeam, AFileInUseIsWaitedForThenLeft) {
  folder.put("p01.m", "old");
  RecordingFileCalls calls;
  const std::string name = folder.name("p01.m");
  const std::unique_ptr<TemporaryFile> file = createWindowsReplacement(name, calls);
  write(*file, "new");
  const OwnedHandle held = openDirectly(folder / "p01.m", GENERIC_READ, FILE_SHARE_READ);
  ASSERT_TRUE(held.isOpen());
  const std::optional<Raised> raised = raisedAbout(name, [&] { file->commit(); });
  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(raised->kind, FailureKind::kInUse);
  std::vector<std::uint64_t> waits;
  for (const RecordedCall& call : calls.only({"wait"})) waits.push_back(call.value);
  EXPECT_EQ(waits, (std::vector<std::uint64_t>{50, 100, 200, 400, 500, 500, 250}));
  EXPECT_EQ(readFile(folder / "p01.m"), "old");
  EXPECT_EQ(temporaryFiles().size(), 1U);
}

// A read-only file at the name (which dolmer-cut replaces only when forced)
// is renamed over with the rename that ignores the attribute; where the
// system lacks that rename, the plain one would be refused, so the commit
// is refused as read-only without trying it, and the file keeps its bytes.
TEST_F(WindowsCutSeam, AReadOnlyFileIsReplacedOnlyByTheRenameThatIgnoresTheAttribute) {
  for (const bool renameExRefused : {true, false}) {
    folder.put("p01.m", "old");
    ASSERT_NE(::SetFileAttributesW((folder / "p01.m").c_str(), FILE_ATTRIBUTE_READONLY), 0);
    RecordingFileCalls calls;
    if (renameExRefused) calls.refuse("renameEx", {ERROR_INVALID_PARAMETER});
    const std::string name = folder.name("p01.m");
    std::unique_ptr<TemporaryFile> file = createWindowsReplacement(name, calls);
    write(*file, "new");
    const std::optional<Raised> raised = raisedAbout(name, [&] { file->commit(); });
    file.reset();
    const std::vector<RecordedCall> renames = calls.only({"renameEx", "rename"});
    ASSERT_FALSE(renames.empty()) << renameExRefused;
    EXPECT_EQ(renames[0].call, "renameEx");
    EXPECT_EQ(renames[0].value, 0x1U | 0x2U | 0x40U);
    EXPECT_EQ(calls.only({"rename"}).size(), 0U) << renameExRefused;
    if (renames[0].succeeded) {
      EXPECT_EQ(raised, std::nullopt);
      EXPECT_EQ(readFile(folder / "p01.m"), "new");
    } else {
      const SystemFailure readOnly = readOnlyFailure();
      EXPECT_EQ(raised, (Raised{readOnly.kind(), fileFailure(name, readOnly).message()}))
          << renameExRefused;
      EXPECT_EQ(readFile(folder / "p01.m"), "old") << renameExRefused;
    }
    EXPECT_EQ(names(), std::vector<std::string>{"p01.m"}) << renameExRefused;
    static_cast<void>(::SetFileAttributesW((folder / "p01.m").c_str(), FILE_ATTRIBUTE_NORMAL));
    fs::remove(folder / "p01.m");
  }
}

// The new file is made with the flag that keeps a create from following
// a link at the name, and the file beside an entry in the entry's folder.
TEST_F(WindowsCutSeam, NoCreateFollowsALink) {
  folder.put("old.m", "old");
  RecordingFileCalls calls;
  createWindowsReplacement(folder.name("new.m"), calls)->commit();
  createWindowsReplacement(folder.name("old.m"), calls)->commit();
  std::vector<RecordedCall> creates;
  for (const RecordedCall& call : calls.only({"create"})) {
    if (call.access == (GENERIC_READ | GENERIC_WRITE | DELETE)) creates.push_back(call);
  }
  ASSERT_EQ(creates.size(), 2U);
  EXPECT_NE(creates[0].value & FILE_FLAG_OPEN_REPARSE_POINT, 0U);
  EXPECT_EQ(fs::path(creates[0].name).filename(), L"new.m");
  EXPECT_EQ(fs::path(creates[1].name).parent_path(), fs::path(creates[0].name).parent_path());
  EXPECT_TRUE(fs::path(creates[1].name).filename().wstring().starts_with(L"~dolmer-"));
  EXPECT_EQ(folder.contents(), (FolderContents{{"new.m", ""}, {"old.m", ""}}));
}

// ---------------------------------------------------------------------------
// Links as Windows shows them, which Wine cannot make: the recording of the
// calls reports a file's entry as a reparse point with the tag given.

constexpr DWORD kSymbolicLinkTag = IO_REPARSE_TAG_SYMLINK;
constexpr DWORD kJunctionTag = IO_REPARSE_TAG_MOUNT_POINT;
constexpr DWORD kDeduplicatedTag = IO_REPARSE_TAG_DEDUP;

TEST_F(WindowsCutSeam, ANameSurrogateIsALinkAndAnyOtherReparsePointTheFile) {
  folder.put("p01.m", "old");
  const LongName longName = longNameOf(folder.name("p01.m"));
  for (const DWORD tag : {kSymbolicLinkTag, kJunctionTag}) {
    RecordingFileCalls calls;
    calls.reportTag(tag);
    const NameEntry entry = windowsNameEntry(longName, calls);
    EXPECT_EQ(entry.kind, NameEntry::Kind::kLink) << tag;
    EXPECT_FALSE(entry.writable) << tag;
    EXPECT_TRUE(entry.identity.has_value()) << tag;
  }
  RecordingFileCalls calls;
  calls.reportTag(kDeduplicatedTag);
  EXPECT_EQ(windowsNameEntry(longName, calls).kind, NameEntry::Kind::kRegular);
  // The look opens the entry itself.
  const std::vector<RecordedCall> creates = calls.only({"create"});
  ASSERT_EQ(creates.size(), 1U);
  EXPECT_NE(creates[0].value & FILE_FLAG_OPEN_REPARSE_POINT, 0U);
}

// A link to a file is replaced by a file made beside it; a link to a folder
// (the entry of a folder) is refused before anything is made.
TEST_F(WindowsCutSeam, ALinkToAFileIsRenamedOverAndALinkToAFolderRefused) {
  folder.put("p01.m", "old");
  const std::string name = folder.name("p01.m");
  {
    RecordingFileCalls calls;
    calls.reportTag(kSymbolicLinkTag);
    const std::unique_ptr<TemporaryFile> file = createWindowsReplacement(name, calls);
    write(*file, "new");
    file->commit();
    EXPECT_EQ(calls.only({"renameEx", "rename"}).size(), 2U);
    EXPECT_EQ(folder.contents(), (FolderContents{{"p01.m", "new"}}));
  }
  RecordingFileCalls calls;
  calls.reportTag(kSymbolicLinkTag);
  calls.reportAttributes(FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(raisedAbout(name, [&] { createWindowsReplacement(name, calls); }),
            ownRaised(name, OwnReason::kNotRegular));
  EXPECT_EQ(folder.contents(), (FolderContents{{"p01.m", "new"}}));
}

// Where links are not followed, an open that meets a link stops there; a
// reparse point that holds the file's own data is read through its filter.
TEST_F(WindowsCutSeam, AnOpenThatStopsAtLinksRefusesALinkAndReadsOtherReparsePoints) {
  folder.put("c.bin", "contents");
  const std::string name = folder.name("c.bin");
  const SystemFailure link = linkNotFollowedFailure();
  EXPECT_EQ(link.kind(), FailureKind::kOther);
  for (const bool longNames : {false, true}) {
    const ReadOptions options{.regularOnly = true, .longNames = longNames, .followLinks = false};
    RecordingFileCalls calls;
    calls.reportTag(kSymbolicLinkTag);
    EXPECT_EQ(raisedAbout(name, [&] { openWindowsFile(name, options, calls); }),
              (Raised{link.kind(), name + ": a symbolic link or junction, not followed"}))
        << longNames;
    RecordingFileCalls other;
    other.reportTag(kDeduplicatedTag);
    const std::unique_ptr<ReadableFile> file = openWindowsFile(name, options, other);
    std::string got(8, '\0');
    EXPECT_EQ(file->read(std::as_writable_bytes(std::span(got))), 8U) << longNames;
    EXPECT_EQ(got, "contents");
    // Under the name as formed the first open is the system's own call,
    // which the recording does not see.
    const std::vector<RecordedCall> opens = other.only({"create"});
    ASSERT_EQ(opens.size(), longNames ? 2U : 1U);
    if (longNames) {
      EXPECT_NE(opens.front().value & FILE_FLAG_OPEN_REPARSE_POINT, 0U);
    }
    EXPECT_EQ(opens.back().value & FILE_FLAG_OPEN_REPARSE_POINT, 0U);
  }
}

// dolmer-pack's new container tells which file it is, before its commit and
// after it, when the target's name leads to it.
TEST_F(WindowsCutSeam, ThePacksNewFileTellsItsIdentity) {
  folder.put("c.bin", "old");
  const std::unique_ptr<TemporaryFile> file = platform.createTemporaryBeside(folder.name("c.bin"));
  write(*file, "new");
  const std::optional<FileIdentity> before = file->identity();
  ASSERT_TRUE(before.has_value());
  EXPECT_NE(before, identityAt("c.bin"));
  static_cast<void>(file->keepAttributes());
  file->commit();
  EXPECT_EQ(file->identity(), before);
  EXPECT_EQ(identityAt("c.bin"), before);
}

// ---------------------------------------------------------------------------
// A folder's entries flushed

TEST_F(WindowsCutSeam, AFolderIsFlushedOrLeftToTheFileSystemAndAMissingOneFails) {
  folder.put("p01.m", "bytes");
  EXPECT_EQ(raisedAbout("p01.m", [&] { platform.syncFolderOf(folder.name("p01.m")); }),
            std::nullopt);
  const std::string missing = folder.name("nowhere/p01.m");
  const std::optional<Raised> raised =
      raisedAbout(missing, [&] { platform.syncFolderOf(missing); });
  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(raised->kind, FailureKind::kMissing);
}

// ---------------------------------------------------------------------------
// Through a child process

fs::path childProgram() { return fs::absolute(pathOf(DOLMER_SEAM_CHILD)); }

// Lines in text mode, CR LF; the bytes as they were, a lone 0x0A, a CR LF
// and a 0x1A (the C runtime's end of text) among them.
TEST_F(WindowsCutSeam, BinaryOutputKeepsEachByteAndTheLinesKeepTheirLineEnds) {
  const std::string bytes = std::string("a\nb\r\n\x1a") + '\0' + "z\n\n";
  folder.put("input.bin", bytes);
  const testing::RunResult fromFile =
      testing::runWindowsProgram(childProgram(), folder.path(), {"echo"}, folder / "input.bin");
  EXPECT_EQ(fromFile.out,
            "size " + std::to_string(bytes.size()) + " terminal 0\r\n" + bytes + "last\r\n");
  EXPECT_EQ(fromFile.err, "50%\r");
  EXPECT_EQ(fromFile.exitStatus, 0);

  const testing::RunResult fromNothing =
      testing::runWindowsProgram(childProgram(), folder.path(), {"echo"});
  EXPECT_EQ(fromNothing.out, "size 0 terminal 0\r\nlast\r\n");
  EXPECT_EQ(fromNothing.exitStatus, 0);
}

// Standard input as a pipe, put in place for the test: sized 0, read to
// its end once its writer has gone, and still the program's after the
// close.
TEST_F(WindowsCutSeam, StandardInputFromAPipeEndsWithItsWriterAndStaysOpen) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_NE(::CreatePipe(&readEnd, &writeEnd, nullptr, 0), 0);
  const OwnedHandle reading(readEnd);
  {
    const OwnedHandle writing(writeEnd);
    const std::string bytes = std::string("one\n\r\n") + '\0';
    DWORD written = 0;
    ASSERT_NE(::WriteFile(writing.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                          nullptr),
              0);
  }
  const HANDLE programs = ::GetStdHandle(STD_INPUT_HANDLE);
  ASSERT_NE(::SetStdHandle(STD_INPUT_HANDLE, reading.get()), 0);
  std::string got;
  std::uint64_t size = 1;
  {
    const std::unique_ptr<ReadableFile> input = platform.openStandardInput();
    size = input->size();
    got = restOf(*input);
    input->close();
  }
  ::SetStdHandle(STD_INPUT_HANDLE, programs);
  EXPECT_EQ(size, 0U);
  EXPECT_EQ(got, std::string("one\n\r\n") + '\0');
  DWORD flags = 0;
  EXPECT_NE(::GetHandleInformation(reading.get(), &flags), 0);
}

// A started child that makes a new file and is then ended from outside,
// as the Task Manager or a closed console window ends a program.
class HeldReplacement {
 public:
  HeldReplacement(const fs::path& folder, const std::string& name) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (::CreatePipe(&readEnd, &writeEnd, &inheritable, 0) == 0) return;
    output_ = OwnedHandle(readEnd);
    const OwnedHandle childEnd(writeEnd);
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = childEnd.get();
    startup.hStdError = childEnd.get();
    std::wstring commandLine =
        L"\"" + childProgram().wstring() + L"\" hold \"" + pathOf(name).wstring() + L"\"";
    PROCESS_INFORMATION child{};
    if (::CreateProcessW(childProgram().c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                         nullptr, folder.c_str(), &startup, &child) == 0) {
      return;
    }
    process_ = OwnedHandle(child.hProcess);
    const OwnedHandle thread(child.hThread);
  }
  HeldReplacement(const HeldReplacement&) = delete;
  HeldReplacement& operator=(const HeldReplacement&) = delete;
  ~HeldReplacement() { end(); }

  // What the child wrote before it began to wait: "held" and its line end.
  std::string firstLine() {
    std::string line;
    char c = 0;
    DWORD got = 0;
    while (::ReadFile(output_.get(), &c, 1, &got, nullptr) != 0 && got == 1) {
      line += c;
      if (c == '\n') break;
    }
    return line;
  }

  void end() {
    if (!process_.isOpen()) return;
    ::TerminateProcess(process_.get(), 1);
    ::WaitForSingleObject(process_.get(), INFINITE);
    process_.reset();
  }

 private:
  OwnedHandle process_;
  OwnedHandle output_;
};

// The system removes a file marked for deletion once the ended process's
// handles are closed, which the Wine server does in its own time after
// the process has ended: the folder is looked at until then, for a few
// seconds at most.
FolderContents contentsOnceSettled(const ScratchFolder& folder, const FolderContents& expected) {
  FolderContents contents = folder.contents();
  for (int look = 0; look < 100 && contents != expected; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    contents = folder.contents();
  }
  return contents;
}

TEST_F(WindowsCutSeam, AProgramEndedFromOutsideLeavesNothingBehind) {
  folder.put("old.m", "old bytes");
  for (const char* leaf : {"new.m", "old.m"}) {
    HeldReplacement held(folder.path(), folder.name(leaf));
    ASSERT_EQ(held.firstLine(), "held\r\n") << leaf;
    EXPECT_EQ(names().size(), 2U) << leaf;
    EXPECT_EQ(readFile(folder / "old.m"), "old bytes");
    held.end();
    EXPECT_EQ(contentsOnceSettled(folder, {{"old.m", "old bytes"}}),
              (FolderContents{{"old.m", "old bytes"}}))
        << leaf;
  }
}

// ---------------------------------------------------------------------------
// Links at a piece name, which Wine cannot make itself: windows_wine_host
// makes them on the Linux side in a folder of its own, names that folder
// in DOLMER_HOST_LINKS, runs these tests and then looks at the folder
// from the Linux side. In it: target.bin ("target bytes"), link.m leading
// to it, dangling.m leading to gone.bin, which is not there, and dirlink.m
// leading to the folder d.

std::optional<fs::path> hostLinks() {
  std::array<wchar_t, 4096> value{};
  const DWORD length = ::GetEnvironmentVariableW(L"DOLMER_HOST_LINKS", value.data(),
                                                 static_cast<DWORD>(value.size()));
  if (length == 0 || length >= value.size()) return std::nullopt;
  return fs::path(std::wstring(value.data(), length));
}

class WindowsLinksFromTheHost : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<fs::path> made = hostLinks();
    if (!made) GTEST_SKIP() << "links are made on the Linux side (windows_wine_host)";
    folder = *made;
  }

  [[nodiscard]] std::string name(std::string_view leaf) const { return nameOf(folder / leaf); }

  fs::path folder;
  Platform& platform = systemPlatform();
};

TEST_F(WindowsLinksFromTheHost, ALinkIsReplacedAndItsTargetKeepsItsBytes) {
  const std::unique_ptr<TemporaryFile> file = platform.createReplacement(name("link.m"), {});
  write(*file, "new bytes");
  file->commit();
  EXPECT_EQ(readFile(folder / "target.bin"), "target bytes");
  EXPECT_EQ(readFile(folder / "link.m"), "new bytes");
}

// Wine shows a dangling link as no entry at all, and its exclusive create
// is refused there as Linux refuses one through a dangling link: the new
// file is refused as made meanwhile, and nothing is made where the link
// leads. Windows shows the link's own entry, which is replaced.
TEST_F(WindowsLinksFromTheHost, ADanglingLinkIsNotFollowedByTheNewFile) {
  const std::string dangling = name("dangling.m");
  const NameEntry entry = platform.lookAtName(dangling, {.entry = true}).entry.value();
  if (entry.kind == NameEntry::Kind::kLink) {
    const std::unique_ptr<TemporaryFile> file = platform.createReplacement(dangling, {});
    write(*file, "new bytes");
    file->commit();
    EXPECT_EQ(readFile(folder / "dangling.m"), "new bytes");
  } else {
    EXPECT_EQ(raisedAbout(dangling, [&] { platform.createReplacement(dangling, {}); }),
              ownRaised(dangling, OwnReason::kCreatedMeanwhile));
  }
  EXPECT_FALSE(fs::exists(folder / "gone.bin"));
}

// Wine shows a link to a folder as the folder itself; Windows as a link,
// which no file can be renamed over. Either way the piece is refused
// before anything is made, and the link and the folder stay.
TEST_F(WindowsLinksFromTheHost, ALinkToAFolderIsRefusedAndStays) {
  const std::string link = name("dirlink.m");
  const std::optional<Raised> raised = raisedAbout(link, [&] {
    const std::unique_ptr<TemporaryFile> file = platform.createReplacement(link, {});
    file->commit();
  });
  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(raised, ownRaised(link, OwnReason::kNotRegular));
  EXPECT_TRUE(fs::is_directory(folder / "dirlink.m"));
  EXPECT_TRUE(fs::is_empty(folder / "d"));
}

constexpr ReadOptions kStream{.asStream = true};

// A list given as a named pipe: its server writes the names and then goes
// (its handle closed, or the pipe disconnected after a flush, which waits
// until the reader has read every byte), and the stream ends there. The
// server waits for the open in a thread of its own; where the open never
// comes, the test connects in its place so that the thread ends.
TEST_F(WindowsCutSeam, AStreamOpenReadsANamedPipeToItsServersEnd) {
  for (const bool disconnects : {false, true}) {
    SCOPED_TRACE(disconnects ? "disconnected" : "closed");
    const std::wstring pipe = L"\\\\.\\pipe\\dolmer-list-" +
                              std::to_wstring(::GetCurrentProcessId()) +
                              (disconnects ? L"-disconnected" : L"-closed");
    OwnedHandle server(::CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_OUTBOUND,
                                          PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(server.isOpen()) << ::GetLastError();
    std::atomic<bool> connected = false;
    std::thread serving([&] {
      if (::ConnectNamedPipe(server.get(), nullptr) == 0 &&
          ::GetLastError() != ERROR_PIPE_CONNECTED) {
        return;
      }
      connected = true;
      const std::string names = "a.bin\r\nb.bin\r\n";
      DWORD written = 0;
      static_cast<void>(::WriteFile(server.get(), names.data(), static_cast<DWORD>(names.size()),
                                    &written, nullptr));
      static_cast<void>(::FlushFileBuffers(server.get()));
      if (disconnects) static_cast<void>(::DisconnectNamedPipe(server.get()));
      server = OwnedHandle();
    });
    std::string read;
    std::uint64_t size = 1;
    const std::string failure = messageAbout("pipe", [&] {
      const std::unique_ptr<ReadableFile> list = platform.openForReading(nameOf(pipe), kStream);
      size = list->size();
      read = restOf(*list);
      list->close();
    });
    if (!connected) {
      const OwnedHandle stand(::CreateFileW(pipe.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    serving.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(read, "a.bin\r\nb.bin\r\n");
    EXPECT_EQ(size, 0U);
  }
}

// The null device is a character device, a list of no names; a folder
// holds no list and is refused as such.
TEST_F(WindowsCutSeam, AStreamOpenReadsTheNullDeviceAndRefusesAFolder) {
  const std::unique_ptr<ReadableFile> nul = platform.openForReading("NUL", kStream);
  EXPECT_EQ(restOf(*nul), "");
  EXPECT_EQ(nul->size(), 0U);
  nul->close();
  fs::create_directory(folder / "list");
  const std::string name = folder.name("list");
  EXPECT_EQ(messageAbout(name, [&] { platform.openForReading(name, kStream); }),
            name + ": not a regular file, a pipe or a character device");
  folder.put("names", "x.bin\n");
  EXPECT_EQ(restOf(*platform.openForReading(folder.name("names"), kStream)), "x.bin\n");
}

}  // namespace
}  // namespace dolmer
