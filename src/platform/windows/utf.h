// The program's UTF-8 text and the system's UTF-16, both ways. The header
// names no system type, so it can be included without <windows.h>.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dolmer {

inline constexpr char32_t kFirstHighSurrogate = 0xD800;
inline constexpr char32_t kFirstLowSurrogate = 0xDC00;
inline constexpr char32_t kLastLowSurrogate = 0xDFFF;
inline constexpr char32_t kFirstSupplementary = 0x10000;

// UTF-16 as UTF-8. A surrogate without its partner has no UTF-8 form; it is
// written as the three bytes its code unit would take, a sequence that
// utf16FromUtf8 refuses, so a name holding one fails where it is used
// instead of naming some other file.
std::string utf8FromUtf16(std::wstring_view text);

// The command-line arguments, as the system hands them to wmain, as the
// program's UTF-8 argument list.
std::vector<std::string> argumentsFromUtf16(int count, const wchar_t* const* arguments);

// UTF-8 as UTF-16; empty when the text is not valid UTF-8 (a stray or
// missing continuation byte, an overlong form, an encoded surrogate, a
// code point beyond U+10FFFF).
std::optional<std::wstring> utf16FromUtf8(std::string_view text);

// One code point of UTF-8 text and the bytes it takes. Lenient, for the
// console: the encoded surrogate that stands for a lone one in an argument
// comes back as that surrogate, and a byte that starts no sequence is
// U+FFFD. The text must not be empty.
struct DecodedCodePoint {
  char32_t codePoint;
  std::size_t length;
};
DecodedCodePoint decodeCodePointForDisplay(std::string_view text);

}  // namespace dolmer
