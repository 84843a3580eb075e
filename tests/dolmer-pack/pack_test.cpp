// dolmer-pack over the fake platform: what it writes and prints, and every
// fault it can meet, each leaving the container as it was, no temporary
// file behind, and the next container packed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "container.h"
#include "dolmer-pack/pack_options.h"
#include "dolmer-pack/pack_program.h"
#include "dolmer/extraction.h"
#include "fake_platform.h"
#include "listed_arguments.h"
#include "row_name.h"
#include "sample_container.h"

namespace dolmer {
namespace {

using testing::containerWith;
using testing::FakePlatform;
using testing::FakeStep;
using testing::FakeSystem;
using testing::kOffsetTableSize;
using testing::kSampleEntries;
using testing::kSampleSize;
using testing::OffsetTable;
using testing::PackedContainer;
using testing::pieceName;
using testing::sampleReport;

constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;

// What packing gives for pieces of the sizes the sample's table gives them.
const PackedContainer& sampleShaped() {
  static const PackedContainer container(testing::pieceSizesOf(kSampleEntries, kSampleSize));
  return container;
}

void putPieces(FakePlatform& platform, const std::string& base, const PackedContainer& container) {
  for (const auto& [name, bytes] : container.pieces(base)) platform.files[name] = bytes;
}

// dolmer-pack in this process over the fake system, with these arguments
// after its name.
int packInProcess(FakeSystem& system, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "dolmer-pack");
  return runPackProgram(testing::ListedArguments(arguments), system.platform, system.console);
}

std::size_t indexOf(const std::vector<std::string>& events, const std::string& event) {
  return static_cast<std::size_t>(std::find(events.begin(), events.end(), event) - events.begin());
}

TEST(PackTest, WritesTheTableAndThePiecesAndPrintsWhatDolmerWillPrint) {
  FakeSystem system;
  putPieces(system.platform, "sample", sampleShaped());
  system.platform.files["sample.bin"] = "an older container";

  EXPECT_EQ(packInProcess(system, {"sample.bin"}), 0);

  EXPECT_EQ(system.platform.files.at("sample.bin"), sampleShaped().bytes);
  EXPECT_EQ(system.console.out, sampleReport());
  EXPECT_TRUE(system.console.err.empty());
  EXPECT_EQ(system.platform.files.size(), 13U) << "a temporary file was left behind";
  EXPECT_EQ(system.platform.openHandles(), 0);
}

TEST(PackTest, ReadsEveryPieceBeforeTheTemporaryFileAndFlushesItBeforeTheRename) {
  FakeSystem system;
  putPieces(system.platform, "x", sampleShaped());
  ASSERT_EQ(packInProcess(system, {"x.bin"}), 0);

  const std::vector<std::string>& events = system.events;
  const std::size_t temporary = indexOf(events, "create temporary x.bin.tmp");
  const std::size_t sync = indexOf(events, "sync x.bin.tmp");
  const std::size_t rename = indexOf(events, "rename x.bin.tmp x.bin");
  ASSERT_LT(rename, events.size());
  EXPECT_LT(indexOf(events, "size x12.m"), temporary);
  EXPECT_LT(sync, rename);
  EXPECT_LT(indexOf(events, "close x12.m"), sync) << "a piece was still being read";
  // The attributes come after the last write, which would clear set-ID
  // bits, and before the flush, so that they reach the disk with the bytes.
  const std::size_t attributes = indexOf(events, "attributes x.bin.tmp");
  EXPECT_LT(indexOf(events, "close x12.m"), attributes);
  EXPECT_LT(attributes, sync);
  EXPECT_EQ(indexOf(events, "print " + sampleReport().front()), rename + 1)
      << "the report must follow the rename: it describes a container that exists";
}

TEST(PackTest, PiecesDeliveredAByteAtATimeGiveTheSameContainer) {
  FakeSystem system;
  putPieces(system.platform, "x", sampleShaped());
  system.platform.readLimitPerCall = 1;
  EXPECT_EQ(packInProcess(system, {"x.bin"}), 0);
  EXPECT_EQ(system.platform.files.at("x.bin"), sampleShaped().bytes);
}

TEST(PackTest, EmptyPiecesBeforeTheLastGiveEqualEntries) {
  FakeSystem system;
  const PackedContainer empty({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  putPieces(system.platform, "e", empty);
  ASSERT_EQ(packInProcess(system, {"e"}), 0);
  std::string table;
  for (int k = 0; k < 12; ++k) table += std::string("\0\0\0\x30", 4);
  EXPECT_EQ(system.platform.files.at("e"), table + empty.bytes.substr(kOffsetTableSize));
  EXPECT_EQ(system.console.out.front(), "cur : 00030 next : 00030 - length : 0000");
  EXPECT_EQ(system.console.out.back(), "cur : 00030 next : 00031 - length : 0001");
}

// --- Failures: one container fails, the next one is packed.

struct FailureCase {
  std::string name;
  std::function<void(FakePlatform&)> setUp;
  std::string expectedError;
};

// A case is shown by its name, in failures and in the test's listing.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

constexpr const char* kEmptyPiece12 =
    "a12.m: is empty; dolmer refuses a piece that starts at the end of the container";

std::vector<FailureCase> failureCases() {
  std::vector<FailureCase> cases;
  for (int k = 1; k <= 12; ++k) {
    cases.push_back({"missing piece " + std::to_string(k),
                     [k](FakePlatform& p) { p.files.erase(pieceName("a", k)); },
                     pieceName("a", k) + ": No such file or directory"});
  }
  const auto changedSize = [](int k, std::int64_t by) {
    return [k, by](FakePlatform& p) {
      const std::string name = pieceName("a", k);
      p.openSize[name] = p.files.at(name).size() + static_cast<std::uint64_t>(by);
    };
  };
  cases.push_back({"piece 5 shrank after it was sized", changedSize(5, 3),
                   "a05.m: changed size while being read"});
  cases.push_back({"piece 12 grew after it was sized", changedSize(12, -1),
                   "a12.m: changed size while being read"});
  cases.push_back({"piece 1 grew after it was sized", changedSize(1, -16),
                   "a01.m: changed size while being read"});
  cases.push_back({"piece 3 is a directory",
                   [](FakePlatform& p) {
                     p.files.erase("a03.m");
                     p.directories["a03.m"] = 4096;
                   },
                   "a03.m: not a regular file"});
  cases.push_back(
      {"piece 4 fails to close",
       [](FakePlatform& p) { p.failAt(FakeStep::kClose, "a04.m", FailureKind::kOther); },
       "a04.m: Input/output error"});
  cases.push_back(
      {"piece 9 may not be opened",
       [](FakePlatform& p) { p.failAt(FakeStep::kOpen, "a09.m", FailureKind::kRefused); },
       "a09.m: Permission denied"});
  cases.push_back(
      {"piece 12 is empty", [](FakePlatform& p) { p.files["a12.m"].clear(); }, kEmptyPiece12});
  cases.push_back({"every piece is empty",
                   [](FakePlatform& p) {
                     for (int k = 1; k <= 12; ++k) p.files[pieceName("a", k)].clear();
                   },
                   kEmptyPiece12});
  const std::string tooLarge =
      "the pieces come to 4 GiB or more with the offset table, and a container's size is a "
      "32-bit count";
  cases.push_back({"pieces of 4 GiB with the table",
                   [](FakePlatform& p) {
                     for (int k = 1; k <= 12; ++k) p.openSize[pieceName("a", k)] = 0;
                     p.openSize["a07.m"] = k4GiB - 48 - 1;
                     p.openSize["a12.m"] = 1;
                   },
                   tooLarge});
  cases.push_back(
      {"one piece of 4 GiB", [](FakePlatform& p) { p.openSize["a02.m"] = k4GiB; }, tooLarge});
  cases.push_back({"pieces that would wrap a 64-bit sum",
                   [](FakePlatform& p) {
                     p.openSize["a02.m"] = ~std::uint64_t{0};
                     p.openSize["a03.m"] = 2;
                   },
                   tooLarge});
  cases.push_back({"one byte less passes the size check and is read",
                   [](FakePlatform& p) {
                     for (int k = 1; k <= 12; ++k) p.openSize[pieceName("a", k)] = 0;
                     p.openSize["a07.m"] = k4GiB - 48 - 2;
                     p.openSize["a12.m"] = 1;
                   },
                   "a01.m: changed size while being read"});
  cases.push_back(
      {"temporary file refused",
       [](FakePlatform& p) { p.failAt(FakeStep::kTemporary, "a.bin", FailureKind::kRefused); },
       "creating the new container: Permission denied"});
  cases.push_back({"flush to storage fails",
                   [](FakePlatform& p) { p.failAt(FakeStep::kSync, "a.bin", FailureKind::kOther); },
                   "flushing the new container: Input/output error"});
  cases.push_back(
      {"rename refused",
       [](FakePlatform& p) { p.failAt(FakeStep::kCommit, "a.bin", FailureKind::kRefused); },
       "replacing the container: Permission denied"});
  cases.push_back({"links in a circle", [](FakePlatform& p) { p.links["a.bin"] = "a.bin"; },
                   "Too many levels of symbolic links"});
  cases.push_back({"piece 6 is a FIFO", [](FakePlatform& p) { p.others.insert("a06.m"); },
                   "a06.m: not a regular file"});
  cases.push_back({"the container is a FIFO",
                   [](FakePlatform& p) {
                     p.files.erase("a.bin");
                     p.others.insert("a.bin");
                   },
                   "not a regular file"});
  cases.push_back({"the container links to a device",
                   [](FakePlatform& p) {
                     p.files.erase("a.bin");
                     p.links["a.bin"] = "dev/null";
                     p.others.insert("dev/null");
                   },
                   "not a regular file"});
  cases.push_back({"the container is a folder",
                   [](FakePlatform& p) {
                     p.files.erase("a.bin");
                     p.directories["a.bin"] = 4096;
                   },
                   "not a regular file"});
  cases.push_back({"root and a piece that is another user's link",
                   [](FakePlatform& p) { p.foreignLinks["a05.m"] = 65534; },
                   "a05.m: a link owned by another user (65534) is not followed"});
  cases.push_back({"root and a container that is another user's link",
                   [](FakePlatform& p) { p.foreignLinks["a.bin"] = 1234; },
                   "a link owned by another user (1234) is not followed"});

  cases.push_back({"pieces 4 and 7 are hard links of one file",
                   [](FakePlatform& p) { p.hardLinks["a07.m"] = "a04.m"; },
                   "a07.m is the same file as a04.m"});
  cases.push_back({"piece 7 is a link to piece 4",
                   [](FakePlatform& p) { p.links["a07.m"] = "a04.m"; },
                   "a07.m is the same file as a04.m"});
  cases.push_back({"the container is a link to piece 5",
                   [](FakePlatform& p) { p.links["a.bin"] = "a05.m"; },
                   "a05.m is the container itself"});
  cases.push_back({"piece 12 is a hard link of the container",
                   [](FakePlatform& p) { p.hardLinks["a12.m"] = "a.bin"; },
                   "a12.m is the container itself"});
  cases.push_back({"the container was replaced meanwhile",
                   [](FakePlatform& p) {
                     p.failAt(FakeStep::kCommit, "a.bin",
                              {FailureKind::kInUse, "it was replaced while being packed"});
                   },
                   "replacing the container: it was replaced while being packed"});
  cases.push_back(
      {"an access control list cannot be kept",
       [](FakePlatform& p) {
         p.failAt(FakeStep::kAttributes, "a.bin",
                  {FailureKind::kOther, testing::kUnsupportedText, "system.posix_acl_access"});
       },
       "keeping the container's attributes: system.posix_acl_access: Operation not "
       "supported"});
  cases.push_back({"a mode not kept, through a link",
                   [](FakePlatform& p) {
                     p.files["store.bin"] = p.files.at("a.bin");
                     p.files.erase("a.bin");
                     p.links["a.bin"] = "store.bin";
                     p.failAt(FakeStep::kAttributes, "store.bin", FailureKind::kRefused);
                   },
                   "keeping the container's attributes: store.bin: Permission denied"});
  cases.push_back({"piece 6 cannot be read while it is copied",
                   [](FakePlatform& p) { p.failAt(FakeStep::kRead, "a06.m", FailureKind::kOther); },
                   "a06.m: Input/output error"});
  cases.push_back(
      {"the new container cannot be written",
       [](FakePlatform& p) {
         p.failAt(FakeStep::kWrite, "a.bin", {FailureKind::kOther, "Disk quota exceeded"});
       },
       "writing the new container: Disk quota exceeded"});
  cases.push_back({"the container names a stream",
                   [](FakePlatform& p) { p.partsOfFiles.insert("a.bin"); },
                   "a stream cannot be replaced"});
  cases.push_back({"the pieces are on another machine",
                   [](FakePlatform& p) { p.onAnotherMachine.insert("a01.m"); },
                   "the pieces would be a01.m ... a12.m, on another machine"});
  cases.push_back({"the place of the name cannot be told",
                   [](FakePlatform& p) {
                     p.failAt(FakeStep::kPlace, "a.bin", {FailureKind::kBadName, "Bad name"});
                   },
                   "Bad name"});
  cases.push_back(
      {"the place of a piece name cannot be told",
       [](FakePlatform& p) { p.failAt(FakeStep::kPlace, "a01.m", FailureKind::kBadName); },
       "File name too long"});
  cases.push_back({"a stream whose pieces are on another machine",
                   [](FakePlatform& p) {
                     p.partsOfFiles.insert("a.bin");
                     p.onAnotherMachine.insert("a01.m");
                   },
                   "a stream cannot be replaced"});
  return cases;
}

class PackFailureTest : public ::testing::TestWithParam<FailureCase> {};

// The container stays as it was, no temporary file is left, and the next
// container is packed.
TEST_P(PackFailureTest, KeepsTheContainer) {
  FakeSystem system;
  putPieces(system.platform, "a", sampleShaped());
  const PackedContainer b({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  putPieces(system.platform, "b", b);
  system.platform.files["a.bin"] = "the container as it was";
  GetParam().setUp(system.platform);
  // a.bin stays as it was, and only b.bin is packed.
  std::map<std::string, std::string> expectedFiles = system.platform.files;
  expectedFiles["b.bin"] = b.bytes;

  EXPECT_EQ(packInProcess(system, {"a.bin", "b.bin"}), 1);

  EXPECT_EQ(system.console.err,
            std::vector<std::string>{"dolmer-pack: a.bin: " + GetParam().expectedError});
  EXPECT_EQ(system.platform.files, expectedFiles);
  EXPECT_FALSE(system.platform.files.contains("a.bin.tmp"));
  EXPECT_FALSE(system.platform.files.contains("dev/null.tmp"));
  EXPECT_EQ(system.console.out.size(), 12U) << "only b.bin's lines";
  EXPECT_EQ(system.platform.openHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, PackFailureTest, ::testing::ValuesIn(failureCases()),
                         testing::rowName);

// Each piece whose file another name already stands for is named, after
// the first piece of that file, and so is each that is the container; a
// dry run finds the same, since the pack would fail.
TEST(PackTest, EveryPieceThatSharesAFileIsNamedAndNothingIsWritten) {
  for (const bool dryRun : {false, true}) {
    FakeSystem system;
    putPieces(system.platform, "x", sampleShaped());
    system.platform.files["store.bin"] = "the container as it was";
    system.platform.links["x.bin"] = "store.bin";
    system.platform.hardLinks["x03.m"] = "x02.m";
    system.platform.links["x09.m"] = "x02.m";
    system.platform.hardLinks["x11.m"] = "x05.m";
    system.platform.hardLinks["x06.m"] = "store.bin";
    system.platform.links["x12.m"] = "x.bin";
    const std::map<std::string, std::string> before = system.platform.files;
    std::vector<std::string> arguments = {"x.bin"};
    if (dryRun) arguments.insert(arguments.begin(), "--dry-run");

    EXPECT_EQ(packInProcess(system, arguments), 1);

    EXPECT_EQ(system.console.err, (std::vector<std::string>{
                                      "dolmer-pack: x.bin: x03.m is the same file as x02.m",
                                      "dolmer-pack: x.bin: x06.m is the container itself",
                                      "dolmer-pack: x.bin: x09.m is the same file as x02.m",
                                      "dolmer-pack: x.bin: x11.m is the same file as x05.m",
                                      "dolmer-pack: x.bin: x12.m is the container itself",
                                  }))
        << (dryRun ? "dry run" : "pack");
    EXPECT_TRUE(system.console.out.empty());
    EXPECT_EQ(system.platform.files, before);
    EXPECT_EQ(indexOf(system.events, "read x01.m"), system.events.size()) << "a piece was read";
    EXPECT_EQ(system.platform.openHandles(), 0);
  }
}

// The lock is taken on the file the container leads to before any piece
// is opened, and given back only once the new container is in place, so
// that a pack waiting for it reads the pieces as this one left them.
TEST(PackTest, TheContainerIsLockedFromBeforeThePiecesAreOpenedUntilItIsReplaced) {
  FakeSystem system;
  putPieces(system.platform, "x", sampleShaped());
  system.platform.files["store.bin"] = "an older container";
  system.platform.links["x.bin"] = "store.bin";

  ASSERT_EQ(packInProcess(system, {"x.bin"}), 0);

  const std::vector<std::string>& events = system.events;
  const std::size_t lock = indexOf(events, "lock store.bin");
  const std::size_t unlock = indexOf(events, "unlock store.bin");
  ASSERT_LT(unlock, events.size());
  EXPECT_LT(lock, indexOf(events, "open x01.m"));
  EXPECT_LT(indexOf(events, "rename store.bin.tmp store.bin"), unlock);
  EXPECT_EQ(std::count(events.begin(), events.end(), "lock store.bin"), 1);
  EXPECT_EQ(system.platform.files.at("store.bin"), sampleShaped().bytes);
}

TEST(PackTest, AFailedPackGivesTheLockBackBeforeTheNextContainerAndADryRunTakesNone) {
  FakeSystem system;
  putPieces(system.platform, "a", sampleShaped());
  putPieces(system.platform, "b", sampleShaped());
  system.platform.files["a.bin"] = "a as it was";
  system.platform.files["b.bin"] = "b as it was";
  system.platform.failAt(FakeStep::kSync, "a.bin", FailureKind::kOther);

  EXPECT_EQ(packInProcess(system, {"-q", "a.bin", "b.bin"}), 1);
  EXPECT_LT(indexOf(system.events, "unlock a.bin"), indexOf(system.events, "lock b.bin"));
  EXPECT_LT(indexOf(system.events, "unlock b.bin"), system.events.size());

  FakeSystem dry;
  putPieces(dry.platform, "a", sampleShaped());
  dry.platform.files["a.bin"] = "a as it was";
  EXPECT_EQ(packInProcess(dry, {"--dry-run", "a.bin"}), 0);
  EXPECT_EQ(std::count_if(dry.events.begin(), dry.events.end(),
                          [](const std::string& event) { return event.starts_with("lock"); }),
            0);
}

// What the name of a container tells alone is told before anything is
// looked at or opened: no name of a container whose pieces the system would
// look for on another machine goes to the network, and a part of a file is
// refused before its file is looked at.
TEST(PackTest, APlaceThatCannotBePackedIsRefusedBeforeAnythingIsLookedAt) {
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "a stream" : "pieces on another machine");
    FakeSystem system;
    putPieces(system.platform, "x", sampleShaped());
    system.platform.files["x.bin"] = "x as it was";
    if (stream) {
      system.platform.partsOfFiles.insert("x.bin");
    } else {
      system.platform.onAnotherMachine.insert("x01.m");
    }

    EXPECT_EQ(packInProcess(system, {"--dry-run", "x.bin"}), 1);

    EXPECT_EQ(system.console.err.size(), 1U);
    for (const std::string& event : system.events) {
      EXPECT_EQ(event.rfind("error ", 0), 0U) << "only the line, nothing looked at: " << event;
    }
  }
}

// A container that cannot be locked is packed as before, with a warning
// that another pack is not kept out; the status stays 0.
TEST(PackTest, AContainerThatCannotBeLockedIsPackedWithAWarning) {
  FakeSystem system;
  putPieces(system.platform, "x", sampleShaped());
  system.platform.files["x.bin"] = "x as it was";
  system.platform.failAt(FakeStep::kLock, "x.bin", FailureKind::kRefused);

  EXPECT_EQ(packInProcess(system, {"-q", "x.bin"}), 0);

  EXPECT_EQ(system.console.err,
            std::vector<std::string>{
                "dolmer-pack: x.bin: warning: cannot lock the container (Permission denied); "
                "packing without the lock, so another dolmer-pack may pack it at the same time"});
  EXPECT_EQ(system.platform.files.at("x.bin"), sampleShaped().bytes);
}

// Disk space runs out at every byte of a.bin in turn; its removal gives the
// space back, enough for the small b.bin.
TEST(PackTest, AFullDiskAtAnyByteLeavesTheContainerAndNoTemporaryFile) {
  const std::size_t aSize = sampleShaped().bytes.size();
  const PackedContainer b({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  for (std::size_t space = 0; space < aSize; ++space) {
    SCOPED_TRACE("disk space " + std::to_string(space));
    FakeSystem system;
    putPieces(system.platform, "a", sampleShaped());
    putPieces(system.platform, "b", b);
    system.platform.files["a.bin"] = "as it was";
    system.platform.diskSpace = space;

    EXPECT_EQ(packInProcess(system, {"a.bin", "b.bin"}), 1);

    EXPECT_EQ(system.platform.files.at("a.bin"), "as it was");
    EXPECT_FALSE(system.platform.files.contains("a.bin.tmp"));
    ASSERT_FALSE(system.console.err.empty());
    EXPECT_EQ(system.console.err.front(),
              "dolmer-pack: a.bin: writing the new container: No space left on device");
    EXPECT_EQ(system.platform.files.contains("b.bin"), space >= 49);
    EXPECT_EQ(system.platform.openHandles(), 0);
  }
}

TEST(PackTest, AnEmptyNameFailsAsAContainerAndTheNextIsPacked) {
  FakeSystem system;
  putPieces(system.platform, "b", sampleShaped());
  EXPECT_EQ(packInProcess(system, {"", "b.bin"}), 1);
  EXPECT_EQ(system.console.err,
            std::vector<std::string>{"dolmer-pack: : an empty name names no file"});
  EXPECT_EQ(system.console.out, sampleReport());
}

TEST(PackTest, ALinkIsFollowedAndTheFileItLeadsToIsReplaced) {
  FakeSystem system;
  putPieces(system.platform, "x", sampleShaped());
  system.platform.links["x.bin"] = "store/x.bin";
  system.platform.links["store/x.bin"] = "store/real.bin";
  system.platform.files["store/real.bin"] = "old";

  EXPECT_EQ(packInProcess(system, {"x.bin"}), 0);

  EXPECT_EQ(system.platform.files.at("store/real.bin"), sampleShaped().bytes);
  EXPECT_FALSE(system.platform.files.contains("x.bin"));
  EXPECT_EQ(system.platform.links.at("x.bin"), "store/x.bin");
  EXPECT_LT(indexOf(system.events, "create temporary store/real.bin.tmp"), system.events.size())
      << "the temporary file must lie beside the file it replaces";
}

TEST(PackTest, DryRunPrintsTheReportAndWritesNothing) {
  for (const char* option : {"-n", "--dry-run"}) {
    SCOPED_TRACE(option);
    FakeSystem system;
    putPieces(system.platform, "x", sampleShaped());
    system.platform.files["x.bin"] = "as it was";
    const auto before = system.platform.files;

    EXPECT_EQ(packInProcess(system, {option, "x.bin"}), 0);

    EXPECT_EQ(system.console.out, sampleReport());
    EXPECT_EQ(system.platform.files, before);
    EXPECT_EQ(system.platform.writeCalls(), 0U);
    EXPECT_EQ(indexOf(system.events, "create temporary x.bin.tmp"), system.events.size());
    EXPECT_EQ(system.platform.openHandles(), 0);
  }
}

TEST(PackTest, DryRunStillReadsEveryByteAndFindsAPieceThatChanged) {
  FakeSystem system;
  putPieces(system.platform, "x", sampleShaped());
  system.platform.openSize["x09.m"] = 0x21;
  EXPECT_EQ(packInProcess(system, {"--dry-run", "x.bin"}), 1);
  EXPECT_EQ(system.console.err,
            std::vector<std::string>{"dolmer-pack: x.bin: x09.m: changed size while being read"});
  EXPECT_TRUE(system.console.out.empty());
}

TEST(PackTest, QuietPrintsNothingOnSuccessButStillReportsFailures) {
  FakeSystem system;
  putPieces(system.platform, "x", sampleShaped());
  EXPECT_EQ(packInProcess(system, {"-q", "x.bin", "--quiet", "missing.bin"}), 1);
  EXPECT_TRUE(system.console.out.empty());
  EXPECT_TRUE(system.platform.files.contains("x.bin"));
  EXPECT_EQ(system.console.err,
            std::vector<std::string>{"dolmer-pack: missing.bin: no piece files (missing01.m "
                                     "... missing12.m): No such file or directory"});
}

// --- Lines a user can act on: every fault found, names quoted, warnings.

TEST(PackTest, EveryPieceAtFaultIsNamedOnALineOfItsOwnBeforeTheContainerIsGivenUp) {
  FakeSystem system;
  putPieces(system.platform, "x", sampleShaped());
  system.platform.files.erase("x03.m");
  system.platform.others.insert("x07.m");
  system.platform.files.erase("x11.m");

  EXPECT_EQ(packInProcess(system, {"x.bin"}), 1);

  EXPECT_EQ(system.console.err, (std::vector<std::string>{
                                    "dolmer-pack: x.bin: x03.m: No such file or directory",
                                    "dolmer-pack: x.bin: x07.m: not a regular file",
                                    "dolmer-pack: x.bin: x11.m: No such file or directory",
                                }));
  EXPECT_FALSE(system.platform.files.contains("x.bin"));
  EXPECT_EQ(indexOf(system.events, "create temporary x.bin.tmp"), system.events.size());
  EXPECT_EQ(system.platform.openHandles(), 0);
}

TEST(PackTest, NoPieceAtAllIsSaidOnce) {
  FakeSystem system;
  EXPECT_EQ(packInProcess(system, {"sub/x.bin"}), 1);
  EXPECT_EQ(system.console.err,
            std::vector<std::string>{"dolmer-pack: sub/x.bin: no piece files (sub/x01.m ... "
                                     "sub/x12.m): No such file or directory"});
}

// A FIFO without a writer would hold the program for ever: it is refused
// from its open, with --dry-run too, and nothing of it is read.
TEST(PackTest, APieceThatIsNoRegularFileIsRefusedBeforeAnythingIsRead) {
  for (const char* mode : {"--quiet", "--dry-run"}) {
    SCOPED_TRACE(mode);
    FakeSystem system;
    putPieces(system.platform, "x", sampleShaped());
    system.platform.others.insert("x05.m");
    EXPECT_EQ(packInProcess(system, {mode, "x.bin"}), 1);
    EXPECT_EQ(system.console.err,
              std::vector<std::string>{"dolmer-pack: x.bin: x05.m: not a regular file"});
    EXPECT_EQ(indexOf(system.events, "read x01.m"), system.events.size());
  }
}

TEST(PackTest, AttributesLeftOutAreWarnedOfAndTheContainerIsPacked) {
  FakeSystem system;
  putPieces(system.platform, "x", sampleShaped());
  system.platform.files["x.bin"] = "old";
  system.platform.attributeWarnings["x.bin"] = {
      "extended attribute security.capability not kept: a container needs no file capabilities",
      "extended attribute user.origin not kept: Operation not supported"};

  EXPECT_EQ(packInProcess(system, {"-q", "x.bin"}), 0);

  EXPECT_EQ(system.platform.files.at("x.bin"), sampleShaped().bytes);
  EXPECT_EQ(system.console.err,
            (std::vector<std::string>{
                "dolmer-pack: x.bin: warning: extended attribute security.capability not kept: a "
                "container needs no file capabilities",
                "dolmer-pack: x.bin: warning: extended attribute user.origin not kept: Operation "
                "not supported"}));
}

// A temporary file that stays behind is named: it may be a gigabyte.
TEST(PackTest, ATemporaryFileThatCannotBeRemovedIsReportedOnTheNextLine) {
  FakeSystem system;
  putPieces(system.platform, "x", sampleShaped());
  system.platform.files["x.bin"] = "as it was";
  system.platform.failAt(FakeStep::kCommit, "x.bin", FailureKind::kRefused);
  system.platform.failAt(FakeStep::kRemoval, "x.bin", FailureKind::kRefused);

  EXPECT_EQ(packInProcess(system, {"x.bin"}), 1);

  EXPECT_EQ(system.console.err,
            (std::vector<std::string>{
                "dolmer-pack: x.bin: replacing the container: Permission denied",
                "dolmer-pack: x.bin: removing the temporary file x.bin.tmp: Permission denied"}));
  EXPECT_EQ(system.platform.files.at("x.bin"), "as it was");
  EXPECT_EQ(system.platform.openHandles(), 0);
}

// One fault stays one line: a name with a line feed in it is written as a
// shell reads it back.
TEST(PackTest, NamesWithControlCharactersAreQuoted) {
  FakeSystem system;
  const std::string container = "a\nb.bin";
  EXPECT_EQ(packInProcess(system, {container}), 1);
  EXPECT_EQ(
      system.console.err,
      std::vector<std::string>{"dolmer-pack: 'a'$'\\n''b.bin': no piece files ('a'$'\\n''b01.m' "
                               "... 'a'$'\\n''b12.m'): No such file or directory"});
}

struct FolderWarningCase {
  const char* container;
  const char* baseName;
  const char* warning;  // empty: none
};

TEST(PackTest, PiecesOutsideTheContainersFolderAreWarnedOfAndStillPacked) {
  const std::vector<FolderWarningCase> cases = {
      {"data.2024/x.bin", "data",
       "dolmer-pack: data.2024/x.bin: warning: its pieces are data01.m ... data12.m (the base "
       "name ends at the first '.', here in a folder name)"},
      {"./x.bin", "",
       "dolmer-pack: ./x.bin: warning: its pieces are 01.m ... 12.m (the base name ends at the "
       "first '.', here in a folder name)"},
      {"dir/x.bin", "dir/x", ""},
      {"x.bin", "x", ""},
  };
  for (const FolderWarningCase& c : cases) {
    SCOPED_TRACE(c.container);
    FakeSystem system;
    putPieces(system.platform, c.baseName, sampleShaped());
    EXPECT_EQ(packInProcess(system, {"-q", c.container}), 0);
    const std::vector<std::string> expected = std::string_view(c.warning).empty()
                                                  ? std::vector<std::string>{}
                                                  : std::vector<std::string>{c.warning};
    EXPECT_EQ(system.console.err, expected);
    EXPECT_EQ(system.platform.files.at(c.container), sampleShaped().bytes);
  }
}

// -C DIR and --beside: the pieces are taken from the place chosen, named
// from the container's file name, never from where dolmer's naming puts
// them, which holds other pieces here; the container is replaced where it
// is, and the lock is its own.
struct PlacedPackCase {
  const char* name;
  std::vector<std::string> options;
  std::string container;
  std::string placedBase;
};

TEST(PackTest, TakesThePiecesFromTheFolderGivenOrTheContainersOwn) {
  const std::vector<PlacedPackCase> cases = {
      {"-C out", {"-C", "out"}, "a/x.bin", "out/x"},
      {"--directory=out/", {"--directory=out/"}, "a/x.bin", "out/x"},
      {"-C with a dotted folder", {"-Cv1.d"}, "../x.bin", "v1.d/x"},
      {"--beside a dotted folder", {"--beside"}, "data.2024/x.tar.gz", "data.2024/x"},
      {"-B in ./a", {"-B"}, "./a/x.bin", "./a/x"},
      {"-B with no folder", {"-B"}, "x.bin", "x"},
  };
  // Other pieces, of other sizes, where dolmer's naming would look.
  const PackedContainer decoy({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120});
  for (const PlacedPackCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    putPieces(system.platform, c.placedBase, sampleShaped());
    const std::string dolmersBase = c.container.substr(0, c.container.find('.'));
    if (dolmersBase != c.placedBase) putPieces(system.platform, dolmersBase, decoy);
    system.platform.files[c.container] = "an older container";
    const std::map<std::string, std::string> before = system.platform.files;
    std::vector<std::string> arguments = c.options;
    arguments.push_back(c.container);

    EXPECT_EQ(packInProcess(system, arguments), 0);

    EXPECT_EQ(system.console.err, std::vector<std::string>{})
        << "no warning of dolmer's naming applies";
    EXPECT_EQ(system.console.out, sampleReport());
    std::map<std::string, std::string> after = before;
    after[c.container] = sampleShaped().bytes;
    EXPECT_EQ(system.platform.files, after);
    EXPECT_LT(indexOf(system.events, "lock " + c.container), system.events.size());
    EXPECT_LT(indexOf(system.events, "create temporary " + c.container + ".tmp"),
              system.events.size());
    EXPECT_EQ(system.platform.openHandles(), 0);
  }
}

// The container's folder is that of the name as given: a link's pieces
// are beside the link, and the file it leads to is replaced.
TEST(PackTest, BesideALinkIsBesideTheLinkNotItsTarget) {
  FakeSystem system;
  putPieces(system.platform, "a/x", sampleShaped());
  putPieces(system.platform, "b/store",
            PackedContainer({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}));
  system.platform.files["b/store.bin"] = "an older container";
  system.platform.links["a/x.bin"] = "b/store.bin";
  EXPECT_EQ(packInProcess(system, {"-q", "--beside", "a/x.bin"}), 0);
  EXPECT_EQ(system.platform.files.at("b/store.bin"), sampleShaped().bytes);
  EXPECT_EQ(system.platform.links.at("a/x.bin"), "b/store.bin");
  EXPECT_LT(indexOf(system.events, "open a/x01.m"), system.events.size());
  EXPECT_EQ(indexOf(system.events, "open b/store01.m"), system.events.size());
}

TEST(PackTest, ADryRunReadsThePiecesWhereTheyArePlacedAndWritesNothing) {
  FakeSystem system;
  putPieces(system.platform, "out/x", sampleShaped());
  system.platform.files["x.bin"] = "as it was";
  const std::map<std::string, std::string> before = system.platform.files;
  EXPECT_EQ(packInProcess(system, {"-n", "-C", "out", "x.bin"}), 0);
  EXPECT_EQ(system.console.out, sampleReport());
  EXPECT_EQ(system.platform.files, before);
  EXPECT_LT(indexOf(system.events, "read out/x12.m"), system.events.size());
}

// The faults are those of the pieces' place: missing pieces, a piece that
// is the container, and the names they are told by.
TEST(PackTest, PlacedPiecesAreJudgedByTheSameRules) {
  FakeSystem system;
  EXPECT_EQ(packInProcess(system, {"-C", "out", "a/x.bin"}), 1);
  ASSERT_EQ(system.console.err.size(), 1U);
  EXPECT_EQ(system.console.err.front().rfind(
                "dolmer-pack: a/x.bin: no piece files (out/x01.m ... out/x12.m): ", 0),
            0U)
      << system.console.err.front();

  FakeSystem itself;
  putPieces(itself.platform, "a/x", sampleShaped());
  itself.platform.files["a/x.bin"] = "as it was";
  itself.platform.hardLinks["a/x04.m"] = "a/x.bin";
  const std::map<std::string, std::string> before = itself.platform.files;
  EXPECT_EQ(packInProcess(itself, {"--beside", "a/x.bin"}), 1);
  EXPECT_EQ(itself.console.err,
            std::vector<std::string>{"dolmer-pack: a/x.bin: a/x04.m is the container itself"});
  EXPECT_EQ(itself.platform.files, before);
}

// The report may be all a run produces: output that did not reach its file
// is a failure, and what was packed stays packed.
TEST(PackTest, OutputThatCannotBeWrittenFailsTheRun) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"x.bin"}, std::vector<std::string>{"--dry-run", "x.bin"},
        std::vector<std::string>{"--help"}, std::vector<std::string>{"--version"}}) {
    SCOPED_TRACE(arguments.front());
    FakeSystem system;
    putPieces(system.platform, "x", sampleShaped());
    system.console.outputError = "Broken pipe";
    EXPECT_EQ(packInProcess(system, arguments), 1);
    EXPECT_EQ(system.console.err,
              std::vector<std::string>{"dolmer-pack: write error: Broken pipe"});
    EXPECT_TRUE(system.console.outputClosed);
    if (arguments.front() == "x.bin") {
      EXPECT_EQ(system.platform.files.at("x.bin"), sampleShaped().bytes);
    }
  }
}

TEST(PackTest, AWrongCommandLinePacksNothingAndPointsToHelp) {
  FakeSystem system;
  putPieces(system.platform, "x", sampleShaped());
  EXPECT_EQ(packInProcess(system, {"x.bin", "-x"}), 2);
  EXPECT_EQ(system.console.err,
            (std::vector<std::string>{"dolmer-pack: invalid option -- 'x'", packUsageLine(),
                                      "Try 'dolmer-pack --help' for more information."}));
  EXPECT_TRUE(system.console.out.empty());
  EXPECT_FALSE(system.platform.files.contains("x.bin"));
}

TEST(PackTest, HelpAndVersionGoToStandardOutputAndPackNothing) {
  FakeSystem help;
  putPieces(help.platform, "x", sampleShaped());
  EXPECT_EQ(packInProcess(help, {"x.bin", "--help", "--bogus"}), 0);
  EXPECT_EQ(help.console.out, packHelpLines());
  EXPECT_TRUE(help.console.err.empty());
  EXPECT_FALSE(help.platform.files.contains("x.bin"));

  FakeSystem version;
  EXPECT_EQ(packInProcess(version, {"--version"}), 0);
  EXPECT_EQ(version.console.out, std::vector<std::string>{packVersionLine()});
}

// --- The round trip through dolmer itself, over the fake.

std::map<std::string, std::string> piecesIn(const FakePlatform& platform, const std::string& base) {
  std::map<std::string, std::string> pieces;
  for (int k = 1; k <= 12; ++k) pieces[pieceName(base, k)] = platform.files.at(pieceName(base, k));
  return pieces;
}

OffsetTable withFirstEntry(OffsetTable entries, std::uint32_t first) {
  entries.front() = first;
  return entries;
}

struct RoundTripCase {
  const char* name;
  OffsetTable entries;
  std::size_t size;
  bool canonical;
};

TEST(PackTest, ExtractingAndPackingGivesTheContainerOrItsPiecesBack) {
  const std::vector<RoundTripCase> cases = {
      {"sample", kSampleEntries, kSampleSize, true},
      {"all 48", testing::evenlySpaced(48, 0), 49, true},
      {"empty inner pieces", {48, 48, 60, 60, 60, 70, 80, 80, 90, 100, 100, 100}, 101, true},
      {"piece 1 over the table", withFirstEntry(kSampleEntries, 0), kSampleSize, false},
      {"gap after the table",
       {0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0, 0x100},
       0x110,
       false},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    const std::string original = containerWith(c.entries, c.size);
    system.platform.files["c.bin"] = original;
    const std::vector<std::string> dolmerOnC = {"dolmer", "c.bin"};
    ASSERT_EQ(runProgram(testing::ListedArguments(dolmerOnC), system.platform, system.console), 0);
    ASSERT_EQ(system.console.out.size(), 12U);
    const auto extracted = piecesIn(system.platform, "c");
    const std::vector<std::string> firstReport = system.console.out;
    system.console.out.clear();

    ASSERT_EQ(packInProcess(system, {"c.bin"}), 0);
    const std::vector<std::string> packReport = system.console.out;
    if (c.canonical) {
      EXPECT_EQ(system.platform.files.at("c.bin"), original);
      EXPECT_EQ(packReport, firstReport);
    }
    system.console.out.clear();
    ASSERT_EQ(runProgram(testing::ListedArguments(dolmerOnC), system.platform, system.console), 0);
    EXPECT_EQ(system.console.out, packReport);
    EXPECT_EQ(piecesIn(system.platform, "c"), extracted);
  }
}

}  // namespace
}  // namespace dolmer
