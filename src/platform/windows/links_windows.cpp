#include "platform/windows/links_windows.h"

#include <array>
#include <optional>

#include "core/failures.h"
#include "platform/windows/long_names.h"
#include "platform/windows/owned_handle.h"
#include "platform/windows/system_text.h"
#include "platform/windows/utf.h"

namespace dolmer {
namespace {

constexpr DWORD kShareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The forms a final path is asked for in, best first: a volume without a
// drive letter, or a file system that cannot normalise, refuses the first.
constexpr std::array<DWORD, 3> kFinalPathForms = {
    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS, FILE_NAME_OPENED | VOLUME_NAME_DOS, VOLUME_NAME_GUID};

// The final path in one form; nothing when the system refuses it, with
// its code in refusal, taken before the path's memory goes.
std::optional<std::wstring> finalPathIn(FileCalls& calls, HANDLE file, DWORD form,
                                        DWORD& refusal) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        calls.getFinalPathName(file, path.data(), static_cast<DWORD>(path.size()), form);
    if (length == 0) {
      refusal = ::GetLastError();
      return std::nullopt;
    }
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    // Too small: length is the size needed, its terminator included.
    path.resize(length);
  }
}

}  // namespace

bool mayLeadElsewhere(const std::wstring& wideName, FileCalls& calls) {
  DWORD tag = 0;
  if (calls.findReparseTag(wideName, &tag) == 0) return true;
  return IsReparseTagNameSurrogate(tag) != 0;
}

std::string windowsFollowLinks(const std::string& name, FileCalls& calls) {
  const LongName longName = longNameOf(name);
  if (longName.isDevice) return name;
  const std::wstring& wide = longName.path;
  const DWORD attributes = calls.getFileAttributes(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
      !mayLeadElsewhere(wide, calls)) {
    return name;
  }
  // No data access, sharing everything: the open stands in nobody's way;
  // backup semantics let it open a folder as well.
  const OwnedHandle end(
      calls.createFile(wide, 0, kShareEverything, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
  if (!end.isOpen()) {
    const DWORD code = ::GetLastError();
    throw FileException(name, systemErrorText(code));
  }
  DWORD refusal = ERROR_SUCCESS;
  for (const DWORD form : kFinalPathForms) {
    if (std::optional<std::wstring> path = finalPathIn(calls, end.get(), form, refusal)) {
      return utf8FromUtf16(*path);
    }
  }
  throw FileException(name, systemErrorText(refusal));
}

}  // namespace dolmer
