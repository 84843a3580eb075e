#include "platform/windows/file_calls.h"

#include <aclapi.h>
#include <winefs.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>

#include "core/transfer_size.h"
#include "platform/windows/windows_system.h"

namespace dolmer {
namespace {

class SystemFileCalls final : public FileCalls {
 public:
  HANDLE createFile(const std::wstring& name, DWORD access, DWORD sharing, DWORD disposition,
                    DWORD flagsAndAttributes) override {
    return ::CreateFileW(name.c_str(), access, sharing, nullptr, disposition, flagsAndAttributes,
                         nullptr);
  }

  BOOL writeFile(HANDLE file, const void* data, DWORD size, DWORD* written) override {
    return ::WriteFile(file, data, size, written, nullptr);
  }

  BOOL flushFileBuffers(HANDLE file) override { return ::FlushFileBuffers(file); }

  BOOL setFileInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                          DWORD size) override {
    return ::SetFileInformationByHandle(file, kind, information, size);
  }

  BOOL getFileInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                          DWORD size) override {
    return ::GetFileInformationByHandleEx(file, kind, information, size);
  }

  DWORD getFileAttributes(const std::wstring& name) override {
    return ::GetFileAttributesW(name.c_str());
  }

  BOOL findReparseTag(const std::wstring& name, DWORD* tag) override {
    WIN32_FIND_DATAW entry{};
    const HANDLE search = ::FindFirstFileW(name.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return FALSE;
    static_cast<void>(::FindClose(search));
    *tag = entry.dwReserved0;
    return TRUE;
  }

  DWORD getFinalPathName(HANDLE file, wchar_t* path, DWORD size, DWORD flags) override {
    return ::GetFinalPathNameByHandleW(file, path, size, flags);
  }

  DWORD getDacl(HANDLE file, ACL** dacl, void** descriptor) override {
    return ::GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                             dacl, nullptr, descriptor);
  }

  DWORD setDacl(HANDLE file, DWORD information, ACL* dacl) override {
    return ::SetSecurityInfo(file, SE_FILE_OBJECT, information, nullptr, nullptr, dacl, nullptr);
  }

  DWORD duplicateEncryption(const std::wstring& source, const std::wstring& destination,
                            DWORD disposition, DWORD attributes) override {
    return ::DuplicateEncryptionInfoFile(source.c_str(), destination.c_str(), disposition,
                                         attributes, nullptr);
  }

  BOOL setFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access,
                   const FILETIME* write) override {
    return ::SetFileTime(file, creation, access, write);
  }

  BOOL getVolumeFlags(HANDLE file, DWORD* flags) override {
    return ::GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, flags, nullptr, 0);
  }

  BOOL setCompression(HANDLE file, USHORT format) override {
    DWORD returned = 0;
    return ::DeviceIoControl(file, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0,
                             &returned, nullptr);
  }

  void wait(DWORD milliseconds) override { ::Sleep(milliseconds); }

  BOOL lockFile(HANDLE file, DWORD flags, std::uint64_t offset, std::uint64_t length) override {
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(offset & 0xffffffffU);
    place.OffsetHigh = static_cast<DWORD>(offset >> 32U);
    return ::LockFileEx(file, flags, 0, static_cast<DWORD>(length & 0xffffffffU),
                        static_cast<DWORD>(length >> 32U), &place);
  }
};

std::uint64_t bytesAt(const BYTE* bytes) {
  std::uint64_t value = 0;
  for (int k = 7; k >= 0; --k) value = (value << 8U) | bytes[k];  // NOLINT: the ID's bytes
  return value;
}

}  // namespace

FileCalls& systemFileCalls() {
  static SystemFileCalls calls;
  return calls;
}

// A file system without 128-bit ids reports 0, and a file whose id cannot
// be established all ones: then the 64-bit index, which has the same two
// values for the same cases. Nothing where the file has neither, as a
// device or some remote file systems: such a file cannot be told from
// another.
std::optional<FileIdentity> identityOfHandle(HANDLE file, FileCalls& calls) {
  const auto known = [](std::uint64_t low, std::uint64_t high) {
    const std::uint64_t kNone = 0;
    const std::uint64_t kUnknown = ~std::uint64_t{0};
    return !(low == kNone && high == kNone) && !(low == kUnknown && high == kUnknown);
  };
  FILE_ID_INFO id{};
  if (calls.getFileInformation(file, FileIdInfo, &id, sizeof id) != 0) {
    const BYTE* bytes = &id.FileId.Identifier[0];
    const FileIdentity identity{.volume = id.VolumeSerialNumber,
                                .file = {bytesAt(bytes), bytesAt(bytes + 8)}};
    if (known(identity.file[0], identity.file[1])) return identity;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (::GetFileInformationByHandle(file, &information) == 0) return std::nullopt;
  const std::uint64_t index =
      (std::uint64_t{information.nFileIndexHigh} << 32U) | information.nFileIndexLow;
  if (!known(index, index)) return std::nullopt;
  return FileIdentity{.volume = information.dwVolumeSerialNumber, .file = {index, 0}};
}

void writeWhole(HANDLE file, std::span<const std::byte> data, FileCalls& calls) {
  while (!data.empty()) {
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(data.size(), kLargestTransfer));
    if (calls.writeFile(file, data.data(), size, &written) == 0) raiseLastError();
    if (written == 0) throw windowsFailure(ERROR_DISK_FULL);
    data = data.subspan(written);
  }
}

}  // namespace dolmer
