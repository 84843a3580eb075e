// dolmer-cut's new piece files on POSIX, which never write through what
// sits at a piece name: a name with nothing there is created at once,
// exclusively; a regular file or a symbolic link there gets a new file
// beside it, in the same folder, renamed over the entry itself at the
// commit; anything else is refused before anything is made. POSIX only.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/platform.h"

namespace dolmer {

// Platform::createReplacement on POSIX. The new file is made with the mode
// 0666 limited to the owner's read and write and the group's and others'
// bits of options.sharedBitsLimit, which the umask, or the folder's default
// access control list in its place, limits further; keepAttributes()
// changes nothing. Raises SystemFailure when the folder cannot be opened,
// the name's entry cannot be looked at, or the system refuses the file,
// and ownFailure(OwnReason::kNotRegular) for a folder, a FIFO, a socket or
// a device at the name.
std::unique_ptr<TemporaryFile> createPosixReplacement(const std::string& name,
                                                      const ReplacementOptions& options);

// Platform::createReplacements on POSIX: as createPosixReplacement for each
// name, with one descriptor for the names of one folder that follow each
// other, and the signals held once around all the creates.
void createPosixReplacements(std::span<const std::string> names, const ReplacementOptions& options,
                             std::vector<std::unique_ptr<TemporaryFile>>& made);

}  // namespace dolmer
