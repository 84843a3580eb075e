// The system's file calls with a record of each one and refusals on
// request, for the tests of the Windows replace: every call goes to the
// system unless the test has asked for it to be refused, and the record
// shows the order of the calls, their flags and what came of them. The
// waits are recorded, never slept. Windows only.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/windows/file_calls.h"

namespace dolmer::windows_testing {

// One call: its name ("create", "write", "flush", "disposition", "renameEx",
// "rename", "getBasic", "setBasic", "attributes", "findTag", "finalPath",
// "volumeFlags", "getDacl", "setDacl", "compression", "wait", "getId",
// "lock", "setTime", "duplicateEncryption"), the value that tells it apart (the flags and
// attributes of a
// create, the offset of a lock, whose flags are its access, DeleteFile of a
// disposition,
// the flags of a rename, the form of a final path, the information of a
// DACL set, the creation time of a basic set, the milliseconds of a wait,
// the access time of a time set, 0 for none, the disposition of an
// encryption copied, whose name is its destination's),
// the access of a create, the name it was given and whether it succeeded.
struct RecordedCall {
  RecordedCall(std::string call, std::uint64_t value = 0, DWORD access = 0, std::wstring name = {},
               bool succeeded = true)
      : call(std::move(call)),
        value(value),
        access(access),
        name(std::move(name)),
        succeeded(succeeded) {}

  std::string call;
  std::uint64_t value = 0;
  DWORD access = 0;
  std::wstring name;
  bool succeeded = true;
};

class RecordingFileCalls final : public FileCalls {
 public:
  // The next calls of that name fail with these codes, one code each;
  // ERROR_SUCCESS lets one through.
  void refuse(const std::string& call, std::initializer_list<DWORD> codes) {
    refusals_[call].insert(refusals_[call].end(), codes);
  }
  // The next creates that ask for exactly this access fail with these
  // codes, one code each, ahead of the refusals of every create.
  void refuseCreate(DWORD access, std::initializer_list<DWORD> codes) {
    createRefusals_[access].insert(createRefusals_[access].end(), codes);
  }
  // Attributes every attribute query reports on top of the system's.
  void reportAttributes(DWORD attributes) { extraAttributes_ = attributes; }
  // The encryption is copied by a plain CreateFileW of the destination, as
  // the system would make it where it encrypts files: Wine does not.
  void standInForEncryption() { standInForEncryption_ = true; }
  // Attributes every FileBasicInfo of a handle reports on top of the
  // system's.
  void reportHandleAttributes(DWORD attributes) { handleAttributes_ = attributes; }
  // The reparse tag every entry is reported to have: by FindFirstFileW, and
  // by FileAttributeTagInfo with the reparse point attribute.
  void reportTag(DWORD tag) { tag_ = tag; }
  // The file system flags every volume is reported to have.
  void reportVolumeFlags(DWORD flags) {
    volumeFlags_ = flags;
    reportsVolumeFlags_ = true;
  }

  [[nodiscard]] const std::vector<RecordedCall>& calls() const { return calls_; }
  // The calls of those names, in their order.
  [[nodiscard]] std::vector<RecordedCall> only(std::initializer_list<std::string_view> names) const;

  HANDLE createFile(const std::wstring& name, DWORD access, DWORD sharing, DWORD disposition,
                    DWORD flagsAndAttributes) override;
  BOOL writeFile(HANDLE file, const void* data, DWORD size, DWORD* written) override;
  BOOL flushFileBuffers(HANDLE file) override;
  BOOL setFileInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                          DWORD size) override;
  BOOL getFileInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                          DWORD size) override;
  DWORD getFileAttributes(const std::wstring& name) override;
  BOOL findReparseTag(const std::wstring& name, DWORD* tag) override;
  DWORD getFinalPathName(HANDLE file, wchar_t* path, DWORD size, DWORD flags) override;
  DWORD getDacl(HANDLE file, ACL** dacl, void** descriptor) override;
  DWORD setDacl(HANDLE file, DWORD information, ACL* dacl) override;
  DWORD duplicateEncryption(const std::wstring& source, const std::wstring& destination,
                            DWORD disposition, DWORD attributes) override;
  BOOL setFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access,
                   const FILETIME* write) override;
  BOOL getVolumeFlags(HANDLE file, DWORD* flags) override;
  BOOL setCompression(HANDLE file, USHORT format) override;
  void wait(DWORD milliseconds) override;
  BOOL lockFile(HANDLE file, DWORD flags, std::uint64_t offset, std::uint64_t length) override;

 private:
  // The refusal's code for the next call of that name, ERROR_SUCCESS when
  // it goes through.
  DWORD refusalFor(const std::string& call);
  // Records a call that returns a BOOL and leaves its code.
  BOOL recorded(RecordedCall call, BOOL result);

  FileCalls& system_ = systemFileCalls();
  std::map<std::string, std::deque<DWORD>> refusals_;
  std::map<DWORD, std::deque<DWORD>> createRefusals_;
  std::vector<RecordedCall> calls_;
  DWORD extraAttributes_ = 0;
  DWORD handleAttributes_ = 0;
  bool standInForEncryption_ = false;
  DWORD tag_ = 0;
  DWORD volumeFlags_ = 0;
  bool reportsVolumeFlags_ = false;
};

}  // namespace dolmer::windows_testing
