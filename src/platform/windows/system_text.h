// The system's texts on Windows: the description of an error code, in the
// user's language, on one line. The header names no system type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dolmer {

// The system's description of an error code in the user's default language,
// as UTF-8 on one line without its line end; empty when the system has none.
std::string systemErrorText(std::uint32_t code);

// A system text as UTF-8 on one line: each run of line breaks inside it
// becomes one blank, and the line end and blanks at its end go.
std::string systemTextAsOneLine(std::wstring_view text);

}  // namespace dolmer
