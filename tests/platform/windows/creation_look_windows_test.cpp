// The Windows look at piece names before dolmer's open, over stand-in
// system calls: a name the system refuses, the volume's longest name,
// folders, read-only files, links to nothing, devices and pipes, and what
// the look hands on of an existing file. The real calls meet the real
// dolmer in tests/dolmer-list/list_prediction_test.cpp; a read-only file
// is only here, since Wine run by root writes it.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/platform.h"
#include "platform/windows/creation_look_windows.h"
#include "platform/windows/system_text.h"
#include "platform/windows/windows_headers.h"

namespace dolmer {
namespace {

constexpr DWORD kFileNotFound = ERROR_FILE_NOT_FOUND;
constexpr DWORD kPathNotFound = ERROR_PATH_NOT_FOUND;
constexpr DWORD kAccessDenied = ERROR_ACCESS_DENIED;
constexpr DWORD kNameTooLong = ERROR_FILENAME_EXCED_RANGE;
constexpr DWORD kInvalidName = ERROR_INVALID_NAME;

// Names are looked up as given; a full path is the name behind C:\work\.
class StandInCalls final : public CreationLookCalls {
 public:
  std::map<std::wstring, DWORD> entries;  // name -> attributes
  std::map<std::wstring, ExistingFile> files;
  std::map<std::wstring, DWORD> errors;  // name -> the error of its look
  DWORD longest = 255;
  int opens = 0;
  int volumeLooks = 0;

  DWORD attributes(const std::wstring& name, DWORD& error) override {
    if (const auto found = entries.find(name); found != entries.end()) return found->second;
    const auto failing = errors.find(name);
    error = failing == errors.end() ? kFileNotFound : failing->second;
    return INVALID_FILE_ATTRIBUTES;
  }
  std::wstring fullPath(const std::wstring& name) override { return L"C:\\work\\" + name; }
  DWORD longestComponent(const std::wstring& /*folder*/) override {
    ++volumeLooks;
    return longest;
  }
  std::optional<ExistingFile> existingFile(const std::wstring& name, DWORD& error) override {
    ++opens;
    if (const auto found = files.find(name); found != files.end()) return found->second;
    error = kFileNotFound;
    return std::nullopt;
  }
};

using Kind = CreationOutlook::Kind;

CreationOutlook lookAtOne(const std::string& name, StandInCalls& calls) {
  const std::vector<CreationOutlook> outlooks = lookBeforeCreatingWindows({name}, calls);
  EXPECT_EQ(outlooks.size(), 1U);
  return outlooks.empty() ? CreationOutlook{} : outlooks.front();
}

// The system refuses a path past MAX_PATH where long paths are not enabled
// for the program, to dolmer's open as to the look.
TEST(WindowsCreationLook, ANameTheSystemRefusesFails) {
  const std::string name = std::string(248, 'a') + "01.m";
  StandInCalls calls;
  calls.errors[std::wstring(248, L'a') + L"01.m"] = kNameTooLong;
  const CreationOutlook refused = lookAtOne(name, calls);
  EXPECT_EQ(refused.kind, Kind::kRefused);
  EXPECT_EQ(refused.reason, systemErrorText(kNameTooLong));
  calls.errors.clear();
  EXPECT_EQ(lookAtOne(name, calls).kind, Kind::kNew);
}

TEST(WindowsCreationLook, ANameLongerThanTheVolumeTakesFails) {
  StandInCalls calls;
  const std::string name = "sub\\" + std::string(252, 'a') + "01.m";  // 256 characters
  const CreationOutlook refused = lookAtOne(name, calls);
  EXPECT_EQ(refused.kind, Kind::kRefused);
  EXPECT_EQ(refused.reason, systemErrorText(kInvalidName));
  calls.longest = 300;
  EXPECT_EQ(lookAtOne(name, calls).kind, Kind::kNew);
}

TEST(WindowsCreationLook, TellsWhatEachNameLeadsTo) {
  StandInCalls calls;
  const FileIdentity identity{7, {1, 2}};
  calls.entries[L"folder.m"] = FILE_ATTRIBUTE_DIRECTORY;
  calls.entries[L"read-only.m"] = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;
  calls.files[L"read-only.m"] = {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, true, identity};
  calls.entries[L"existing.m"] = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN;
  calls.files[L"existing.m"] = {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN, true, identity};
  calls.entries[L"link.m"] = FILE_ATTRIBUTE_REPARSE_POINT;
  calls.files[L"link.m"] = {FILE_ATTRIBUTE_READONLY, true, identity};
  calls.entries[L"dangling.m"] = FILE_ATTRIBUTE_REPARSE_POINT;
  calls.entries[L"pipe.m"] = FILE_ATTRIBUTE_NORMAL;
  calls.files[L"pipe.m"] = {FILE_ATTRIBUTE_NORMAL, false, identity};
  calls.errors[L"none\\x.m"] = kPathNotFound;
  const std::vector<std::string> names = {"new.m",      "folder.m",  "read-only.m",
                                          "existing.m", "link.m",    "dangling.m",
                                          "pipe.m",     "none\\x.m", "\xff.m"};

  const std::vector<CreationOutlook> outlooks = lookBeforeCreatingWindows(names, calls);

  ASSERT_EQ(outlooks.size(), names.size());
  const std::string denied = systemErrorText(kAccessDenied);
  EXPECT_EQ(outlooks[0].kind, Kind::kNew);
  EXPECT_EQ(outlooks[1].kind, Kind::kRefused);
  EXPECT_EQ(outlooks[1].reason, denied);
  EXPECT_EQ(outlooks[2].kind, Kind::kRefused);
  EXPECT_EQ(outlooks[2].reason, denied);
  EXPECT_EQ(outlooks[3].kind, Kind::kExisting);
  EXPECT_EQ(outlooks[3].identity, identity);
  EXPECT_EQ(outlooks[4].kind, Kind::kRefused) << "a link to a read-only file";
  EXPECT_EQ(outlooks[5].kind, Kind::kNew) << "the open creates what a link to nothing names";
  EXPECT_EQ(outlooks[6].kind, Kind::kNotRegular);
  EXPECT_EQ(outlooks[7].kind, Kind::kRefused);
  EXPECT_EQ(outlooks[7].reason, systemErrorText(kPathNotFound));
  EXPECT_EQ(outlooks[8].kind, Kind::kRefused);
  EXPECT_EQ(calls.opens, 5) << "only names that are there are opened";
  EXPECT_EQ(calls.volumeLooks, 2) << "one for each folder";
}

}  // namespace
}  // namespace dolmer
