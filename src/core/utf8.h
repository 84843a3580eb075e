// The tests on UTF-8 bytes that the core, the programs and the platforms
// make: one byte, and the character a text starts with.
#pragma once

#include <cstddef>
#include <string_view>

namespace dolmer {

// Whether the byte continues a UTF-8 character (10xxxxxx), so that a name
// is never cut or matched between the bytes of one character.
constexpr bool isUtf8Continuation(unsigned char byte) { return (byte & 0xC0U) == 0x80U; }
constexpr bool isUtf8Continuation(char byte) {
  return isUtf8Continuation(static_cast<unsigned char>(byte));
}

// The character a text starts with: the length of its bytes and the
// character, where they are a valid UTF-8 sequence; a byte that starts none
// (a sequence cut short, an overlong form, a surrogate, anything beyond
// U+10FFFF) is one invalid unit of length 1. The text is not empty.
struct Utf8Front {
  std::size_t length;
  bool valid;
  char32_t character;
};
Utf8Front decodeUtf8Front(std::string_view text);

}  // namespace dolmer
