// The parts of the Windows platform that its entry point and its tests use
// directly: the conversions between the program's UTF-8 text and the
// system's UTF-16, and the system's text for an error code. The header names
// no system type, so it can be included without <windows.h>.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver.h"

namespace dolmer {

// UTF-16 as UTF-8. A surrogate without its partner has no UTF-8 form; it is
// written as the three bytes its code unit would take, a sequence that
// utf16FromUtf8 refuses, so a name holding one fails where it is used
// instead of naming some other file.
std::string utf8FromUtf16(std::wstring_view text);

// The command-line arguments, as the system hands them to wmain, as the
// program's UTF-8 argument list.
std::vector<std::string> argumentsFromUtf16(int count, const wchar_t* const* arguments);

// The arguments of wmain, converted when the driver takes them, inside its
// last-resort handler, so that memory refused meanwhile is reported.
class WideArguments final : public ArgumentSource {
 public:
  WideArguments(int count, const wchar_t* const* values) : count_(count), values_(values) {}
  [[nodiscard]] std::vector<std::string> take() const override {
    return argumentsFromUtf16(count_, values_);
  }

 private:
  int count_;
  const wchar_t* const* values_;
};

// UTF-8 as UTF-16; empty when the text is not valid UTF-8 (a stray or
// missing continuation byte, an overlong form, an encoded surrogate, a
// code point beyond U+10FFFF).
std::optional<std::wstring> utf16FromUtf8(std::string_view text);

// The system's description of an error code in the user's default language,
// as UTF-8 on one line without its line end; empty when the system has none.
std::string systemErrorText(std::uint32_t code);

// A system text as UTF-8 on one line: each run of line breaks inside it
// becomes one blank, and the line end and blanks at its end go.
std::string systemTextAsOneLine(std::wstring_view text);

}  // namespace dolmer
