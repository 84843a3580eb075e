// The bytes the platform tests hand the seam's writes and read back from
// its files, as text, for the tests of every system. Header only.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "core/platform.h"

namespace dolmer::testing {

// A text's bytes, as the platform writes them.
inline std::span<const std::byte> bytesOf(const std::string& text) {
  return std::as_bytes(std::span(text));
}

// What is left to read from the file, in blocks of a few bytes, so that a
// read that ends inside a block is met as well as one that fills it.
inline std::string restOf(ReadableFile& file) {
  std::string text;
  std::array<std::byte, 4> block{};
  for (std::size_t got = 0; (got = file.read(block)) != 0;) {
    text.append(reinterpret_cast<const char*>(block.data()), got);
  }
  return text;
}

}  // namespace dolmer::testing
