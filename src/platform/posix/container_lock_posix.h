// The lock dolmer-pack holds on a container on POSIX: flock on a descriptor
// of the file the container's name leads to, open for reading, checked once
// held against what the name leads to then. POSIX only.
#pragma once

#include <memory>
#include <string>

#include "core/platform.h"

namespace dolmer {

// The lock for container, as Platform::lockContainer describes it. Nothing
// is held where there is no container or the name cannot be followed (the
// steps after it report that); a container that cannot be opened for
// reading, or whose file system refuses flock, raises SystemFailure of the
// system's error number, and so does a name that still leads elsewhere
// after every attempt (EAGAIN where no open was refused).
std::unique_ptr<ContainerLock> lockPosixContainer(const std::string& container);

}  // namespace dolmer
