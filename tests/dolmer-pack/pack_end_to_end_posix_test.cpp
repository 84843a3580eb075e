// The built dolmer-pack in scratch folders, in what only POSIX systems have:
// links followed, permission bits, set-ID bits, owner and group kept and,
// on Linux, access control lists and extended attributes; names as long as
// the file system takes; FIFOs, sockets and devices refused.
// What every system shares is in pack_end_to_end_test.cpp.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "binary_runner_posix.h"
#include "capabilities.h"
#include "container.h"
#ifdef __linux__
#include "replaced_file_posix.h"
#endif
#include "row_name.h"
#include "sample_container.h"
#include "sample_file.h"
#include "scratch_folder.h"
#include "unique_fd.h"

namespace dolmer::testing {
namespace {

fs::perms permissionsOf(const fs::path& path) { return fs::status(path).permissions(); }

TEST(PackEndToEnd, ALinkIsFollowedTheFileItLeadsToIsReplacedAndTheLinkStays) {
  const ScratchFolder folder;
  fs::create_directory(folder.path() / "store");
  folder.put("store/real.bin", "old");
  fs::create_symlink("store/real.bin", folder.path() / "relative.bin");
  fs::create_symlink(folder.path() / "relative.bin", folder.path() / "absolute.bin");
  fs::create_symlink("store/new.bin", folder.path() / "dangling.bin");
  putSamplePieces(folder, "relative");
  putSamplePieces(folder, "absolute");
  putSamplePieces(folder, "dangling");

  expectCleanRun(
      runPackBinary(folder.path(), {"-q", "relative.bin", "absolute.bin", "dangling.bin"}), "");

  EXPECT_EQ(readFile(folder.path() / "store/real.bin"), sampleBytes());
  EXPECT_EQ(readFile(folder.path() / "store/new.bin"), sampleBytes());
  EXPECT_EQ(fs::read_symlink(folder.path() / "relative.bin"), "store/real.bin");
  EXPECT_EQ(fs::read_symlink(folder.path() / "absolute.bin"), folder.path() / "relative.bin");
  EXPECT_EQ(fs::read_symlink(folder.path() / "dangling.bin"), "store/new.bin");
  EXPECT_EQ(contentsOf(folder.path() / "store"),
            (FolderContents{{"real.bin", sampleBytes()}, {"new.bin", sampleBytes()}}));
}

TEST(PackEndToEnd, AnExistingContainerKeepsItsPermissionBitsANewOneGetsTheDefault) {
  const ScratchFolder folder;
  const std::vector<std::pair<std::string, fs::perms>> kept = {{"a.bin", fs::perms(0640)},
                                                               {"b.bin", fs::perms(0755)},
                                                               {"c.bin", fs::perms(0444)},
                                                               {"d.bin", fs::perms(0600)}};
  std::vector<std::string> arguments = {"-q", "new.bin"};
  putSamplePieces(folder, "new");
  for (const auto& [name, mode] : kept) {
    folder.put(name, "old");
    fs::permissions(folder.path() / name, mode);
    putSamplePieces(folder, name.substr(0, 1));
    arguments.push_back(name);
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);

  expectCleanRun(runPackBinary(folder.path(), arguments), "");

  for (const auto& [name, mode] : kept) {
    EXPECT_EQ(permissionsOf(folder.path() / name), mode) << name;
    EXPECT_EQ(readFile(folder.path() / name), sampleBytes()) << name;
  }
  EXPECT_EQ(permissionsOf(folder.path() / "new.bin"), fs::perms(0666 & ~mask));
}

struct Ownership {
  uid_t owner;
  gid_t group;
  mode_t mode;
  bool operator==(const Ownership&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Ownership& ownership) {
  return out << ownership.owner << ":" << ownership.group << " " << std::oct << ownership.mode
             << std::dec;
}

Ownership ownershipOf(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {};
  return {status.st_uid, status.st_gid, status.st_mode & 07777};
}

void putOwnedContainer(const ScratchFolder& folder, const std::string& name,
                       const Ownership& ownership) {
  folder.put(name, "old");
  const fs::path path = folder / name;
  ASSERT_EQ(::chown(path.c_str(), ownership.owner, ownership.group), 0);
  ASSERT_EQ(::chmod(path.c_str(), ownership.mode), 0);
}

constexpr uid_t kRoot = 0;
constexpr uid_t kNobody = 65534;

// What putOwnedContainer needs beyond root: to give a container away and
// set the mode of another user's; to keep set-group-ID where the group is
// one that root is not in.
constexpr std::initializer_list<Capability> kGivenAway = {Capability::kChown, Capability::kFowner};
constexpr std::initializer_list<Capability> kGivenAwayWithSetId = {
    Capability::kChown, Capability::kFowner, Capability::kFsetid};

// A change of owner clears the set-ID bits, so they show whether the mode
// was set after the owner.
TEST(PackEndToEnd, RootKeepsTheContainersOwnerGroupAndSetIdBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  if (const std::string why = missingCapability(kGivenAwayWithSetId); !why.empty())
    GTEST_SKIP() << why;
  const ScratchFolder folder;
  const std::vector<std::pair<std::string, Ownership>> kept = {
      {"a.bin", {kNobody, kNobody, 0600}},
      {"b.bin", {kNobody, kNobody, 06750}},
      {"c.bin", {kRoot, kNobody, 02640}},
  };
  std::vector<std::string> arguments = {"-q"};
  for (const auto& [name, ownership] : kept) {
    putOwnedContainer(folder, name, ownership);
    putSamplePieces(folder, name.substr(0, 1));
    arguments.push_back(name);
  }

  expectCleanRun(runPackBinary(folder.path(), arguments), "");

  for (const auto& [name, ownership] : kept) {
    EXPECT_EQ(ownershipOf(folder / name), ownership) << name;
    EXPECT_EQ(readFile(folder / name), sampleBytes()) << name;
  }
}

// An ordinary user cannot give a file away: the new container is theirs,
// with the old container's group where they belong to it. The folder's
// set-group-ID bit gives a new file the folder's group, so taking the group
// shows.
TEST(PackEndToEnd, AnOrdinaryUserTakesTheGroupTheyBelongToAndKeepsTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  const ScratchFolder folder;
  fs::permissions(folder.path(), fs::perms::all);
  if (const std::string why = cannotWorkAs({kNobody, kNobody}, folder.path()); !why.empty()) {
    GTEST_SKIP() << why;
  }
  if (const std::string why = missingCapability({Capability::kChown}); !why.empty()) {
    GTEST_SKIP() << why;
  }
  fs::create_directory(folder / "shared");
  ASSERT_EQ(::chown((folder / "shared").c_str(), kRoot, kRoot), 0);
  ASSERT_EQ(::chmod((folder / "shared").c_str(), 02777), 0);
  putOwnedContainer(folder, "shared/theirs.bin", {kRoot, kNobody, 0644});
  putOwnedContainer(folder, "shared/foreign.bin", {kRoot, kRoot, 0604});
  putSamplePieces(folder, "shared/theirs");
  putSamplePieces(folder, "shared/foreign");
  RunOptions options;
  options.user = UserIdentity{kNobody, kNobody};

  expectCleanRun(
      runPackBinary(folder.path(), {"-q", "shared/theirs.bin", "shared/foreign.bin"}, options), "");

  EXPECT_EQ(ownershipOf(folder / "shared/theirs.bin"), (Ownership{kNobody, kNobody, 0644}));
  EXPECT_EQ(ownershipOf(folder / "shared/foreign.bin"), (Ownership{kNobody, kRoot, 0604}));
  EXPECT_EQ(readFile(folder / "shared/foreign.bin"), sampleBytes());
}

// The set-ID bits come back last, after the change of owner that clears
// them. A group the user is not in cannot be kept: the group then has no
// permission bits and no set-group-ID, so that the new container is never
// more open than the old one; an owner that cannot be kept takes
// set-user-ID with it. The folder has no set-group-ID bit, so a new
// file has the user's group.
TEST(PackEndToEnd, AnOrdinaryUserKeepsTheSetIdBitsAndOpensNoGroupTheyAreNotIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  const ScratchFolder folder;
  fs::permissions(folder.path(), fs::perms::all);
  if (const std::string why = cannotWorkAs({kNobody, kNobody}, folder.path()); !why.empty()) {
    GTEST_SKIP() << why;
  }
  if (const std::string why = missingCapability(kGivenAwayWithSetId); !why.empty()) {
    GTEST_SKIP() << why;
  }
  fs::create_directory(folder / "plain");
  ASSERT_EQ(::chmod((folder / "plain").c_str(), 0777), 0);
  struct Row {
    std::string name;
    Ownership before;
    Ownership after;
  };
  const std::vector<Row> rows = {
      {"plain/own.bin", {kNobody, kNobody, 06755}, {kNobody, kNobody, 06755}},
      {"plain/their-group.bin", {kRoot, kNobody, 02775}, {kNobody, kNobody, 02775}},
      {"plain/foreign-group.bin", {kRoot, kRoot, 02775}, {kNobody, kNobody, 00705}},
      // Set-user-ID would make it run as its new owner: it goes with the owner.
      {"plain/foreign-set-user-id.bin", {kRoot, kRoot, 04754}, {kNobody, kNobody, 00704}},
      {"plain/foreign-owner.bin", {kRoot, kNobody, 06775}, {kNobody, kNobody, 02775}},
  };
  std::vector<std::string> arguments = {"-q"};
  for (const Row& row : rows) {
    putOwnedContainer(folder, row.name, row.before);
    putSamplePieces(folder, row.name.substr(0, row.name.find('.')));
    arguments.push_back(row.name);
  }
  RunOptions options;
  options.user = UserIdentity{kNobody, kNobody};

  expectCleanRun(runPackBinary(folder.path(), arguments, options), "");

  for (const Row& row : rows) {
    EXPECT_EQ(ownershipOf(folder / row.name), row.after) << row.name;
    EXPECT_EQ(readFile(folder / row.name), sampleBytes()) << row.name;
  }
}

#ifdef __linux__
// user:65534:rw-, nothing for the owning group and the mask rw-: more than
// the permission bits can say. The kernel shows the mask as the group bits,
// so the container's mode is 0664.
std::string aclForNobody() {
  return aclBytes({{kAclUserObject, 6, kAclNoId},
                   {kAclUser, 6, kNobody},
                   {kAclGroupObject, 0, kAclNoId},
                   {kAclMask, 6, kAclNoId},
                   {kAclOther, 4, kAclNoId}});
}

struct KeptAttributesCase {
  const char* name;
  std::optional<UserIdentity> user;  // who runs the program and owns the container
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string err;
};

void PrintTo(const KeptAttributesCase& row, std::ostream* out) { *out << row.name; }

class PackKeptAttributes : public ::testing::TestWithParam<KeptAttributesCase> {};

// The access control list, the security labels and the other attributes
// come back byte for byte; file capabilities never do, with a warning.
TEST_P(PackKeptAttributes, ComeBackByteForByte) {
  const KeptAttributesCase& row = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set these attributes";
  const ScratchFolder folder;
  fs::permissions(folder.path(), fs::perms::all);
  if (row.user) {
    if (const std::string why = cannotWorkAs(*row.user, folder.path()); !why.empty()) {
      GTEST_SKIP() << why;
    }
    if (const std::string why = missingCapability(kGivenAway); !why.empty()) {
      GTEST_SKIP() << why;
    }
  }
  putSamplePieces(folder, "x");
  const uid_t owner = row.user ? row.user->uid : kRoot;
  putOwnedContainer(folder, "x.bin", {owner, owner, 0664});
  for (const auto& [attribute, value] : row.attributes) {
    if (!setAttribute(folder / "x.bin", attribute, value)) {
      GTEST_SKIP() << attribute << " cannot be set here: " << std::strerror(errno);
    }
  }
  RunOptions options;
  options.user = row.user;

  const RunResult result = runPackBinary(folder.path(), {"-q", "x.bin"}, options);

  EXPECT_EQ(result.err, row.err);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(readFile(folder / "x.bin"), sampleBytes());
  EXPECT_EQ(ownershipOf(folder / "x.bin"), (Ownership{owner, owner, 0664}));
  for (const auto& [attribute, value] : row.attributes) {
    if (attribute == "security.capability") {
      EXPECT_EQ(attributeOf(folder / "x.bin", attribute), std::nullopt) << attribute;
    } else {
      EXPECT_EQ(attributeOf(folder / "x.bin", attribute), value) << attribute;
    }
  }
}

// Version 2 file capabilities: CAP_NET_RAW permitted and effective.
std::string capabilityBytes() {
  return {
      "\x01\x00\x00\x02\x00\x20\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00",
      20};
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, PackKeptAttributes,
    ::testing::Values(
        KeptAttributesCase{"ByRoot",
                           std::nullopt,
                           {{"system.posix_acl_access", aclForNobody()},
                            {"user.origin", "kept"},
                            {"trusted.origin", std::string("\0binary\xff", 8)},
                            {"security.capability", capabilityBytes()}},
                           "dolmer-pack: x.bin: warning: extended attribute security.capability "
                           "not kept: a container needs no file capabilities\n"},
        KeptAttributesCase{"ByTheOwner",
                           UserIdentity{kNobody, kNobody},
                           {{"system.posix_acl_access", aclForNobody()}, {"user.origin", "kept"}},
                           ""},
        KeptAttributesCase{
            "SecurityLabels",
            std::nullopt,
            {{"security.selinux", "system_u:object_r:user_home_t:s0"}, {"security.SMACK64", "_"}},
            ""}),
    rowName);

// --- A folder's default access control list.

// A default list that gives the user `reader` rwx: every file made in the
// folder gets user:reader:rwx in its access list.
std::string defaultAclFor(uid_t reader) {
  return aclBytes({{kAclUserObject, 7, kAclNoId},
                   {kAclUser, 7, reader},
                   {kAclGroupObject, 5, kAclNoId},
                   {kAclMask, 7, kAclNoId},
                   {kAclOther, 5, kAclNoId}});
}

struct DefaultAclCase {
  const char* name;
  std::optional<UserIdentity> user;  // who runs the program and owns the folder and containers
  uid_t reader;                      // whom the folder's default list lets in
};

void PrintTo(const DefaultAclCase& row, std::ostream* out) { *out << row.name; }

class PackFolderDefaultAcl : public ::testing::TestWithParam<DefaultAclCase> {};

// The new file takes the folder's default list at its creation. A container
// that had no list gets none, whatever its mode; one that had a list keeps
// its own, byte for byte; a container packed where none existed takes the
// folder's default, as any new file does.
TEST_P(PackFolderDefaultAcl, IsTakenOnlyByANewContainer) {
  const DefaultAclCase& row = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  const ScratchFolder folder;
  fs::permissions(folder.path(), fs::perms(0755));
  fs::create_directory(folder / "box");
  const uid_t owner = row.user ? row.user->uid : kRoot;
  // Root fills the folder it gave away, which only its new owner may write.
  const std::string why =
      row.user
          ? missingCapability({Capability::kChown, Capability::kFowner, Capability::kDacOverride})
          : "";
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(::chown((folder / "box").c_str(), owner, owner), 0);
  const std::vector<std::pair<std::string, mode_t>> plain = {
      {"box/private.bin", 0640}, {"box/shared.bin", 0660}, {"box/alone.bin", 0600}};
  for (const auto& [name, mode] : plain) putOwnedContainer(folder, name, {owner, owner, mode});
  putOwnedContainer(folder, "box/listed.bin", {owner, owner, 0664});
  if (!setAttribute(folder / "box/listed.bin", "system.posix_acl_access", aclForNobody())) {
    GTEST_SKIP() << "no access control lists here: " << std::strerror(errno);
  }
  std::vector<std::string> arguments = {"-q", "box/fresh.bin", "box/listed.bin"};
  for (const std::string base :
       {"box/private", "box/shared", "box/alone", "box/listed", "box/fresh"}) {
    putSamplePieces(folder, base);
  }
  for (const auto& [name, mode] : plain) arguments.push_back(name);
  if (!setAttribute(folder / "box", "system.posix_acl_default", defaultAclFor(row.reader))) {
    GTEST_SKIP() << "no default access control lists here: " << std::strerror(errno);
  }
  RunOptions options;
  options.user = row.user;
  if (row.user && runPackBinary(folder.path(), {"--version"}, options).exitStatus != 0) {
    GTEST_SKIP() << "user nobody cannot run the program here";
  }

  expectCleanRun(runPackBinary(folder.path(), arguments, options), "");

  for (const auto& [name, mode] : plain) {
    EXPECT_EQ(readFile(folder / name), sampleBytes()) << name;
    EXPECT_EQ(attributeOf(folder / name, "system.posix_acl_access"), std::nullopt) << name;
    EXPECT_EQ(ownershipOf(folder / name), (Ownership{owner, owner, mode})) << name;
  }
  EXPECT_EQ(attributeOf(folder / "box/listed.bin", "system.posix_acl_access"), aclForNobody());
  EXPECT_EQ(ownershipOf(folder / "box/listed.bin"), (Ownership{owner, owner, 0664}));
  const std::optional<std::string> fresh =
      attributeOf(folder / "box/fresh.bin", "system.posix_acl_access");
  ASSERT_TRUE(fresh.has_value()) << "the new container did not take the folder's default list";
  const std::string readerEntry = aclBytes({{kAclUser, 7, row.reader}}).substr(4);
  EXPECT_NE(fresh->find(readerEntry), std::string::npos);
  EXPECT_EQ(readFile(folder / "box/fresh.bin"), sampleBytes());
}

INSTANTIATE_TEST_SUITE_P(Runners, PackFolderDefaultAcl,
                         ::testing::Values(DefaultAclCase{"ByRoot", std::nullopt, kNobody},
                                           DefaultAclCase{"ByTheOwner",
                                                          UserIdentity{kNobody, kNobody}, 1234}),
                         rowName);
#endif

// --- Piece names that are one file.

struct SharedFileCase {
  const char* name;
  std::function<void(const ScratchFolder&)> link;
  std::string err;  // after "dolmer-pack: x.bin: "
};

void PrintTo(const SharedFileCase& row, std::ostream* out) { *out << row.name; }

class PackSharedFile : public ::testing::TestWithParam<SharedFileCase> {};

// Packed, the file's bytes would come twice, or the container would be
// packed into itself: refused before anything is written, in a dry run
// too, and the next container is packed.
TEST_P(PackSharedFile, IsRefusedAndNothingIsWritten) {
  const SharedFileCase& row = GetParam();
  for (const bool dryRun : {false, true}) {
    SCOPED_TRACE(dryRun ? "dry run" : "pack");
    const ScratchFolder folder;
    putSamplePieces(folder, "x");
    folder.put("x.bin", "x as it was");
    putSamplePieces(folder, "y");
    row.link(folder);
    const FolderContents before = folder.contents();
    std::vector<std::string> arguments = {"-q", "x.bin", "y.bin"};
    if (dryRun) arguments.insert(arguments.begin(), "--dry-run");

    const RunResult result = runPackBinary(folder.path(), arguments, {});

    EXPECT_EQ(result.err, "dolmer-pack: x.bin: " + row.err + "\n");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(folder.contents(), dryRun ? before : merged({{"y.bin", sampleBytes()}}, before));
  }
}

void hardLink(const ScratchFolder& folder, const std::string& existing, const std::string& name) {
  fs::remove(folder / name);
  fs::create_hard_link(folder / existing, folder / name);
}

void symbolicLink(const ScratchFolder& folder, const std::string& to, const std::string& name) {
  fs::remove(folder / name);
  fs::create_symlink(to, folder / name);
}

INSTANTIATE_TEST_SUITE_P(
    Links, PackSharedFile,
    ::testing::Values(
        SharedFileCase{"HardLinkedPieces",
                       [](const ScratchFolder& f) { hardLink(f, "x04.m", "x07.m"); },
                       "x07.m is the same file as x04.m"},
        SharedFileCase{"LinkedPieces",
                       [](const ScratchFolder& f) { symbolicLink(f, "x04.m", "x07.m"); },
                       "x07.m is the same file as x04.m"},
        SharedFileCase{"ThreeNamesOfOnePiece",
                       [](const ScratchFolder& f) {
                         hardLink(f, "x02.m", "x09.m");
                         symbolicLink(f, "x09.m", "x11.m");
                       },
                       "x09.m is the same file as x02.m\n"
                       "dolmer-pack: x.bin: x11.m is the same file as x02.m"},
        SharedFileCase{"ContainerLinkedToAPiece",
                       [](const ScratchFolder& f) {
                         fs::rename(f / "x.bin", f / "x05.m");
                         symbolicLink(f, "x05.m", "x.bin");
                       },
                       "x05.m is the container itself"},
        SharedFileCase{"PieceLinkedToTheContainer",
                       [](const ScratchFolder& f) { symbolicLink(f, "x.bin", "x12.m"); },
                       "x12.m is the container itself"},
        SharedFileCase{"PieceHardLinkedToTheContainer",
                       [](const ScratchFolder& f) { hardLink(f, "x.bin", "x01.m"); },
                       "x01.m is the container itself"}),
    rowName);

// The base name of "./05.m" is empty, so its piece 5 is the container.
TEST(PackEndToEnd, AContainerWhoseNameIsOneOfItsPiecesIsRefused) {
  const ScratchFolder folder;
  putSamplePieces(folder, "");
  const FolderContents before = folder.contents();

  const RunResult result = runPackBinary(folder.path(), {"./05.m"}, {});

  EXPECT_EQ(result.err,
            "dolmer-pack: ./05.m: warning: its pieces are 01.m ... 12.m (the base name ends at "
            "the first '.', here in a folder name)\n"
            "dolmer-pack: ./05.m: 05.m is the container itself\n");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(folder.contents(), before);
}

// With ".XXXXXX" after it, the container's own name would be too long for
// the temporary file. Not run on Windows yet: there the temporary name is
// still the container's name and 7 characters more, too long for these.
TEST(PackEndToEnd, PacksContainersWhoseNamesAreAsLongAsTheFileSystemTakes) {
  const ScratchFolder folder;
  if (::pathconf(folder.path().c_str(), _PC_NAME_MAX) < 255) GTEST_SKIP() << "short names only";
  std::string euros;
  for (int k = 0; k < 83; ++k) euros += utf8(u8"\u20ac");
  const std::vector<std::pair<std::string, std::string>> names = {
      {std::string(246, 'a'), ".bin"},
      {"l", "." + std::string(253, 'l')},
      {"u" + euros, ".bin"},
  };
  std::vector<std::string> arguments = {"-q"};
  FolderContents expected;
  for (const auto& [base, rest] : names) {
    putSamplePieces(folder, base);
    arguments.push_back(base + rest);
    expected = merged({{base + rest, sampleBytes()}}, merged(expected, samplePieces(base)));
  }

  expectCleanRun(runPackBinary(folder.path(), arguments), "");

  EXPECT_EQ(folder.contents(), expected);
}

// --- Files that are no regular file.

enum class OddKind { kFifo, kSocket, kDevice };

// A FIFO without a writer, a socket nobody listens on, or the null device's
// node under the name.
void makeOdd(const fs::path& path, OddKind kind) {
  switch (kind) {
    case OddKind::kFifo:
      if (::mkfifo(path.c_str(), 0644) != 0) throwSystemError("mkfifo");
      return;
    case OddKind::kSocket: {
      const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string name = path.string();
      if (name.size() >= sizeof address.sun_path) throw std::length_error("socket name " + name);
      std::copy(name.begin(), name.end(), std::begin(address.sun_path));
      // The socket's file stays when the socket goes.
      if (!socket.valid() ||
          ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throwSystemError("bind");
      }
      return;
    }
    case OddKind::kDevice:
      if (::mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)) != 0) throwSystemError("mknod");
      return;
  }
}

// What kind of file is there, and which device it stands for.
std::pair<mode_t, dev_t> identityOf(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return {};
  return {status.st_mode & S_IFMT, status.st_rdev};
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(nameOf(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct OddFileCase {
  std::string name;
  OddKind kind;
  bool isContainer;  // otherwise piece 3
  bool dryRun;
};

void PrintTo(const OddFileCase& row, std::ostream* out) { *out << row.name; }

class PackOddFile : public ::testing::TestWithParam<OddFileCase> {};

// Refused before it is opened, so a FIFO without a writer makes nothing
// wait, in a dry run too, and a device is never opened. The program runs
// under a watchdog: one that waits is ended, and the test says so.
TEST_P(PackOddFile, IsRefusedWithoutWaitingAndStaysAsItWas) {
  const OddFileCase& row = GetParam();
  if (row.kind == OddKind::kDevice) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for mknod";
    if (const std::string why = missingCapability({Capability::kMknod}); !why.empty()) {
      GTEST_SKIP() << why;
    }
  }
  const ScratchFolder folder;
  putSamplePieces(folder, "x");
  const std::string odd = row.isContainer ? "x.bin" : "x03.m";
  if (!row.isContainer) {
    fs::remove(folder / odd);
    folder.put("x.bin", "x as it was");
  }
  makeOdd(folder / odd, row.kind);
  const auto identity = identityOf(folder / odd);
  const std::vector<std::string> names = namesIn(folder.path());
  bool waited = false;
  RunOptions options;
  options.whileRunning = killedIfItWaits(waited);
  std::vector<std::string> arguments = {"x.bin"};
  if (row.dryRun) arguments.insert(arguments.begin(), "--dry-run");

  const RunResult result = runPackBinary(folder.path(), arguments, options);

  EXPECT_FALSE(waited) << "the program waited on the " << odd;
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, row.isContainer ? "dolmer-pack: x.bin: not a regular file\n"
                                        : "dolmer-pack: x.bin: x03.m: not a regular file\n");
  EXPECT_EQ(identityOf(folder / odd), identity);
  EXPECT_EQ(namesIn(folder.path()), names);
  if (!row.isContainer) {
    EXPECT_EQ(readFile(folder / "x.bin"), "x as it was");
  }
}

std::vector<OddFileCase> oddFileCases() {
  std::vector<OddFileCase> rows;
  for (const auto& [kind, kindName] :
       {std::pair{OddKind::kFifo, "Fifo"}, std::pair{OddKind::kSocket, "Socket"},
        std::pair{OddKind::kDevice, "Device"}}) {
    for (const bool isContainer : {true, false}) {
      for (const bool dryRun : {false, true}) {
        rows.push_back({std::string(kindName) + (isContainer ? "Container" : "Piece") +
                            (dryRun ? "DryRun" : ""),
                        kind, isContainer, dryRun});
      }
    }
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Kinds, PackOddFile, ::testing::ValuesIn(oddFileCases()), rowName);

// --- Names that would change the terminal.

struct TerminalNameCase {
  const char* name;
  std::string container;
  std::string shown;  // the container's name as the message shows it
};

void PrintTo(const TerminalNameCase& row, std::ostream* out) { *out << row.name; }

class PackTerminalName : public ::testing::TestWithParam<TerminalNameCase> {};

// A C1 control, as a character or as a byte of its own, is quoted as the
// C0 controls are, and a shell reads the quoted name back to the name.
TEST_P(PackTerminalName, IsQuotedSoThatAShellReadsItBack) {
  const TerminalNameCase& row = GetParam();
  const ScratchFolder folder("pack-terminal-name");
  const RunResult result = runPackBinary(folder.path(), {row.container}, RunOptions{});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err.rfind("dolmer-pack: " + row.shown + ": ", 0), 0U) << result.err;

  // The $'...' form is bash's (and ksh's, zsh's); POSIX sh has it only
  // since 2024.
  if (!std::filesystem::exists("/bin/bash")) GTEST_SKIP() << "no /bin/bash to read the name back";
  RunOptions shell;
  shell.program = "/bin/bash";
  const RunResult readBack = runDolmer(folder.path(), {"-c", "printf %s " + row.shown}, shell);
  EXPECT_EQ(readBack.out, row.container);
}

INSTANTIATE_TEST_SUITE_P(Names, PackTerminalName,
                         ::testing::ValuesIn(std::vector<TerminalNameCase>{
                             {"ControlSequenceIntroducer",
                              "x\xc2\x9b"
                              "2J.bin",
                              "'x'$'\\302\\233''2J.bin'"},
                             {"NextLine", "\xc2\x85x.bin", "$'\\302\\205''x.bin'"},
                             {"LoneIntroducerByte",
                              "x\x9b"
                              "2J.bin",
                              "'x'$'\\233''2J.bin'"},
                             {"LetterWhoseLastByteIs0x9b", "\xc5\x9b.bin", "\xc5\x9b.bin"},
                         }),
                         rowName);

}  // namespace
}  // namespace dolmer::testing
