// Reading a file's bytes through memory one block at a time, so that a run's
// memory stays small whatever the file's size. It reads dolmer-pack's pieces
// for its dry run and the piece files for dolmer-list's comparison, and it
// copies a piece into the new container on Windows and, on POSIX, wherever
// the kernel cannot copy between the two files itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "core/platform.h"

namespace dolmer {

// Large enough that the system calls cost little beside the copying, small
// enough to keep a run's memory small whatever the size of the file.
inline constexpr std::size_t kStreamBlockSize = std::size_t{1} << 20;

// Reads up to count bytes from the source's current position, one block of
// at most kStreamBlockSize bytes at a time, and hands each block to sink.
// Returns how many bytes were read: fewer than count only when the source
// ended first. A failure of the source's reads passes through as a failure
// of FailureSide::kSource, so that a copy tells which of its two files
// failed; the sink's failures pass through as they are.
std::uint64_t streamBlocks(ReadableFile& source, std::uint64_t count,
                           const std::function<void(std::span<const std::byte>)>& sink);

}  // namespace dolmer
