// What the temporary files of every system share in their names: how many
// names are tried, and the random part that tells one from another. Each
// system brings its own randomness and the characters its names may hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dolmer {

// As good as certain to find a free name in a folder that is not being
// filled on purpose; a create that never opens an existing file keeps any
// other file safe either way.
inline constexpr int kNameAttempts = 100;

// How many random characters a temporary name holds.
inline constexpr std::size_t kRandomLength = 6;

// Characters for systems whose names differ by case, and for those whose
// names do not, where a name of both cases would be as likely to meet
// another as one of a single case.
inline constexpr std::string_view kCaseSensitiveNameCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr std::string_view kCaseBlindNameCharacters = "abcdefghijklmnopqrstuvwxyz0123456789";

// kRandomLength characters of characters, drawn from bits.
inline std::string randomPart(std::uint64_t bits, std::string_view characters) {
  std::string part;
  for (std::size_t k = 0; k < kRandomLength; ++k) {
    part += characters[bits % characters.size()];
    bits /= characters.size();
  }
  return part;
}

}  // namespace dolmer
