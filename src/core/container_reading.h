// The two rules every program follows when it reads a container's bytes
// from an open file: a container is smaller than 4 GiB, and a file that
// ends before the size it reported has shrunk. dolmer reads whole
// containers under these rules and dolmer-list reads their heads under the
// same ones, so both word the same failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/platform.h"

namespace dolmer {

// A file's size, checked against the 4 GiB limit, as the 32-bit container
// size. A size of 4 GiB or more raises the platform's own failure for a
// file too large (Platform::tooLargeFailure), so that the caller words it
// "NAME: text" in the system's words, as it words the system's failures.
std::uint32_t checkedContainerSize(const Platform& platform, std::uint64_t size);

// Fills the whole span from the file's current position, with as many reads
// as the system needs. A file that ends first raises
// ownFailure(OwnReason::kShrank); the file's own failures pass through.
void readExactly(ReadableFile& file, std::span<std::byte> into);

}  // namespace dolmer
