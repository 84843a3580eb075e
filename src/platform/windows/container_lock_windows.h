// The lock dolmer-pack holds on a container on Windows: LockFileEx on one
// byte at offset 2^63, far past any data, so that the lock, which the
// system enforces on the bytes it covers, never stands in the way of a
// read by dolmer or dolmer-list or of any other program. Windows only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/platform.h"
#include "platform/windows/file_calls.h"

namespace dolmer {

// Where the lock lies: past the end of any file the system can hold.
inline constexpr std::uint64_t kLockOffset = std::uint64_t{1} << 63U;

// The lock for container, as Platform::lockContainer describes it, made
// through calls. Nothing is held where there is no container or its links
// cannot be followed; a container that cannot be opened for reading, or
// whose file system refuses the lock, raises SystemFailure.
std::unique_ptr<ContainerLock> lockWindowsContainer(const std::string& container, FileCalls& calls);

// Gives back the lock this process holds, if any, before its object goes.
// The plain rename (FileRenameInfo) refuses to replace a file that any
// handle is open on, the lock's own included; the rename with POSIX
// semantics does not, and keeps the lock to the end. dolmer-pack holds one
// lock at a time.
void releaseHeldContainerLock() noexcept;

}  // namespace dolmer
