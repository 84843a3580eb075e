// Links on Windows: which reparse points stand for another name, and the
// file a name leads to through them. Windows only.
#pragma once

#include <string>

#include "platform/windows/file_calls.h"
#include "platform/windows/long_names.h"

namespace dolmer {

// Whether a reparse point may stand for another name, as a symbolic link,
// a junction or a mount point does (IsReparseTagNameSurrogate), and not for
// the file's own data held in another form (deduplicated, a cloud
// placeholder), which keeps its given name. FindFirstFileW reports the
// entry's tag; where it cannot (a folder that may not be listed, a name that
// ends in a separator), the point is followed, as an open follows it.
bool mayLeadElsewhere(const std::wstring& wideName, FileCalls& calls);

// A name as the user gave it, or as the system names the file a link
// leads to, with its long name, made once for every step after the look.
struct FollowedName {
  std::string name;
  LongName longName;
};

// The name of the file that name leads to: name itself unless it is a name
// surrogate (a device name is none), asked about by its "\\?\" full path;
// otherwise the path the system reaches through every link on
// the way, asked for normalised with its drive letter, then as opened with
// its drive letter, then with the volume's GUID. Raises SystemFailure when
// the end cannot be opened (a link to nothing) or the system gives none of
// those forms, so that the link itself is never replaced, and when no full
// path can be made of the name it ends at.
FollowedName windowsFollowLinks(const std::string& name, FileCalls& calls);

}  // namespace dolmer
