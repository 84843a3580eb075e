// The names of a container's piece files, formed from the container's
// argument text: the base name, then the piece index, then ".m".
#pragma once

#include <string>

namespace dolmer {

// The argument text in front of its first "." (the whole text when it has
// none, empty when it starts with "."). Every character counts, directory
// parts included. Raises ArrayBoundsError 20 for an empty text.
std::string baseNameOf(const std::string& argumentText);

// base name + piece index as at least two decimal digits + ".m", used as a
// file name exactly as formed: "x01.m" to "x12.m".
std::string pieceFileName(const std::string& baseName, int pieceIndex);

}  // namespace dolmer
