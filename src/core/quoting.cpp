#include "core/quoting.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "core/utf8.h"

namespace dolmer {
namespace {

constexpr unsigned char kDelete = 0x7f;
constexpr unsigned char kLastC1 = 0x9f;

// One character of a name as the terminal takes it: a valid UTF-8 sequence,
// or a single byte that starts none.
struct NameUnit {
  std::size_t length;
  bool isControl;
};

// Controls are C0 (below 0x20), DEL and C1: U+0080 to U+009F, and the
// bytes 0x80 to 0x9f that are no part of a valid sequence, which a
// terminal of 8-bit characters takes as C1 controls (0x9b starts a control
// sequence).
NameUnit unitAt(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text.front());
  if (lead < 0x80) return {1, lead < 0x20 || lead == kDelete};
  const Utf8Front front = decodeUtf8Front(text);
  if (!front.valid) return {1, lead <= kLastC1};
  return {front.length, front.character <= kLastC1};
}

// \n, \t and the other escapes a shell reads inside $'...', octal for the
// rest.
std::string escapeOf(char character) {
  switch (character) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\v':
      return "\\v";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default:
      break;
  }
  const auto byte = static_cast<unsigned char>(character);
  const std::array<char, 4> octal = {'\\', static_cast<char>('0' + ((byte >> 6) & 7U)),
                                     static_cast<char>('0' + ((byte >> 3) & 7U)),
                                     static_cast<char>('0' + (byte & 7U))};
  return {octal.begin(), octal.end()};
}

}  // namespace

bool needsQuoting(std::string_view name) {
  while (!name.empty()) {
    const NameUnit unit = unitAt(name);
    if (unit.isControl) return true;
    name.remove_prefix(unit.length);
  }
  return false;
}

std::string quotedName(std::string_view name) {
  if (!needsQuoting(name)) return std::string(name);
  std::string quoted;
  bool inPlainRun = false;
  bool inEscapeRun = false;
  while (!name.empty()) {
    const NameUnit unit = unitAt(name);
    const std::string_view characters = name.substr(0, unit.length);
    name.remove_prefix(unit.length);
    if (unit.isControl) {
      if (inPlainRun) quoted += '\'';
      if (!inEscapeRun) quoted += "$'";
      for (const char byte : characters) quoted += escapeOf(byte);
      inPlainRun = false;
      inEscapeRun = true;
      continue;
    }
    if (inEscapeRun) quoted += '\'';
    if (!inPlainRun) quoted += '\'';
    // A quote ends the quoted run, stands escaped, and the run goes on.
    for (const char byte : characters) {
      quoted += byte == '\'' ? std::string_view("'\\''") : std::string_view(&byte, 1);
    }
    inPlainRun = true;
    inEscapeRun = false;
  }
  quoted += '\'';
  return quoted;
}

}  // namespace dolmer
