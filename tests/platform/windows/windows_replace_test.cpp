// dolmer-pack's replace on Windows, on real files in a folder of the test's
// own, through the system's file calls with a record of each: the order in
// which the new file is marked for deletion, flushed, unmarked and renamed,
// the fallback rename, the waits for a container in use, read-only
// containers, links, access control lists and attributes, short temporary
// names, device names and streams. Refusals that Wine never gives are asked
// of the recording calls.
#include "windows_test_support.h"

#include <gtest/gtest.h>

#include <aclapi.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "core/failures.h"
#include "core/platform.h"
#include "core/system_failure.h"
#include "dolmer-list/list_program.h"
#include "dolmer-pack/pack_program.h"
#include "failure_message.h"
#include "fake_platform.h"
#include "listed_arguments.h"
#include "platform/windows/container_lock_windows.h"
#include "platform/windows/system_text.h"
#include "platform/windows/temporary_file_windows.h"
#include "platform/windows/utf.h"
#include "raised_failure.h"
#include "recording_file_calls.h"

namespace dolmer {
namespace {

using namespace windows_testing;

constexpr DWORD kInvalidParameter = ERROR_INVALID_PARAMETER;
constexpr DWORD kNotSupported = ERROR_NOT_SUPPORTED;
constexpr DWORD kAccessDenied = ERROR_ACCESS_DENIED;
constexpr DWORD kSharingViolation = ERROR_SHARING_VIOLATION;
constexpr DWORD kLockViolation = ERROR_LOCK_VIOLATION;
constexpr DWORD kNotSameDevice = ERROR_NOT_SAME_DEVICE;
constexpr DWORD kInvalidFunction = ERROR_INVALID_FUNCTION;
// ERROR_FILE_SYSTEM_LIMITATION, which older MinGW-w64 headers lack.
constexpr DWORD kFileSystemLimitation = 665;
constexpr DWORD kReplaceFlags = 0x1 | 0x2;  // replace if it exists, POSIX semantics
constexpr DWORD kNoReplaceFlags = 0x2;      // POSIX semantics alone: nothing is replaced
// The system's own macros are long literals, which clang-tidy flags inside
// test macros.
constexpr DWORD kDaclInformation = DACL_SECURITY_INFORMATION;
constexpr DWORD kProtectedDacl = PROTECTED_DACL_SECURITY_INFORMATION;
constexpr DWORD kUnprotectedDacl = UNPROTECTED_DACL_SECURITY_INFORMATION;
constexpr DWORD kSucceeded = ERROR_SUCCESS;
constexpr std::uint64_t kDefaultCompression = COMPRESSION_FORMAT_DEFAULT;
constexpr DWORD kReadAndWrite = GENERIC_READ | GENERIC_WRITE;
constexpr std::uint64_t kUnmarked = 0;
constexpr std::uint64_t kMarked = 1;

// The reasons of another file at the target's name meanwhile.
std::string replacedMeanwhile() { return ownFailure(OwnReason::kReplacedMeanwhile).text(); }
std::string createdMeanwhile() { return ownFailure(OwnReason::kCreatedMeanwhile).text(); }

// A call reduced to what the order tests compare.
struct Step {
  std::string call;
  std::uint64_t value;
  bool succeeded;
  bool operator==(const Step&) const = default;
};

void PrintTo(const Step& step, std::ostream* out) {
  *out << step.call << "(" << step.value << (step.succeeded ? ")" : ") refused");
}

std::vector<Step> stepsOf(const std::vector<RecordedCall>& calls) {
  std::vector<Step> steps;
  steps.reserve(calls.size());
  for (const RecordedCall& call : calls) steps.push_back({call.call, call.value, call.succeeded});
  return steps;
}

class ReplaceThroughTheCalls : public ::testing::Test {
 protected:
  void SetUp() override { folder.put("c.bin", "old container"); }

  // Replaces the container with bytes as dolmer-pack does; the failure's
  // line, empty when there was none, under the name the temporary file
  // shows, or the target's where there is none yet, and its kind in
  // failedAs. The temporary file is gone when this returns, as it is when
  // dolmer-pack goes on with the next.
  std::string replace(const std::string& bytes, std::vector<std::string>* warnings = nullptr) {
    std::unique_ptr<TemporaryFile> file;
    try {
      file = createWindowsTemporaryBeside(target, calls);
      file->append(bytesOf(bytes));
      const std::vector<std::string> kept = file->keepAttributes();
      if (warnings != nullptr) *warnings = kept;
      file->sync();
      file->commit();
    } catch (const SystemFailure& failure) {
      failedAs = failure.kind();
      return fileFailure(file ? file->shownName() : target, failure).message();
    }
    return "";
  }

  // The steps that mark, flush, rename and wait, in their order.
  [[nodiscard]] std::vector<Step> replaceSteps() const {
    return stepsOf(calls.only({"disposition", "flush", "renameEx", "rename", "wait"}));
  }

  [[nodiscard]] std::vector<RecordedCall> temporaryCreations() const {
    std::vector<RecordedCall> creations;
    for (const RecordedCall& call : calls.only({"create"})) {
      if ((call.access & DELETE) != 0 && (call.access & WRITE_DAC) != 0) {
        creations.push_back(call);
      }
    }
    return creations;
  }

  ScratchFolder folder{"replace"};
  RecordingFileCalls calls;
  std::string target = folder.name("c.bin");
  std::optional<FailureKind> failedAs;
};

// ---------------------------------------------------------------------------
// The order of the replace

// Marked at once, so that the system removes the file whatever ends the
// program; unmarked only after the flush; renamed through its handle.
TEST_F(ReplaceThroughTheCalls, TheNewFileIsMarkedForDeletionUntilJustBeforeItsRename) {
  EXPECT_EQ(replace("new container"), "");

  const std::vector<RecordedCall> creations = temporaryCreations();
  ASSERT_EQ(creations.size(), 1U);
  EXPECT_EQ(creations[0].value & FILE_FLAG_DELETE_ON_CLOSE, 0U);
  const std::vector<RecordedCall>& all = calls.calls();
  const auto created = std::find_if(all.begin(), all.end(), [](const RecordedCall& call) {
    return call.call == "create" && (call.access & DELETE) != 0;
  });
  ASSERT_NE(created + 1, all.end());
  EXPECT_EQ(created[1].call, "disposition") << "marked straight after its creation";

  std::vector<Step> steps = replaceSteps();
  ASSERT_GE(steps.size(), 4U);
  EXPECT_EQ(
      std::vector<Step>(steps.begin(), steps.begin() + 3),
      (std::vector<Step>{
          {"disposition", kMarked, true}, {"flush", 0, true}, {"disposition", kUnmarked, true}}));
  EXPECT_EQ(steps[3].call, "renameEx");
  EXPECT_EQ(steps[3].value, kReplaceFlags);
  // Where the system takes no FileRenameInfoEx (Wine 8, FAT, older
  // Windows), the plain rename follows at once.
  if (!steps[3].succeeded) {
    EXPECT_EQ(std::vector<Step>(steps.begin() + 4, steps.end()),
              (std::vector<Step>{{"rename", 1, true}}));
  }
  EXPECT_EQ(folder.contents(), (testing::FolderContents{{"c.bin", "new container"}}));
}

struct FallbackCase {
  const char* name;
  DWORD refusal;
};

void PrintTo(const FallbackCase& row, std::ostream* out) { *out << row.name; }

class FallbackRename : public ReplaceThroughTheCalls,
                       public ::testing::WithParamInterface<FallbackCase> {};

// The plain rename takes over from the refused one, and the container
// outlives the closing of the file that became it, and a second pack.
TEST_P(FallbackRename, PlacesTheFileThatThenSurvivesItsClose) {
  calls.refuse("renameEx", {GetParam().refusal, GetParam().refusal});
  EXPECT_EQ(replace("first"), "");
  EXPECT_EQ(folder.contents(), (testing::FolderContents{{"c.bin", "first"}}));
  EXPECT_EQ(replace("second"), "");
  EXPECT_EQ(folder.contents(), (testing::FolderContents{{"c.bin", "second"}}));

  const std::vector<Step> renames = stepsOf(calls.only({"renameEx", "rename"}));
  EXPECT_EQ(renames, (std::vector<Step>{{"renameEx", kReplaceFlags, false},
                                        {"rename", 1, true},
                                        {"renameEx", kReplaceFlags, false},
                                        {"rename", 1, true}}));
}

INSTANTIATE_TEST_SUITE_P(Rows, FallbackRename,
                         ::testing::Values(FallbackCase{"InvalidParameter", kInvalidParameter},
                                           FallbackCase{"NotSupported", kNotSupported},
                                           FallbackCase{"InvalidFunction", kInvalidFunction},
                                           FallbackCase{"FileSystemLimitation",
                                                        kFileSystemLimitation}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A container another program holds open

class InUse : public ReplaceThroughTheCalls, public ::testing::WithParamInterface<FallbackCase> {};

// 50 ms, doubling up to 500 ms, 2 s in all, the file marked again for each
// wait; then the container is left as it was and nothing is left behind.
TEST_P(InUse, IsTriedAgainForTwoSecondsAndThenLeftAsItWas) {
  const DWORD refusal = GetParam().refusal;
  for (std::size_t k = 0; k <= kReplaceWaits.size(); ++k) calls.refuse("renameEx", {refusal});

  EXPECT_EQ(replace("new"), target + ": in use by another program");
  EXPECT_EQ(failedAs, FailureKind::kInUse);

  std::vector<Step> expected = {{"disposition", kMarked, true}, {"flush", 0, true}};
  for (const unsigned wait : kReplaceWaits) {
    expected.insert(expected.end(), {{"disposition", kUnmarked, true},
                                     {"renameEx", kReplaceFlags, false},
                                     {"disposition", kMarked, true},
                                     {"wait", wait, true}});
  }
  expected.insert(expected.end(), {{"disposition", kUnmarked, true},
                                   {"renameEx", kReplaceFlags, false},
                                   {"disposition", kMarked, true}});
  EXPECT_EQ(replaceSteps(), expected);
  EXPECT_EQ(std::accumulate(kReplaceWaits.begin(), kReplaceWaits.end(), 0U), 2000U);
  EXPECT_EQ(folder.contents(), (testing::FolderContents{{"c.bin", "old container"}}));
}

INSTANTIATE_TEST_SUITE_P(Rows, InUse,
                         ::testing::Values(FallbackCase{"AccessDenied", kAccessDenied},
                                           FallbackCase{"SharingViolation", kSharingViolation},
                                           FallbackCase{"LockViolation", kLockViolation}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DeniedCase {
  const char* name;
  DWORD look;  // what the open of the container for deletion gives
  bool inUse;
};

void PrintTo(const DeniedCase& row, std::ostream* out) { *out << row.name; }

class DeniedRename : public ReplaceThroughTheCalls,
                     public ::testing::WithParamInterface<DeniedCase> {};

// A rename refused with access denied is followed by one open of the
// container for deletion, sharing everything: a sharing violation, or an
// open granted, is a container in use and is waited for; access denied
// there is the user's permission, reported at once with the system's
// text. Either way the container stays.
TEST_P(DeniedRename, IsWaitedForOnlyWhereTheContainerIsInUse) {
  const DeniedCase& row = GetParam();
  calls.refuse("renameEx", {kAccessDenied, kAccessDenied});
  calls.refuseCreate(DELETE, {row.look});

  const std::string failure = replace("new");

  const std::vector<RecordedCall> looks = [&] {
    std::vector<RecordedCall> chosen;
    for (const RecordedCall& call : calls.only({"create"})) {
      if (call.access == DELETE) chosen.push_back(call);
    }
    return chosen;
  }();
  if (row.inUse) {
    EXPECT_EQ(failure, "") << "freed after the first wait";
    EXPECT_EQ(stepsOf(calls.only({"wait"})),
              (std::vector<Step>{{"wait", 50, true}, {"wait", 100, true}}));
    EXPECT_EQ(folder.contents(), (testing::FolderContents{{"c.bin", "new"}}));
    EXPECT_EQ(looks.size(), 2U) << "one look after each refusal";
  } else {
    EXPECT_EQ(failure, target + ": " + systemErrorText(kAccessDenied));
    EXPECT_EQ(failedAs, FailureKind::kRefused);
    EXPECT_TRUE(calls.only({"wait", "rename"}).empty());
    EXPECT_EQ(folder.contents(), (testing::FolderContents{{"c.bin", "old container"}}));
    ASSERT_EQ(looks.size(), 1U);
    EXPECT_FALSE(looks[0].succeeded);
  }
  ASSERT_FALSE(looks.empty());
  EXPECT_TRUE(looks[0].name.ends_with(L"\\c.bin")) << "the container's own name";
}

INSTANTIATE_TEST_SUITE_P(Rows, DeniedRename,
                         ::testing::Values(DeniedCase{"LookGranted", kSucceeded, true},
                                           DeniedCase{"LookSharingViolation", kSharingViolation,
                                                      true},
                                           DeniedCase{"LookAccessDenied", kAccessDenied, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReplaceThroughTheCalls, AContainerFreedWhileWaitingIsReplaced) {
  calls.refuse("renameEx", {kSharingViolation, kSharingViolation});
  EXPECT_EQ(replace("new"), "");
  EXPECT_EQ(stepsOf(calls.only({"wait"})),
            (std::vector<Step>{{"wait", 50, true}, {"wait", 100, true}}));
  EXPECT_EQ(folder.contents(), (testing::FolderContents{{"c.bin", "new"}}));
}

// Any other refusal may be the lack of the rename with POSIX semantics:
// the plain rename is tried once, and its own refusal is reported and
// never waited on.
TEST_F(ReplaceThroughTheCalls, AnotherRenameRefusalFallsBackOnceAndIsNotWaitedOn) {
  calls.refuse("renameEx", {kNotSameDevice});
  calls.refuse("rename", {kNotSameDevice});
  EXPECT_EQ(replace("new"), target + ": " + systemErrorText(kNotSameDevice));
  EXPECT_EQ(stepsOf(calls.only({"renameEx", "rename", "wait"})),
            (std::vector<Step>{{"renameEx", kReplaceFlags, false}, {"rename", 1, false}}));
  EXPECT_EQ(folder.contents(), (testing::FolderContents{{"c.bin", "old container"}}));
}

// A first container falls back too, and its plain rename replaces nothing.
TEST_F(ReplaceThroughTheCalls, AFirstContainerFallsBackToTheRenameThatReplacesNothing) {
  target = folder.name("new.bin");
  calls.refuse("renameEx", {kInvalidFunction});
  EXPECT_EQ(replace("new"), "");
  EXPECT_EQ(stepsOf(calls.only({"renameEx", "rename"})),
            (std::vector<Step>{{"renameEx", kNoReplaceFlags, false}, {"rename", 0, true}}));
  EXPECT_EQ(readFile(folder / "new.bin"), "new");
}

// A file put at a first container's name is no lack of the rename.
TEST_F(ReplaceThroughTheCalls, AFileAtAFirstContainersNameIsNoReasonToFallBack) {
  target = folder.name("new.bin");
  calls.refuse("renameEx", {ERROR_ALREADY_EXISTS});
  EXPECT_EQ(replace("new"), target + ": " + createdMeanwhile());
  EXPECT_EQ(failedAs, FailureKind::kInUse);
  EXPECT_EQ(stepsOf(calls.only({"renameEx", "rename", "wait"})),
            (std::vector<Step>{{"renameEx", kNoReplaceFlags, false}}));
}

// The system refuses a read-only target as it refuses one in use; this
// one is refused before any rename, and never waited on.
TEST_F(ReplaceThroughTheCalls, AReadOnlyContainerIsRefusedAtOnce) {
  ASSERT_NE(::SetFileAttributesW((folder / "c.bin").c_str(), FILE_ATTRIBUTE_READONLY), 0);
  const std::string failure = replace("new");
  const testing::FolderContents after = folder.contents();
  ASSERT_NE(::SetFileAttributesW((folder / "c.bin").c_str(), FILE_ATTRIBUTE_NORMAL), 0);

  EXPECT_EQ(failure, target + ": read-only");
  EXPECT_EQ(failedAs, FailureKind::kRefused);
  EXPECT_TRUE(calls.only({"renameEx", "rename", "wait"}).empty());
  EXPECT_EQ(after, (testing::FolderContents{{"c.bin", "old container"}}));
}

// ---------------------------------------------------------------------------
// The mark for deletion refused

TEST_F(ReplaceThroughTheCalls, ANewFileThatCannotBeMarkedIsRemovedAtOnce) {
  calls.refuse("disposition", {kAccessDenied});
  EXPECT_EQ(replace("new"), target + ": " + systemErrorText(kAccessDenied));
  EXPECT_EQ(folder.contents(), (testing::FolderContents{{"c.bin", "old container"}}));
}

TEST_F(ReplaceThroughTheCalls, ANewFileThatCannotBeUnmarkedIsNotRenamedAndGoes) {
  calls.refuse("disposition", {ERROR_SUCCESS, kAccessDenied});
  EXPECT_EQ(replace("new"), target + ": " + systemErrorText(kAccessDenied));
  EXPECT_TRUE(calls.only({"renameEx", "rename"}).empty());
  EXPECT_EQ(folder.contents(), (testing::FolderContents{{"c.bin", "old container"}}));
}

// ---------------------------------------------------------------------------
// The temporary file's name

bool isTemporaryLeaf(const std::wstring& leaf) {
  constexpr std::wstring_view kStart = L"~dolmer-";
  constexpr std::wstring_view kEnd = L".tmp";
  return leaf.size() == kStart.size() + 6 + kEnd.size() && leaf.starts_with(kStart) &&
         leaf.ends_with(kEnd) &&
         std::all_of(leaf.begin() + kStart.size(), leaf.end() - kEnd.size(), [](wchar_t c) {
           return (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9');
         });
}

// Its own short name, in the container's folder, as a "\\?\" full path: a
// container name of 250 characters in a path past MAX_PATH is replaced.
TEST_F(ReplaceThroughTheCalls, TheNewFileHasAShortNameOfItsOwnBesideALongContainerName) {
  const std::string leaf = std::string(246, 'n') + ".bin";
  folder.put(leaf, "old");
  target = folder.name(leaf);
  ASSERT_GT(utf16FromUtf8(target)->size(), std::size_t{MAX_PATH});

  EXPECT_EQ(replace("new"), "");

  const std::vector<RecordedCall> creations = temporaryCreations();
  ASSERT_EQ(creations.size(), 1U);
  const std::wstring& name = creations[0].name;
  EXPECT_TRUE(name.starts_with(L"\\\\?\\")) << utf8FromUtf16(name);
  const std::size_t separator = name.find_last_of(L'\\');
  EXPECT_TRUE(isTemporaryLeaf(name.substr(separator + 1))) << utf8FromUtf16(name);
  EXPECT_TRUE(fs::equivalent(fs::path(name.substr(4, separator - 4)), folder.path()));
  EXPECT_EQ(folder.contents(),
            (testing::FolderContents{{"c.bin", "old container"}, {leaf, "new"}}));
}

// Another program may have taken the random name: another is tried. Any
// other refusal ends the pack.
TEST_F(ReplaceThroughTheCalls, ATakenTemporaryNameIsTriedAgainUnderAnother) {
  // The first open is the container's, for which file it is.
  calls.refuse("create", {kSucceeded, ERROR_FILE_EXISTS, ERROR_FILE_EXISTS});
  EXPECT_EQ(replace("new"), "");
  const std::vector<RecordedCall> creations = temporaryCreations();
  ASSERT_EQ(creations.size(), 3U);
  EXPECT_NE(creations[0].name, creations[2].name);
  EXPECT_EQ(folder.contents(), (testing::FolderContents{{"c.bin", "new"}}));
}

TEST_F(ReplaceThroughTheCalls, ATemporaryFileThatCannotBeCreatedEndsThePack) {
  calls.refuse("create", {kSucceeded, kAccessDenied});
  EXPECT_EQ(replace("new"), target + ": " + systemErrorText(kAccessDenied));
  EXPECT_EQ(temporaryCreations().size(), 1U);
  EXPECT_EQ(folder.contents(), (testing::FolderContents{{"c.bin", "old container"}}));
}

// ---------------------------------------------------------------------------
// Links

constexpr DWORD kNormalisedDos = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
constexpr DWORD kOpenedDos = FILE_NAME_OPENED | VOLUME_NAME_DOS;
constexpr DWORD kGuid = VOLUME_NAME_GUID;

struct FinalPathCase {
  const char* name;
  int refused;  // how many forms are refused, first first
  std::vector<Step> asked;
};

void PrintTo(const FinalPathCase& row, std::ostream* out) { *out << row.name; }

class FinalPath : public ReplaceThroughTheCalls,
                  public ::testing::WithParamInterface<FinalPathCase> {
 protected:
  // The container is reported as a symbolic link, which Wine cannot make:
  // its end is the container itself.
  void SetUp() override {
    ReplaceThroughTheCalls::SetUp();
    calls.reportAttributes(FILE_ATTRIBUTE_REPARSE_POINT);
    calls.reportTag(IO_REPARSE_TAG_SYMLINK);
  }
};

// Each form is asked for in turn until one is given; the link's end is
// replaced under the name the system gave.
TEST_P(FinalPath, IsAskedForInEachFormInTurn) {
  const FinalPathCase& row = GetParam();
  for (int k = 0; k < row.refused; ++k) calls.refuse("finalPath", {kInvalidParameter});

  const std::string failure = replace("new");

  EXPECT_EQ(stepsOf(calls.only({"finalPath"})), row.asked);
  if (row.refused < 3 && row.asked.back().succeeded) {
    EXPECT_EQ(failure, "");
    EXPECT_EQ(folder.contents(), (testing::FolderContents{{"c.bin", "new"}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, FinalPath,
                         ::testing::Values(FinalPathCase{"NormalisedWithItsDrive",
                                                         0,
                                                         {{"finalPath", kNormalisedDos, true}}},
                                           FinalPathCase{"AsOpenedWithItsDrive",
                                                         1,
                                                         {{"finalPath", kNormalisedDos, false},
                                                          {"finalPath", kOpenedDos, true}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The last form is asked for, and the path the system gives is taken as
// it is. Wine names the volume by a GUID that it then cannot open; the pack
// fails then, and leaves the container as it was.
TEST_F(FinalPath, TheVolumesGuidIsTheLastFormAskedFor) {
  calls.refuse("finalPath", {kInvalidParameter, kInvalidParameter});
  const std::string failure = replace("new");
  const std::vector<Step> asked = stepsOf(calls.only({"finalPath"}));
  ASSERT_EQ(asked.size(), 3U);
  EXPECT_EQ(asked[2].value, kGuid);
  if (!asked[2].succeeded) {
    EXPECT_EQ(failure.rfind(target + ": ", 0), 0U) << failure;
  }
  EXPECT_EQ(folder.contents(),
            (testing::FolderContents{{"c.bin", failure.empty() ? "new" : "old container"}}))
      << failure;
}

// Without a final path the link itself would be replaced: nothing is made.
TEST_F(FinalPath, NoFormGivenFailsThePackBeforeAnythingIsMade) {
  calls.refuse("finalPath", {kInvalidParameter, kNotSupported, kAccessDenied});
  EXPECT_EQ(replace("new"), target + ": " + systemErrorText(kAccessDenied));
  EXPECT_EQ(stepsOf(calls.only({"finalPath"})),
            (std::vector<Step>{{"finalPath", kNormalisedDos, false},
                               {"finalPath", kOpenedDos, false},
                               {"finalPath", kGuid, false}}));
  EXPECT_TRUE(temporaryCreations().empty());
  EXPECT_EQ(folder.contents(), (testing::FolderContents{{"c.bin", "old container"}}));
}

// A cloud placeholder or a deduplicated file keeps the name it was given.
TEST_F(ReplaceThroughTheCalls, AReparsePointThatIsNoNameSurrogateIsNotFollowed) {
  calls.reportAttributes(FILE_ATTRIBUTE_REPARSE_POINT);
  calls.reportTag(IO_REPARSE_TAG_DEDUP);
  EXPECT_EQ(replace("new"), "");
  EXPECT_TRUE(calls.only({"finalPath"}).empty());
  EXPECT_EQ(folder.contents(), (testing::FolderContents{{"c.bin", "new"}}));
}

// ---------------------------------------------------------------------------
// What the new container keeps

// The container's access control list, as the system reports it.
struct AccessControl {
  std::vector<unsigned char> acl;
  bool isProtected = false;
};

AccessControl accessControlOf(const fs::path& path) {
  ACL* dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  AccessControl control;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    ADD_FAILURE() << "no access control list for " << path;
    return control;
  }
  if (dacl != nullptr) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(dacl);
    control.acl.assign(bytes, bytes + dacl->AclSize);
  }
  SECURITY_DESCRIPTOR_CONTROL flags = 0;
  DWORD revision = 0;
  static_cast<void>(::GetSecurityDescriptorControl(descriptor, &flags, &revision));
  control.isProtected = (flags & SE_DACL_PROTECTED) != 0;
  ::LocalFree(descriptor);
  return control;
}

// Sets the file's own list again, protected from its folder's inheritance.
void protectFromInheritance(const fs::path& path) {
  ACL* dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring name = path.wstring();
  const DWORD got = ::GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, kDaclInformation, nullptr,
                                            nullptr, &dacl, nullptr, &descriptor);
  ASSERT_EQ(got, kSucceeded);
  static_cast<void>(::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                            kDaclInformation | kProtectedDacl, nullptr, nullptr,
                                            dacl, nullptr));
  ::LocalFree(descriptor);
}

// Protected from the folder's inheritance, the container's list is the
// one it keeps; the set is asked for with the protection it had. Wine
// reports no list as protected, so there only the list itself is seen kept.
TEST_F(ReplaceThroughTheCalls, KeepsTheContainersAccessControlListAndItsProtection) {
  protectFromInheritance(folder / "c.bin");
  const AccessControl before = accessControlOf(folder / "c.bin");

  EXPECT_EQ(replace("new"), "");

  const std::vector<RecordedCall> sets = calls.only({"setDacl"});
  ASSERT_EQ(sets.size(), 1U);
  EXPECT_NE(sets[0].value & kDaclInformation, 0U);
  EXPECT_EQ((sets[0].value & kProtectedDacl) != 0, before.isProtected);
  EXPECT_EQ((sets[0].value & kUnprotectedDacl) != 0, !before.isProtected);
  const AccessControl after = accessControlOf(folder / "c.bin");
  EXPECT_EQ(after.acl, before.acl);
  EXPECT_EQ(after.isProtected, before.isProtected);
  EXPECT_EQ(readFile(folder / "c.bin"), "new");
}

struct AccessControlRefusalCase {
  const char* name;
  const char* call;
  const char* namedAs;  // "" for the container
};

void PrintTo(const AccessControlRefusalCase& row, std::ostream* out) { *out << row.name; }

class AccessControlRefused : public ReplaceThroughTheCalls,
                             public ::testing::WithParamInterface<AccessControlRefusalCase> {};

// A new container more open than the old one is never put in place.
TEST_P(AccessControlRefused, FailsThePackAndKeepsTheContainer) {
  const AccessControlRefusalCase& row = GetParam();
  calls.refuse(row.call, {kAccessDenied});
  const std::string named = *row.namedAs == '\0' ? target : row.namedAs;
  EXPECT_EQ(replace("new"), named + ": " + systemErrorText(kAccessDenied));
  EXPECT_TRUE(calls.only({"renameEx", "rename"}).empty());
  EXPECT_EQ(folder.contents(), (testing::FolderContents{{"c.bin", "old container"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AccessControlRefused,
    ::testing::Values(AccessControlRefusalCase{"ReadFromTheContainer", "getDacl", ""},
                      AccessControlRefusalCase{"SetOnTheNewFile", "setDacl",
                                               "access control list cannot be kept"},
                      AccessControlRefusalCase{"CreationTimeRead", "getBasic", ""},
                      AccessControlRefusalCase{"CreationTimeSet", "setBasic", "creation time"}),
    [](const auto& info) { return std::string(info.param.name); });

// FAT and exFAT keep no access control lists: there is none to copy, and
// none to refuse the pack over.
TEST_F(ReplaceThroughTheCalls, AFileSystemWithoutAccessControlListsHasNoneCopied) {
  calls.reportVolumeFlags(FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK);
  calls.refuse("getDacl", {kAccessDenied});
  EXPECT_EQ(replace("new"), "");
  EXPECT_TRUE(calls.only({"getDacl", "setDacl"}).empty());
  EXPECT_EQ(folder.contents(), (testing::FolderContents{{"c.bin", "new"}}));
}

TEST_F(ReplaceThroughTheCalls, KeepsTheCreationTime) {
  FILETIME old{};
  old.dwHighDateTime = 0x01D00000;  // in 2014
  {
    const OwnedHandle container = openDirectly(folder / "c.bin", FILE_WRITE_ATTRIBUTES, kShareAll);
    ASSERT_TRUE(container.isOpen());
    ASSERT_NE(::SetFileTime(container.get(), &old, nullptr, nullptr), 0);
  }
  FILE_BASIC_INFO before{};
  {
    const OwnedHandle container = openDirectly(folder / "c.bin", FILE_READ_ATTRIBUTES, kShareAll);
    ASSERT_NE(
        ::GetFileInformationByHandleEx(container.get(), FileBasicInfo, &before, sizeof before), 0);
  }

  EXPECT_EQ(replace("new"), "");

  const std::vector<Step> sets = stepsOf(calls.only({"setBasic"}));
  EXPECT_EQ(sets,
            (std::vector<Step>{
                {"setBasic", static_cast<std::uint64_t>(before.CreationTime.QuadPart), true}}));
  FILE_BASIC_INFO after{};
  {
    const OwnedHandle container = openDirectly(folder / "c.bin", FILE_READ_ATTRIBUTES, kShareAll);
    ASSERT_NE(::GetFileInformationByHandleEx(container.get(), FileBasicInfo, &after, sizeof after),
              0);
  }
  EXPECT_EQ(readFile(folder / "c.bin"), "new");
  // Wine keeps no creation time of its own: it reports another time, the
  // one set on the old container included, and only the call is seen.
  const bool keptByTheSystem =
      before.CreationTime.LowPart == old.dwLowDateTime &&
      static_cast<DWORD>(before.CreationTime.HighPart) == old.dwHighDateTime;
  if (keptByTheSystem) {
    EXPECT_EQ(after.CreationTime.QuadPart, before.CreationTime.QuadPart);
  }
}

// Whether the volume the file is on says it compresses files.
bool compresses(const fs::path& path) {
  const OwnedHandle file = openDirectly(path, FILE_READ_ATTRIBUTES, kShareAll);
  DWORD flags = 0;
  return file.isOpen() &&
         ::GetVolumeInformationByHandleW(file.get(), nullptr, 0, nullptr, nullptr, &flags, nullptr,
                                         0) != 0 &&
         (flags & FILE_FILE_COMPRESSION) != 0;
}

// Compression before the first write; a file system that compresses
// nothing is worth a warning, and one that compresses files compresses
// this one. Setting compression needs a handle that reads and writes data,
// which the new file's does.
TEST_F(ReplaceThroughTheCalls, ACompressedContainerComesBackSo) {
  calls.reportAttributes(FILE_ATTRIBUTE_COMPRESSED);
  std::vector<std::string> warnings;
  EXPECT_EQ(replace("new", &warnings), "");

  const std::vector<RecordedCall> creations = temporaryCreations();
  ASSERT_EQ(creations.size(), 1U);
  // GENERIC_READ and GENERIC_WRITE give FILE_READ_DATA and FILE_WRITE_DATA,
  // the rights FSCTL_SET_COMPRESSION is defined with.
  EXPECT_EQ(creations[0].access & kReadAndWrite, kReadAndWrite);
  const std::vector<RecordedCall> steps = calls.only({"compression", "write"});
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps[0].call, "compression");
  EXPECT_EQ(steps[0].value, kDefaultCompression);
  if (compresses(folder / "c.bin")) {
    EXPECT_TRUE(steps[0].succeeded) << "this volume compresses files";
    EXPECT_TRUE(warnings.empty());
  } else if (steps[0].succeeded) {
    EXPECT_TRUE(warnings.empty());
  } else {
    EXPECT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings.at(0).rfind("compression: ", 0), 0U);
  }
  EXPECT_EQ(readFile(folder / "c.bin"), "new");
}

// The system's refusal to compress, as a volume without compression gives
// it, is a warning and no failure.
TEST_F(ReplaceThroughTheCalls, CompressionTheVolumeRefusesIsAWarning) {
  calls.reportAttributes(FILE_ATTRIBUTE_COMPRESSED);
  calls.refuse("compression", {kInvalidFunction});
  std::vector<std::string> warnings;
  EXPECT_EQ(replace("new", &warnings), "");
  EXPECT_EQ(warnings,
            (std::vector<std::string>{"compression: " + systemErrorText(kInvalidFunction)}));
  EXPECT_EQ(readFile(folder / "c.bin"), "new");
}

// ---------------------------------------------------------------------------
// An encrypted container

// The new file is made with the container's encryption, by name, before it
// is opened; encryption is never asked of CreateFileW, which would give
// the user's default keys. Its handle must show it encrypted before any
// byte is written.
TEST_F(ReplaceThroughTheCalls, AnEncryptedContainersNewFileTakesItsEncryption) {
  calls.reportAttributes(FILE_ATTRIBUTE_ENCRYPTED);
  calls.standInForEncryption();
  calls.reportHandleAttributes(FILE_ATTRIBUTE_ENCRYPTED);
  EXPECT_EQ(replace("new"), "");

  const std::vector<RecordedCall> creations = temporaryCreations();
  ASSERT_EQ(creations.size(), 1U);
  EXPECT_EQ(creations[0].value & FILE_ATTRIBUTE_ENCRYPTED, 0U);
  const std::vector<RecordedCall> steps =
      calls.only({"duplicateEncryption", "create", "getBasic", "write"});
  std::vector<std::string> order;
  for (const RecordedCall& call : steps) {
    if (call.call == "create" && call.name != creations[0].name) continue;
    order.push_back(call.call);
  }
  ASSERT_GE(order.size(), 4U);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 4),
            (std::vector<std::string>{"duplicateEncryption", "create", "getBasic", "write"}));
  const std::vector<RecordedCall> copies = calls.only({"duplicateEncryption"});
  ASSERT_EQ(copies.size(), 1U);
  EXPECT_EQ(copies[0].name, creations[0].name);
  EXPECT_EQ(copies[0].value, static_cast<std::uint64_t>(CREATE_NEW));
  EXPECT_EQ(folder.contents(), (testing::FolderContents{{"c.bin", "new"}}));
}

TEST_F(ReplaceThroughTheCalls, AnEncryptedContainersTakenTemporaryNameIsTriedAgain) {
  calls.reportAttributes(FILE_ATTRIBUTE_ENCRYPTED);
  calls.standInForEncryption();
  calls.reportHandleAttributes(FILE_ATTRIBUTE_ENCRYPTED);
  calls.refuse("duplicateEncryption", {ERROR_FILE_EXISTS});
  EXPECT_EQ(replace("new"), "");
  const std::vector<RecordedCall> copies = calls.only({"duplicateEncryption"});
  ASSERT_EQ(copies.size(), 2U);
  EXPECT_NE(copies[0].name, copies[1].name);
  EXPECT_EQ(folder.contents(), (testing::FolderContents{{"c.bin", "new"}}));
}

struct EncryptionCase {
  const char* name;
  DWORD refusal;         // of the copy of the encryption
  bool encryptedHandle;  // whether the new handle shows the file encrypted
  std::string failure;
};

void PrintTo(const EncryptionCase& row, std::ostream* out) { *out << row.name; }

class EncryptionNotKept : public ReplaceThroughTheCalls,
                          public ::testing::WithParamInterface<EncryptionCase> {};

// Where the encryption cannot be copied (FAT, exFAT, a share, a user
// without the container's key) or the system makes the file plain, the
// pack fails, the container stays and nothing is left behind.
TEST_P(EncryptionNotKept, FailsThePackAndLeavesTheContainer) {
  const EncryptionCase& row = GetParam();
  calls.reportAttributes(FILE_ATTRIBUTE_ENCRYPTED);
  calls.standInForEncryption();
  calls.refuse("duplicateEncryption", {row.refusal});
  if (row.encryptedHandle) calls.reportHandleAttributes(FILE_ATTRIBUTE_ENCRYPTED);
  EXPECT_EQ(replace("new"), row.failure);
  EXPECT_TRUE(calls.only({"write", "renameEx", "rename"}).empty());
  EXPECT_EQ(folder.contents(), (testing::FolderContents{{"c.bin", "old container"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EncryptionNotKept,
    ::testing::Values(EncryptionCase{"CopyRefused", kNotSupported, true,
                                     "encryption: " + systemErrorText(kNotSupported)},
                      EncryptionCase{"KeyMissing", kAccessDenied, true,
                                     "encryption: " + systemErrorText(kAccessDenied)},
                      EncryptionCase{"MadePlain", kSucceeded, false,
                                     "encryption: the new file is not encrypted"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReplaceThroughTheCalls, ANewContainerKeepsTheFoldersAccessControlAndNothingElse) {
  target = folder.name("new.bin");
  EXPECT_EQ(replace("new"), "");
  EXPECT_TRUE(calls.only({"getDacl", "setDacl", "getBasic", "setBasic", "compression"}).empty());
  EXPECT_EQ(readFile(folder / "new.bin"), "new");
}

// ---------------------------------------------------------------------------
// Another file at the container's name meanwhile, and the lock of two packs

// Where there was no container, the rename replaces nothing: the rename
// with POSIX semantics without FILE_RENAME_REPLACE_IF_EXISTS, or the plain
// one with ReplaceIfExists FALSE.
TEST_F(ReplaceThroughTheCalls, ANewContainerIsRenamedWithoutReplacingAnything) {
  target = folder.name("new.bin");
  EXPECT_EQ(replace("new"), "");
  const std::vector<Step> renames = stepsOf(calls.only({"renameEx", "rename"}));
  ASSERT_FALSE(renames.empty());
  EXPECT_EQ(renames.front().call, "renameEx");
  EXPECT_EQ(renames.front().value, kNoReplaceFlags);
  if (!renames.front().succeeded) {
    EXPECT_EQ(std::vector<Step>(renames.begin() + 1, renames.end()),
              (std::vector<Step>{{"rename", 0, true}}));
  }
  EXPECT_EQ(readFile(folder / "new.bin"), "new");
}

enum class When { kBeforeAttributes, kBeforeCommit };

struct MeanwhileCase {
  const char* name;
  bool containerBefore;
  When when;
};

void PrintTo(const MeanwhileCase& row, std::ostream* out) { *out << row.name; }

class Meanwhile : public ReplaceThroughTheCalls,
                  public ::testing::WithParamInterface<MeanwhileCase> {};

// Another program puts a file at the name after the new one was made: the
// replace fails, names why, and leaves that file and nothing else.
TEST_P(Meanwhile, AnotherFileAtTheNameIsNeverReplaced) {
  const MeanwhileCase& row = GetParam();
  if (!row.containerBefore) fs::remove(folder / "c.bin");
  const auto putTheirs = [&] {
    folder.put("theirs", "their container");
    ASSERT_NE(::MoveFileExW((folder / "theirs").c_str(), (folder / "c.bin").c_str(),
                            MOVEFILE_REPLACE_EXISTING),
              0);
  };
  std::string failure;
  std::optional<FailureKind> kind;
  try {
    const std::unique_ptr<TemporaryFile> file = createWindowsTemporaryBeside(target, calls);
    file->append(bytesOf("new"));
    if (row.when == When::kBeforeAttributes) putTheirs();
    static_cast<void>(file->keepAttributes());
    if (row.when == When::kBeforeCommit) putTheirs();
    file->sync();
    file->commit();
  } catch (const SystemFailure& caught) {
    failure = fileFailure(target, caught).message();
    kind = caught.kind();
  }

  EXPECT_EQ(failure,
            target + ": " + (row.containerBefore ? replacedMeanwhile() : createdMeanwhile()));
  EXPECT_EQ(kind, FailureKind::kInUse);
  EXPECT_EQ(folder.contents(), (testing::FolderContents{{"c.bin", "their container"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Meanwhile,
    ::testing::Values(MeanwhileCase{"ReplacedBeforeTheAttributes", true, When::kBeforeAttributes},
                      MeanwhileCase{"ReplacedBeforeTheCommit", true, When::kBeforeCommit},
                      MeanwhileCase{"CreatedBeforeTheAttributes", false, When::kBeforeAttributes},
                      MeanwhileCase{"CreatedBeforeTheCommit", false, When::kBeforeCommit}),
    [](const auto& info) { return std::string(info.param.name); });

// Whether another handle could lock the byte at 2^63 now.
bool lockable(const fs::path& path) {
  const OwnedHandle other = openDirectly(path, GENERIC_READ, kShareAll);
  OVERLAPPED place{};
  place.OffsetHigh = 0x80000000U;
  if (!other.isOpen() ||
      ::LockFileEx(other.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &place) == 0) {
    return false;
  }
  static_cast<void>(::UnlockFileEx(other.get(), 0, 1, 0, &place));
  return true;
}

// One byte at 2^63, exclusive, waited for; the bytes that dolmer and
// dolmer-list read stay readable, and the lock goes with its object.
TEST_F(ReplaceThroughTheCalls, TheLockHoldsOneBytePastAnyDataAndNothingThatIsRead) {
  std::unique_ptr<ContainerLock> lock = lockWindowsContainer(target, calls);
  EXPECT_TRUE(lock->heldFile().has_value()) << "the file held is known";
  const std::vector<RecordedCall> locks = calls.only({"lock"});
  ASSERT_EQ(locks.size(), 1U);
  EXPECT_EQ(locks[0].value, kLockOffset);
  EXPECT_EQ(locks[0].value, std::uint64_t{1} << 63U);
  EXPECT_EQ(locks[0].access, static_cast<DWORD>(LOCKFILE_EXCLUSIVE_LOCK))
      << "an exclusive lock, waited for";
  EXPECT_FALSE(lockable(folder / "c.bin"));
  EXPECT_EQ(readFile(folder / "c.bin"), "old container");
  const std::unique_ptr<ReadableFile> reader = systemPlatform().openForReading(target, {});
  std::string seen(13, '\0');
  EXPECT_EQ(reader->read(std::as_writable_bytes(std::span(seen))), 13U);
  EXPECT_EQ(seen, "old container");

  lock.reset();
  EXPECT_TRUE(lockable(folder / "c.bin"));
}

TEST_F(ReplaceThroughTheCalls, ALockTheSystemRefusesIsNotHeldAndSaysWhy) {
  calls.refuse("lock", {kNotSupported});
  EXPECT_EQ(raisedAbout(target, [&] { lockWindowsContainer(target, calls); }),
            (Raised{FailureKind::kOther, target + ": " + systemErrorText(kNotSupported)}));
  EXPECT_TRUE(lockable(folder / "c.bin"));
}

// A container that may not be opened is not held either, and says why.
TEST_F(ReplaceThroughTheCalls, AContainerThatCannotBeOpenedIsNotHeldAndSaysWhy) {
  calls.refuseCreate(GENERIC_READ, {kAccessDenied});
  EXPECT_EQ(raisedAbout(target, [&] { lockWindowsContainer(target, calls); }),
            (Raised{FailureKind::kRefused, target + ": " + systemErrorText(kAccessDenied)}));
  EXPECT_TRUE(calls.only({"lock"}).empty());
}

TEST_F(ReplaceThroughTheCalls, NoContainerIsNoLockAndNoReason) {
  const std::unique_ptr<ContainerLock> lock = lockWindowsContainer(folder.name("none.bin"), calls);
  EXPECT_EQ(lock->heldFile(), std::nullopt);
  EXPECT_TRUE(calls.only({"lock"}).empty());
}

// The plain rename refuses to replace a file that any handle is open on,
// the lock's own too: the lock is given back just before it, and the pack
// under the lock replaces the container.
TEST_F(ReplaceThroughTheCalls, AContainerUnderThePacksOwnLockIsReplaced) {
  calls.refuse("renameEx", {kNotSupported});
  const std::unique_ptr<ContainerLock> lock = lockWindowsContainer(target, calls);
  ASSERT_TRUE(lock->heldFile().has_value());
  EXPECT_EQ(replace("new"), "");
  EXPECT_EQ(folder.contents(), (testing::FolderContents{{"c.bin", "new"}}));
  EXPECT_TRUE(lockable(folder / "c.bin"));
}

// ---------------------------------------------------------------------------
// A container held open by another program

// dolmer and dolmer-list share delete, so a container they are reading is
// replaced by the rename with POSIX semantics, and the reader keeps the
// bytes it opened. The plain rename, the only one Wine 8 has, refuses a
// target that anyone holds open: the container is in use and stays.
TEST_F(ReplaceThroughTheCalls, AContainerThatDolmerReadsIsReplacedWhereTheSystemAllows) {
  const std::unique_ptr<ReadableFile> reader = systemPlatform().openForReading(target, {});
  const std::string failure = replace("new");
  const std::vector<RecordedCall> renames = calls.only({"renameEx"});
  ASSERT_FALSE(renames.empty());
  if (renames.back().succeeded) {
    EXPECT_EQ(failure, "");
    EXPECT_EQ(folder.contents(), (testing::FolderContents{{"c.bin", "new"}}));
  } else {
    EXPECT_EQ(failure, target + ": in use by another program");
    EXPECT_EQ(folder.contents(), (testing::FolderContents{{"c.bin", "old container"}}));
  }
  std::string seen(13, '\0');
  EXPECT_EQ(reader->read(std::as_writable_bytes(std::span(seen))), 13U);
  EXPECT_EQ(seen, "old container");
}

// Explorer's preview shares reading only. Windows refuses the rename over
// it; where the system replaces the file anyway, there is nothing to see.
TEST_F(ReplaceThroughTheCalls, AContainerHeldWithoutSharingDeleteIsWaitedOnAndLeft) {
  const OwnedHandle held = openDirectly(folder / "c.bin", GENERIC_READ, FILE_SHARE_READ);
  ASSERT_TRUE(held.isOpen());
  const std::string failure = replace("new");
  if (failure.empty())
    GTEST_SKIP() << "this system renames over a file held without sharing delete";
  EXPECT_EQ(failure, target + ": in use by another program");
  EXPECT_EQ(stepsOf(calls.only({"wait"})).size(), kReplaceWaits.size());
  EXPECT_EQ(folder.contents(), (testing::FolderContents{{"c.bin", "old container"}}));
}

struct SharingCase {
  const char* name;
  bool untouched;  // dolmer-list's look, else dolmer's read
};

void PrintTo(const SharingCase& row, std::ostream* out) { *out << row.name; }

class ContainerBeingRead : public ::testing::TestWithParam<SharingCase> {
 protected:
  ScratchFolder folder{"sharing"};
};

TEST_P(ContainerBeingRead, MayBeReadRemovedOrRenamedOverButNotWritten) {
  folder.put("c.bin", "container");
  Platform& platform = systemPlatform();
  const std::unique_ptr<ReadableFile> reader =
      GetParam().untouched ? platform.openForReading(folder.name("c.bin"), kLooking)
                           : platform.openForReading(folder.name("c.bin"), {});
  const OwnedHandle otherReader = openDirectly(folder / "c.bin", GENERIC_READ, kShareAll);
  EXPECT_TRUE(otherReader.isOpen());
  const OwnedHandle remover = openDirectly(folder / "c.bin", DELETE, kShareAll);
  EXPECT_TRUE(remover.isOpen());
  const OwnedHandle writer = openDirectly(folder / "c.bin", GENERIC_WRITE, kShareAll);
  EXPECT_FALSE(writer.isOpen());
  EXPECT_EQ(::GetLastError(), kSharingViolation);
}

INSTANTIATE_TEST_SUITE_P(Rows, ContainerBeingRead,
                         ::testing::Values(SharingCase{"ByDolmer", false},
                                           SharingCase{"ByDolmerList", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Devices and streams

class DeviceName : public ::testing::TestWithParam<const char*> {};

// Whether the system takes the name for a device, as it resolves it: up to
// Windows 10 and in Wine a device name with any extension, in any folder;
// from Windows 11 on a bare one, and "nul" in any folder.
bool systemTakesForADevice(const std::string& name) {
  const std::wstring wide = *utf16FromUtf8(name);
  std::wstring full(MAX_PATH, L'\0');
  const DWORD length =
      ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  return length != 0 && full.starts_with(L"\\\\.\\");
}

// A device is never opened, never replaced.
TEST_P(DeviceName, IsNoRegularFileForDolmerPackAndDolmerList) {
  const std::string name = GetParam();
  if (!systemTakesForADevice(name)) GTEST_SKIP() << "this system takes " << name << " for a file";
  Platform& platform = systemPlatform();
  EXPECT_EQ(platform.lookAtName(name, {.kind = true}).kind, FileKind::kOther);
  const std::string refusal = name + ": not a regular file";
  const Raised notRegular{FailureKind::kNotRegular, refusal};
  EXPECT_EQ(raisedAbout(name, [&] { platform.openForReading(name, kLooking); }), notRegular);
  EXPECT_EQ(raisedAbout(name, [&] { platform.openForReading(name, kPieceReading); }), notRegular);
  EXPECT_EQ(raisedAbout(name, [&] { platform.createTemporaryBeside(name); }), notRegular);

  testing::FakeSystem system;
  const std::vector<std::string> arguments = {"dolmer-pack", name};
  EXPECT_EQ(runPackProgram(testing::ListedArguments(arguments), platform, system.console), 1);
  EXPECT_EQ(system.console.err, std::vector<std::string>{"dolmer-pack: " + refusal});
}

INSTANTIATE_TEST_SUITE_P(Names, DeviceName,
                         ::testing::Values("aux.bin", "nul.bin", "con.bin", "NUL", "com1.m",
                                           "lpt1.txt"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// Where the name lies, and whether the look went on to what is there.
struct Place {
  bool namesAPartOfAFile = false;
  bool onAnotherMachine = false;
  bool kindTold = false;
  bool operator==(const Place&) const = default;
};

void PrintTo(const Place& place, std::ostream* out) {
  *out << "part " << place.namesAPartOfAFile << " elsewhere " << place.onAnotherMachine
       << " kind told " << place.kindTold;
}

Place placeOf(const std::string& name) {
  const NameLook look = systemPlatform().lookAtName(name, {.place = true, .kind = true});
  return {look.namesAPartOfAFile, look.onAnotherMachine, look.kind.has_value()};
}

constexpr Place kAStream{true, false, false};
constexpr Place kOnAnotherMachine{false, true, false};
constexpr Place kHere{false, false, true};

TEST(Streams, AContainerNamedWithAStreamIsRefusedBeforeItsPiecesAreRead) {
  const ScratchFolder folder{"stream"};
  folder.put("data", "a file with streams");
  Platform& platform = systemPlatform();
  for (const char* leaf : {"data:s", "data::$DATA", "data:s.bin"}) {
    const std::string name = folder.name(leaf);
    EXPECT_EQ(placeOf(name), kAStream) << leaf;
    EXPECT_EQ(raisedAbout(name, [&] { platform.createTemporaryBeside(name); }),
              (Raised{FailureKind::kRefused, name + ": a stream cannot be replaced"}))
        << leaf;
  }
  EXPECT_EQ(placeOf(folder.name("data")), kHere);
  EXPECT_EQ(placeOf("C:data.bin"), kHere);

  testing::FakeSystem system;
  const std::vector<std::string> arguments = {"dolmer-pack", "data:s"};
  EXPECT_EQ(runPackProgram(testing::ListedArguments(arguments), platform, system.console), 1);
  EXPECT_EQ(system.console.err,
            std::vector<std::string>{"dolmer-pack: data:s: a stream cannot be replaced"});
  EXPECT_EQ(folder.contents(), (testing::FolderContents{{"data", "a file with streams"}}));
}

// A name that is a server alone, as every piece name is of a container
// whose base name is one, is a host to look for on the network: the look
// tells so from the name and ends before anything is opened. A name with a
// share is a name like any other, and so is one in the system's own forms.
TEST(Shares, ANameThatIsAServerAloneIsToldBeforeAnythingIsOpened) {
  for (const char* name : {R"(\\1001.m)", R"(\\server01.m)", "//server01.m", R"(\\01.m)"}) {
    EXPECT_EQ(placeOf(name), kOnAnotherMachine) << name;
  }
  for (const char* name : {R"(\\10.0.0.5\s\x.bin)", R"(\\server\share\x01.m)",
                           R"(C:\Users\first01.m)", R"(\\?\C:\x01.m)", R"(\\.\x01.m)"}) {
    // The place alone: a look at what is there would go to the network.
    const NameLook look = systemPlatform().lookAtName(name, {.place = true});
    EXPECT_FALSE(look.onAnotherMachine) << name;
    EXPECT_FALSE(look.namesAPartOfAFile) << name;
  }
}

// dolmer-pack refuses a container whose base name is a server alone before
// anything is opened.
TEST(Shares, ABaseNameThatIsAServerAloneIsRefusedBeforeAnythingIsOpened) {
  Platform& platform = systemPlatform();

  testing::FakeSystem system;
  const std::vector<std::string> arguments = {"dolmer-pack", R"(\\10.0.0.5\s\x.bin)"};
  EXPECT_EQ(runPackProgram(testing::ListedArguments(arguments), platform, system.console), 1);
  ASSERT_FALSE(system.console.err.empty());
  EXPECT_EQ(system.console.err.back(),
            R"(dolmer-pack: \\10.0.0.5\s\x.bin: the pieces would be \\1001.m ... \\1012.m, )"
            "on another machine");
}

// dolmer-list refuses it too, before it looks at any piece name; dolmer
// uses the names as formed.
TEST(Shares, DolmerListRefusesABaseNameThatIsAServerAlone) {
  Platform& platform = systemPlatform();
  for (const bool compare : {false, true}) {
    testing::FakeSystem system;
    std::vector<std::string> arguments = {"dolmer-list"};
    if (compare) arguments.emplace_back("--compare");
    arguments.emplace_back(R"(\\10.0.0.5\s\x.bin)");
    // With --compare, pieces that cannot be looked at are trouble.
    EXPECT_EQ(runListProgram(testing::ListedArguments(arguments), platform, system.console),
              compare ? 2 : 1);
    EXPECT_TRUE(system.console.out.empty());
    EXPECT_EQ(system.console.err,
              std::vector<std::string>{R"(dolmer-list: \\10.0.0.5\s\x.bin: the pieces would be )"
                                       R"(\\1001.m ... \\1012.m, on another machine)"});
  }
}

}  // namespace
}  // namespace dolmer
