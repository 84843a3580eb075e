#include "platform/windows/links_windows.h"

#include <array>
#include <optional>
#include <utility>

#include "platform/windows/long_names.h"
#include "platform/windows/owned_handle.h"
#include "platform/windows/path_buffer.h"
#include "platform/windows/utf.h"
#include "platform/windows/windows_system.h"

namespace dolmer {
namespace {

// The forms a final path is asked for in, best first: a volume without a
// drive letter, or a file system that cannot normalise, refuses the first.
constexpr std::array<DWORD, 3> kFinalPathForms = {
    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS, FILE_NAME_OPENED | VOLUME_NAME_DOS, VOLUME_NAME_GUID};

}  // namespace

bool mayLeadElsewhere(const std::wstring& wideName, FileCalls& calls) {
  DWORD tag = 0;
  if (calls.findReparseTag(wideName, &tag) == 0) return true;
  return IsReparseTagNameSurrogate(tag) != 0;
}

FollowedName windowsFollowLinks(const std::string& name, FileCalls& calls) {
  LongName longName = longNameOf(name);
  if (longName.isDevice) return {name, std::move(longName)};
  const std::wstring& wide = longName.path;
  const DWORD attributes = calls.getFileAttributes(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
      !mayLeadElsewhere(wide, calls)) {
    return {name, std::move(longName)};
  }
  // No data access, sharing everything: the open stands in nobody's way;
  // backup semantics let it open a folder as well.
  const OwnedHandle end(
      calls.createFile(wide, 0, kShareEverything, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
  if (!end.isOpen()) raiseLastError();
  DWORD refusal = ERROR_SUCCESS;
  for (const DWORD form : kFinalPathForms) {
    const auto ask = [&](wchar_t* path, DWORD size) {
      return calls.getFinalPathName(end.get(), path, size, form);
    };
    if (const std::optional<std::wstring> path = pathFromSystem(ask, refusal)) {
      std::string endName = utf8FromUtf16(*path);
      LongName endLongName = longNameOf(endName);
      return {std::move(endName), std::move(endLongName)};
    }
  }
  throw windowsFailure(refusal);
}

}  // namespace dolmer
