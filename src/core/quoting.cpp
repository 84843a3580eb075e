#include "core/quoting.h"

#include <algorithm>
#include <array>

namespace dolmer {
namespace {

constexpr unsigned char kDelete = 0x7f;

bool isControl(char character) {
  const auto byte = static_cast<unsigned char>(character);
  return byte < 0x20 || byte == kDelete;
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
  return std::any_of(name.begin(), name.end(), isControl);
}

std::string quotedName(std::string_view name) {
  if (!needsQuoting(name)) return std::string(name);
  std::string quoted;
  bool inPlainRun = false;
  bool inEscapeRun = false;
  for (const char character : name) {
    if (isControl(character)) {
      if (inPlainRun) quoted += '\'';
      if (!inEscapeRun) quoted += "$'";
      quoted += escapeOf(character);
      inPlainRun = false;
      inEscapeRun = true;
      continue;
    }
    if (inEscapeRun) quoted += '\'';
    if (!inPlainRun) quoted += '\'';
    // A quote ends the quoted run, stands escaped, and the run goes on.
    quoted += character == '\'' ? std::string("'\\''") : std::string(1, character);
    inPlainRun = true;
    inEscapeRun = false;
  }
  quoted += '\'';
  return quoted;
}

}  // namespace dolmer
