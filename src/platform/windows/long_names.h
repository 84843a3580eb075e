// The names dolmer-pack and dolmer-list hand to the system: full paths with
// the "\\?\" prefix, which the system takes past MAX_PATH whether or not
// long paths are enabled, worked out once by the system's own rules
// (GetFullPathNameW: the current folder, "." and "..", "/" as "\", trailing
// dots and blanks). The user's name stays the one in every message.
// Windows only.
#pragma once

#include <string>

namespace dolmer {

struct LongName {
  // The path to open: "\\?\C:\...", "\\?\UNC\server\share\...", a name
  // that already had a "\\?\" or "\\.\" prefix as it was, or the device
  // path the system gave a device name.
  std::wstring path;
  // A name the system takes for a device: up to Windows 10 "aux.bin",
  // "nul", "con.txt", "com1.m" in any folder; from Windows 11 on a bare
  // device name and "nul".
  bool isDevice = false;
};

// Raises SystemFailure when the system cannot make a full path of it, and
// notUtf8Failure() for a name that is not UTF-8.
LongName longNameOf(const std::string& name);

// Whether a full path names a stream of a file, "data:s" or "data::$DATA":
// its last component holds a ":".
bool namesAStream(const std::wstring& fullPath);

// The folder part of a full path, without its last "\"; the path itself
// when it has none.
std::wstring folderOf(const std::wstring& fullPath);

}  // namespace dolmer
