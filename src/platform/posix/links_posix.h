// Following symbolic links on POSIX. POSIX only.
#pragma once

#include <string>

namespace dolmer {

// The name of the file that name leads to through symbolic links, or name
// itself when it is no link; a dangling link leads to the name it holds.
// Raises FileException "NAME: system text" when the links go round in a
// circle (more than kMostLinksFollowed in a row).
std::string followPosixLinks(const std::string& name);

}  // namespace dolmer
