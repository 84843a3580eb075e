// The names of dolmer-pack's new container on POSIX: the temporary names
// it tries, and the names /proc gives an open file. POSIX only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dolmer {

// Six random characters of both cases and digits, from the system's
// randomness where it has some, from the clock and the process otherwise.
std::string randomPosixNamePart();

// How long one name in the folder open as folder may be, in bytes.
std::size_t longestNameIn(int folder);

// The target's own name and "."; the random part completes it. The
// target's name is cut short where the whole would be longer than
// longestName, between two UTF-8 characters.
std::string temporaryPrefixFor(std::string_view leaf, std::size_t longestName);

// The name under which /proc hands out an open file of this process.
std::string procNameOf(int descriptor);

// Whether /proc leads to the open file itself, so that the file can be
// given a name through it.
bool procNames(int descriptor);

}  // namespace dolmer
