// The one test on UTF-8 bytes that the core, the programs and the platforms
// all make.
#pragma once

namespace dolmer {

// Whether the byte continues a UTF-8 character (10xxxxxx), so that a name
// is never cut or matched between the bytes of one character.
constexpr bool isUtf8Continuation(unsigned char byte) { return (byte & 0xC0U) == 0x80U; }
constexpr bool isUtf8Continuation(char byte) {
  return isUtf8Continuation(static_cast<unsigned char>(byte));
}

}  // namespace dolmer
