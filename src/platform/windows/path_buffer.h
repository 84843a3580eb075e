// A path that a system call writes into the caller's buffer, asked for
// again with a larger buffer until it fits, as GetFullPathNameW and
// GetFinalPathNameByHandleW want. Windows only.
#pragma once

#include <optional>
#include <string>

#include "platform/windows/windows_headers.h"

namespace dolmer {

// ask(buffer, size) returns the path's length without its terminator when
// it fits, the size needed with the terminator when it does not, and 0 when
// the system refuses. The path, or nothing with the system's code in
// refusal, taken before the buffer's memory goes.
template <typename Ask>
std::optional<std::wstring> pathFromSystem(Ask ask, DWORD& refusal) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ask(path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      refusal = ::GetLastError();
      return std::nullopt;
    }
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);
  }
}

}  // namespace dolmer
