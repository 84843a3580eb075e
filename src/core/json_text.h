// Texts as JSON strings. Names are bytes, and JSON text is Unicode, so a
// name that is not valid UTF-8 is written twice: once as JSON text with
// each byte that is no part of a valid UTF-8 sequence replaced by U+FFFD,
// readable by any JSON library, and once beside it, under the field's name
// with "_bytes" after it, as the standard base64 of the exact bytes, so
// that the name can be recovered.
#pragma once

#include <string>
#include <string_view>

namespace dolmer {

// Whether the bytes are valid UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// The bytes as a quoted JSON string: invalid bytes as U+FFFD, '"', '\'
// and the control characters escaped, everything else as it stands.
void appendJsonString(std::string& out, std::string_view bytes);

// The standard base64 alphabet, padded with '='.
std::string base64Of(std::string_view bytes);

// "\"FIELD\":" then the bytes as a JSON string, and for bytes that are not
// valid UTF-8 also ",\"FIELD_bytes\":" and their base64 as a JSON string.
void appendJsonTextField(std::string& out, std::string_view field, std::string_view bytes);

}  // namespace dolmer
