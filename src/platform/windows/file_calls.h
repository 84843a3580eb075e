// The Win32 calls behind the replace of a container, one virtual function
// each, shaped as the system's own: a failure returns what the call returns
// and leaves its code for GetLastError. The real ones go straight to the
// system; a test puts a recording stand-in in their place to see the order
// of the calls and their flags, and to have any one of them refused.
// Windows only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/platform.h"
#include "platform/windows/windows_headers.h"

namespace dolmer {

class FileCalls {
 public:
  FileCalls() = default;
  FileCalls(const FileCalls&) = delete;
  FileCalls& operator=(const FileCalls&) = delete;
  virtual ~FileCalls() = default;

  // CreateFileW without security attributes or template.
  virtual HANDLE createFile(const std::wstring& name, DWORD access, DWORD sharing,
                            DWORD disposition, DWORD flagsAndAttributes) = 0;
  virtual BOOL writeFile(HANDLE file, const void* data, DWORD size, DWORD* written) = 0;
  virtual BOOL flushFileBuffers(HANDLE file) = 0;
  virtual BOOL setFileInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                                  DWORD size) = 0;
  virtual BOOL getFileInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                                  DWORD size) = 0;
  virtual DWORD getFileAttributes(const std::wstring& name) = 0;
  // FindFirstFileW and FindClose for the reparse tag of the entry of that
  // name (WIN32_FIND_DATAW's dwReserved0).
  virtual BOOL findReparseTag(const std::wstring& name, DWORD* tag) = 0;
  virtual DWORD getFinalPathName(HANDLE file, wchar_t* path, DWORD size, DWORD flags) = 0;
  // GetSecurityInfo for a file's DACL, with its security descriptor to be
  // given back with LocalFree; the error code is returned, not left.
  virtual DWORD getDacl(HANDLE file, ACL** dacl, void** descriptor) = 0;
  // SetSecurityInfo for a file's DACL; information says whether it is
  // protected. The error code is returned, not left.
  virtual DWORD setDacl(HANDLE file, DWORD information, ACL* dacl) = 0;
  // DuplicateEncryptionInfoFile without security attributes: the file
  // destination made, or opened, with the encryption of source; the error
  // code is returned, not left.
  virtual DWORD duplicateEncryption(const std::wstring& source, const std::wstring& destination,
                                    DWORD disposition, DWORD attributes) = 0;
  // SetFileTime; a null time, or one of 0, is left as it is.
  virtual BOOL setFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access,
                           const FILETIME* write) = 0;
  // GetVolumeInformationByHandleW for the flags of the file system the
  // file is on.
  virtual BOOL getVolumeFlags(HANDLE file, DWORD* flags) = 0;
  // DeviceIoControl with FSCTL_SET_COMPRESSION.
  virtual BOOL setCompression(HANDLE file, USHORT format) = 0;
  // Sleep: the waits between attempts to replace a file that is in use.
  virtual void wait(DWORD milliseconds) = 0;
  // LockFileEx of length bytes from offset, on a handle opened for
  // synchronous use, so that a lock held elsewhere is waited for unless
  // flags say otherwise.
  virtual BOOL lockFile(HANDLE file, DWORD flags, std::uint64_t offset, std::uint64_t length) = 0;
};

// The system's own calls.
FileCalls& systemFileCalls();

// Which file the handle is open on: the volume serial number and the
// 128-bit file ID (FileIdInfo), or where the system has no FileIdInfo,
// the 64-bit file index, which ReFS does not keep unique. Empty, the code
// left for GetLastError, when the system tells neither.
std::optional<FileIdentity> identityOfHandle(HANDLE file, FileCalls& calls);

// Writes all of data at the handle's position, in blocks of at most
// kLargestTransfer. Raises SystemFailure for a refused write, and of
// ERROR_DISK_FULL for a write that writes nothing.
void writeWhole(HANDLE file, std::span<const std::byte> data, FileCalls& calls);

}  // namespace dolmer
