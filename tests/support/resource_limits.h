// Limits the fault matrix lowers for the program, and what this machine
// has to spare. Linux only.
#pragma once

#include <cstdint>
#include <filesystem>

#include "binary_runner_posix.h"

namespace dolmer::testing {

inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

ResourceLimit fileSizeLimit(std::uint64_t bytes);
ResourceLimit addressSpaceLimit(std::uint64_t bytes);
ResourceLimit descriptorLimit(std::uint64_t count);

// The binary is built with the same flags as the tests. AddressSanitizer
// reserves terabytes of address space at start-up, so a program under it
// cannot run with an address-space limit at all.
bool underAddressSanitizer();

std::uint64_t availableMemory();
std::uint64_t freeSpaceAt(const std::filesystem::path& folder);

// Checked after the fact: a file system that does not keep holes would
// have written the whole size to disk.
bool isSparse(const std::filesystem::path& path);

}  // namespace dolmer::testing
