// dolmer-pack's new container on POSIX: a file made by mkostemp beside the
// target, removed again when it is not put in place, also when a signal
// ends the program. POSIX only.
#pragma once

#include <memory>
#include <string>

#include "core/platform.h"

namespace dolmer {

// The temporary file for target, with the target's owner, group and
// permission bits when it exists, the default ones otherwise. Raises
// FileException "TEMPLATE: system text" when the system refuses to make it.
std::unique_ptr<TemporaryFile> createPosixTemporaryBeside(const std::string& target);

}  // namespace dolmer
