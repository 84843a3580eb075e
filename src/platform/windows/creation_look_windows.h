// What dolmer's open of a piece file would meet on Windows, told without
// creating or changing anything: the name as the system takes it (the
// path limit, long paths included), the volume's longest name, a folder
// at the name, a read-only file, and the identity of an existing file,
// which only a handle gives: the file is opened for no data access and
// shared with everyone. Permissions by access control lists are not
// checked. Windows only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/platform.h"
#include "platform/windows/windows_headers.h"

namespace dolmer {

// An existing file, opened at the end of its links for no data access.
struct ExistingFile {
  DWORD attributes = 0;
  // A file on disk, not a device or a pipe.
  bool onDisk = true;
  FileIdentity identity;
};

// The system calls of the look, one virtual function each, so that a test
// can give the answers of a volume or a system setting that Wine does not
// have.
class CreationLookCalls {
 public:
  CreationLookCalls() = default;
  CreationLookCalls(const CreationLookCalls&) = delete;
  CreationLookCalls& operator=(const CreationLookCalls&) = delete;
  virtual ~CreationLookCalls() = default;

  // GetFileAttributesW of the name as given, which the system takes by the
  // rules of dolmer's CreateFileW: past MAX_PATH only where long paths are
  // enabled (LongPathsEnabled, and the program's manifest long-path aware);
  // INVALID_FILE_ATTRIBUTES with the code in error.
  virtual DWORD attributes(const std::wstring& name, DWORD& error) = 0;
  // GetFullPathNameW; empty when the system makes no full path of it.
  virtual std::wstring fullPath(const std::wstring& name) = 0;
  // The longest name a component may have on the volume of the folder, a
  // full path (GetVolumeInformationByHandleW on the folder, opened for no
  // data access); 255 where it cannot be told.
  virtual DWORD longestComponent(const std::wstring& folder) = 0;
  // The file the name leads to; empty with the code in error when it
  // cannot be opened.
  virtual std::optional<ExistingFile> existingFile(const std::wstring& name, DWORD& error) = 0;
};

CreationLookCalls& systemCreationLookCalls();

// Platform::lookBeforeCreating for dolmer's CreateFileW of the name as
// formed, for writing, creating or emptying it.
std::vector<CreationOutlook> lookBeforeCreatingWindows(const std::vector<std::string>& names,
                                                       CreationLookCalls& calls);

}  // namespace dolmer
