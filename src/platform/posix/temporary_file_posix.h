// dolmer-pack's new container on POSIX, in the folder of the file the target
// leads to, which it holds open from its creation to its commit. Where the
// file system offers unnamed files (Linux O_TMPFILE) and /proc can name
// them, the new file gets a name only once it is complete, just before it
// is renamed over the target, so nothing is left behind whatever ends the
// program. Otherwise it is a file named by the target's name, "." and six
// random characters, removed again when it is not put in place, also when
// a signal that would end the program arrives. POSIX only.
#pragma once

#include <memory>
#include <string>

#include "core/platform.h"

namespace dolmer {

// The temporary file for target, as TemporaryFile describes it. Raises
// SystemFailure when the links cannot be followed or the system refuses to
// make the file.
std::unique_ptr<TemporaryFile> createPosixTemporaryBeside(const std::string& target);

}  // namespace dolmer
