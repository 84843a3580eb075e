/*
 * Decodes one character from the front of a text, settling the sequence's length from the lead
 * byte before reading further.
 */
#include "core/utf8.h"

namespace dolmer {

Utf8Front decodeUtf8Front(std::string_view text) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return {1, true, lead};
  constexpr Utf8Front kInvalid{1, false, 0};
  // 0xc0 and 0xc1 could only begin overlong forms; leads above 0xf4 would pass U+10FFFF.
  if (lead < 0xc2 || lead > 0xf4) return kInvalid;
  const std::size_t length = lead <= 0xdf ? 2 : lead <= 0xef ? 3 : 4;
  // Must precede at(1), which would otherwise read past the end.
  if (text.size() < length) return kInvalid;
  // The second byte's range is narrower after some leads: no overlong
  // form, no surrogate, nothing past U+10FFFF.
  unsigned char lowest = 0x80;
  unsigned char highest = 0xbf;
  if (lead == 0xe0) lowest = 0xa0;
  if (lead == 0xed) highest = 0x9f;
  if (lead == 0xf0) lowest = 0x90;
  if (lead == 0xf4) highest = 0x8f;
  if (at(1) < lowest || at(1) > highest) return kInvalid;
  const unsigned leadBits = length == 2 ? 0x1fU : length == 3 ? 0x0fU : 0x07U;
  char32_t character = lead & leadBits;
  // Each pass appends six bits: e2 82 ac gives 0x2, 0x82, then 0x20ac.
  for (std::size_t i = 1; i < length; ++i) {
    if (!isUtf8Continuation(at(i))) return kInvalid;
    character = (character << 6U) | (at(i) & 0x3fU);
  }
  return {length, true, character};
}

}  // namespace dolmer
