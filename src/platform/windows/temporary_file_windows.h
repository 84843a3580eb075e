// dolmer-pack's new container on Windows: a file of its own short name,
// "~dolmer-XXXXXX.tmp", in the folder of the file the target leads to,
// marked for deletion from the moment it is created until just before it is
// renamed over the target through its own handle, so that the system
// removes it whatever ends the program: Ctrl+C, Ctrl+Break, the console
// window closed, the process ended from outside. Windows only.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "core/platform.h"
#include "platform/windows/file_calls.h"

namespace dolmer {

// The waits, in milliseconds, between attempts to replace a target that
// another program holds open: 50 ms, doubling up to 500 ms, 2 s in all.
inline constexpr std::array<unsigned, 7> kReplaceWaits = {50, 100, 200, 400, 500, 500, 250};

// The temporary file for target, as TemporaryFile describes it, made
// through calls. Raises SystemFailure when the links cannot be followed or
// the system refuses to make the file, ownFailure(OwnReason::kNotRegular)
// for a device name and streamFailure() for a stream of a file. Its commit
// raises readOnlyFailure() for a read-only target, without trying, and
// inUseFailure() when the target was still held open by others after every
// wait.
std::unique_ptr<TemporaryFile> createWindowsTemporaryBeside(const std::string& target,
                                                            FileCalls& calls);

}  // namespace dolmer
