// Names in messages. A name is shown as it stands unless it holds control
// characters, which would break a message into several lines or change the
// terminal; then it is quoted as a shell would read it back:
// 'a'$'\n''b.bin' for the name "a", line feed, "b.bin". The controls are
// the bytes below 0x20, DEL, the characters U+0080 to U+009F, and the bytes
// 0x80 to 0x9f that are no part of valid UTF-8 (a terminal of 8-bit
// characters reads them as controls too); each of their bytes is written
// in octal: $'\302\233' for U+009B. Other bytes, valid UTF-8 or not, stand
// as they are.
#pragma once

#include <string>
#include <string_view>

namespace dolmer {

// True when quotedName would quote the name.
bool needsQuoting(std::string_view name);

std::string quotedName(std::string_view name);

}  // namespace dolmer
