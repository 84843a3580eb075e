#include "core/json_text.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/utf8.h"

namespace dolmer {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::uint8_t byteAt(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]);
}

// The length of the valid UTF-8 sequence at the start of at, or 0.
std::size_t sequenceLength(std::string_view bytes, std::size_t at) {
  const Utf8Front front = decodeUtf8Front(bytes.substr(at));
  return front.valid ? front.length : 0;
}

void appendEscaped(std::string& out, char c) {
  constexpr std::string_view kHex = "0123456789abcdef";
  const auto byte = static_cast<std::uint8_t>(c);
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  if (byte < 0x20U || byte == 0x7FU) {
    out += "\\u00";
    out += kHex[byte >> 4U];
    out += kHex[byte & 0xFU];
    return;
  }
  out += c;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = sequenceLength(bytes, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

void appendJsonString(std::string& out, std::string_view bytes) {
  out += '"';
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = sequenceLength(bytes, at);
    if (length == 0) {
      out += kReplacement;
      ++at;
    } else if (length == 1) {
      appendEscaped(out, bytes[at++]);
    } else {
      out += bytes.substr(at, length);
      at += length;
    }
  }
  out += '"';
}

std::string base64Of(std::string_view bytes) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      group = (group << 8U) | (i < count ? byteAt(bytes, at + i) : 0U);
    }
    for (std::size_t i = 0; i < 4; ++i) {
      out += i <= count ? kAlphabet[(group >> (18U - 6U * i)) & 0x3FU] : '=';
    }
  }
  return out;
}

void appendJsonTextField(std::string& out, std::string_view field, std::string_view bytes) {
  // Appended piece by piece: g++ 12 at -O3 takes a text in front of a
  // temporary string for an overlapping copy (-Wrestrict) where none is.
  out.append(1, '"').append(field).append("\":");
  appendJsonString(out, bytes);
  if (!isValidUtf8(bytes)) {
    out.append(",\"").append(field).append("_bytes\":\"").append(base64Of(bytes)).append(1, '"');
  }
}

}  // namespace dolmer
