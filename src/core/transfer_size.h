// The most bytes that any platform asks the system to move in one read or
// write.
#pragma once

#include <cstddef>

namespace dolmer {

// Linux moves at most this much in one read or write, and Windows' ReadFile
// and WriteFile take a 32-bit count. Asking every system for no more keeps
// each transfer the same size everywhere, and keeps systems that reject
// counts above SSIZE_MAX on the same path.
inline constexpr std::size_t kLargestTransfer = 0x7ffff000;

}  // namespace dolmer
