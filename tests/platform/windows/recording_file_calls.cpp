#include "recording_file_calls.h"

#include <algorithm>
#include <utility>

namespace dolmer::windows_testing {

std::vector<RecordedCall> RecordingFileCalls::only(
    std::initializer_list<std::string_view> names) const {
  std::vector<RecordedCall> chosen;
  std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(chosen),
               [&](const RecordedCall& call) {
                 return std::find(names.begin(), names.end(), call.call) != names.end();
               });
  return chosen;
}

DWORD RecordingFileCalls::refusalFor(const std::string& call) {
  std::deque<DWORD>& codes = refusals_[call];
  if (codes.empty()) return ERROR_SUCCESS;
  const DWORD code = codes.front();
  codes.pop_front();
  return code;
}

BOOL RecordingFileCalls::recorded(RecordedCall call, BOOL result) {
  const DWORD code = ::GetLastError();
  call.succeeded = result != 0;
  calls_.push_back(std::move(call));
  ::SetLastError(code);
  return result;
}

HANDLE RecordingFileCalls::createFile(const std::wstring& name, DWORD access, DWORD sharing,
                                      DWORD disposition, DWORD flagsAndAttributes) {
  std::deque<DWORD>& byAccess = createRefusals_[access];
  DWORD refusal = ERROR_SUCCESS;
  if (byAccess.empty()) {
    refusal = refusalFor("create");
  } else {
    refusal = byAccess.front();
    byAccess.pop_front();
  }
  const HANDLE handle =
      refusal != ERROR_SUCCESS
          ? (::SetLastError(refusal), INVALID_HANDLE_VALUE)
          : system_.createFile(name, access, sharing, disposition, flagsAndAttributes);
  recorded({"create", flagsAndAttributes, access, name}, handle != INVALID_HANDLE_VALUE);
  return handle;
}

BOOL RecordingFileCalls::writeFile(HANDLE file, const void* data, DWORD size, DWORD* written) {
  const DWORD refusal = refusalFor("write");
  if (refusal != ERROR_SUCCESS) ::SetLastError(refusal);
  return recorded({"write", size},
                  refusal != ERROR_SUCCESS ? FALSE : system_.writeFile(file, data, size, written));
}

BOOL RecordingFileCalls::flushFileBuffers(HANDLE file) {
  const DWORD refusal = refusalFor("flush");
  if (refusal != ERROR_SUCCESS) ::SetLastError(refusal);
  return recorded({"flush"}, refusal != ERROR_SUCCESS ? FALSE : system_.flushFileBuffers(file));
}

namespace {

// The name and value a SetFileInformationByHandle call is recorded by.
RecordedCall setCallOf(FILE_INFO_BY_HANDLE_CLASS kind, const void* information) {
  switch (static_cast<int>(kind)) {
    case FileDispositionInfo:
      return {"disposition",
              static_cast<const FILE_DISPOSITION_INFO*>(information)->DeleteFile ? 1U : 0U};
    case FileRenameInfo:
      return {"rename", static_cast<const FILE_RENAME_INFO*>(information)->ReplaceIfExists};
    case 22:  // FileRenameInfoEx, whose flags share the first member
      return {"renameEx", *static_cast<const DWORD*>(information)};
    case FileBasicInfo:
      return {"setBasic",
              static_cast<std::uint64_t>(
                  static_cast<const FILE_BASIC_INFO*>(information)->CreationTime.QuadPart)};
    default:
      return {"setInformation", static_cast<std::uint64_t>(kind)};
  }
}

}  // namespace

BOOL RecordingFileCalls::setFileInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                            void* information, DWORD size) {
  RecordedCall call = setCallOf(kind, information);
  const DWORD refusal = refusalFor(call.call);
  if (refusal != ERROR_SUCCESS) ::SetLastError(refusal);
  return recorded(std::move(call), refusal != ERROR_SUCCESS
                                       ? FALSE
                                       : system_.setFileInformation(file, kind, information, size));
}

BOOL RecordingFileCalls::getFileInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                            void* information, DWORD size) {
  // The identity is asked for apart from the times, so that a refusal
  // meant for one does not reach the other.
  const std::string call = kind == FileIdInfo ? "getId" : "getBasic";
  const DWORD refusal = refusalFor(call);
  if (refusal != ERROR_SUCCESS) ::SetLastError(refusal);
  const BOOL got =
      refusal != ERROR_SUCCESS ? FALSE : system_.getFileInformation(file, kind, information, size);
  if (got != 0 && kind == FileBasicInfo) {
    static_cast<FILE_BASIC_INFO*>(information)->FileAttributes |= handleAttributes_;
  }
  if (got != 0 && kind == FileAttributeTagInfo && tag_ != 0) {
    auto* entry = static_cast<FILE_ATTRIBUTE_TAG_INFO*>(information);
    entry->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    entry->ReparseTag = tag_;
  }
  return recorded({call, static_cast<std::uint64_t>(kind)}, got);
}

DWORD RecordingFileCalls::getFileAttributes(const std::wstring& name) {
  DWORD attributes = system_.getFileAttributes(name);
  const DWORD code = ::GetLastError();
  if (attributes != INVALID_FILE_ATTRIBUTES) attributes |= extraAttributes_;
  calls_.emplace_back("attributes", attributes, 0, name, attributes != INVALID_FILE_ATTRIBUTES);
  ::SetLastError(code);
  return attributes;
}

BOOL RecordingFileCalls::findReparseTag(const std::wstring& name, DWORD* tag) {
  BOOL found = system_.findReparseTag(name, tag);
  if (found != 0 && tag_ != 0) *tag = tag_;
  return recorded({"findTag", found != 0 ? *tag : 0, 0, name}, found);
}

DWORD RecordingFileCalls::getFinalPathName(HANDLE file, wchar_t* path, DWORD size, DWORD flags) {
  const DWORD refusal = refusalFor("finalPath");
  DWORD length = 0;
  if (refusal != ERROR_SUCCESS) {
    ::SetLastError(refusal);
  } else {
    length = system_.getFinalPathName(file, path, size, flags);
  }
  recorded({"finalPath", flags}, length != 0 ? TRUE : FALSE);
  return length;
}

DWORD RecordingFileCalls::getDacl(HANDLE file, ACL** dacl, void** descriptor) {
  const DWORD refusal = refusalFor("getDacl");
  const DWORD code = refusal != ERROR_SUCCESS ? refusal : system_.getDacl(file, dacl, descriptor);
  calls_.emplace_back("getDacl", code, 0, std::wstring(), code == ERROR_SUCCESS);
  return code;
}

DWORD RecordingFileCalls::setDacl(HANDLE file, DWORD information, ACL* dacl) {
  const DWORD refusal = refusalFor("setDacl");
  const DWORD code = refusal != ERROR_SUCCESS ? refusal : system_.setDacl(file, information, dacl);
  calls_.emplace_back("setDacl", information, 0, std::wstring(), code == ERROR_SUCCESS);
  return code;
}

DWORD RecordingFileCalls::duplicateEncryption(const std::wstring& source,
                                              const std::wstring& destination, DWORD disposition,
                                              DWORD attributes) {
  DWORD code = refusalFor("duplicateEncryption");
  if (code == ERROR_SUCCESS && standInForEncryption_) {
    const HANDLE made = system_.createFile(destination, GENERIC_WRITE, 0, disposition, attributes);
    code = made == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
    if (made != INVALID_HANDLE_VALUE) static_cast<void>(::CloseHandle(made));
  } else if (code == ERROR_SUCCESS) {
    code = system_.duplicateEncryption(source, destination, disposition, attributes);
  }
  calls_.emplace_back("duplicateEncryption", disposition, 0, destination, code == ERROR_SUCCESS);
  return code;
}

BOOL RecordingFileCalls::setFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access,
                                     const FILETIME* write) {
  const DWORD refusal = refusalFor("setTime");
  if (refusal != ERROR_SUCCESS) ::SetLastError(refusal);
  const std::uint64_t accessTime =
      access == nullptr ? 0
                        : (std::uint64_t{access->dwHighDateTime} << 32U) | access->dwLowDateTime;
  return recorded(
      {"setTime", accessTime},
      refusal != ERROR_SUCCESS ? FALSE : system_.setFileTime(file, creation, access, write));
}

BOOL RecordingFileCalls::getVolumeFlags(HANDLE file, DWORD* flags) {
  const BOOL got =
      reportsVolumeFlags_ ? (*flags = volumeFlags_, TRUE) : system_.getVolumeFlags(file, flags);
  return recorded({"volumeFlags", got != 0 ? *flags : 0}, got);
}

BOOL RecordingFileCalls::setCompression(HANDLE file, USHORT format) {
  const DWORD refusal = refusalFor("compression");
  if (refusal != ERROR_SUCCESS) ::SetLastError(refusal);
  return recorded({"compression", format},
                  refusal != ERROR_SUCCESS ? FALSE : system_.setCompression(file, format));
}

void RecordingFileCalls::wait(DWORD milliseconds) { calls_.emplace_back("wait", milliseconds); }

BOOL RecordingFileCalls::lockFile(HANDLE file, DWORD flags, std::uint64_t offset,
                                  std::uint64_t length) {
  const DWORD refusal = refusalFor("lock");
  if (refusal != ERROR_SUCCESS) ::SetLastError(refusal);
  return recorded({"lock", offset, flags},
                  refusal != ERROR_SUCCESS ? FALSE : system_.lockFile(file, flags, offset, length));
}

}  // namespace dolmer::windows_testing
