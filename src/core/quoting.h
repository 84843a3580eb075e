// Names in messages. A name is shown as it stands unless it holds control
// characters, which would break a message into several lines or change the
// terminal; then it is quoted as a shell would read it back:
// 'a'$'\n''b.bin' for the name "a", line feed, "b.bin".
#pragma once

#include <string>
#include <string_view>

namespace dolmer {

// True when quotedName would quote the name.
bool needsQuoting(std::string_view name);

std::string quotedName(std::string_view name);

}  // namespace dolmer
