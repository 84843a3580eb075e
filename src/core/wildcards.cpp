#include "core/wildcards.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "core/utf8.h"

namespace dolmer {
namespace {

constexpr std::string_view kSeparators = "\\/";
constexpr std::string_view kWildcards = "*?";

// The character at `at`: its lead byte and the continuation bytes after it,
// at most four bytes in all. A stray continuation byte is a character of
// its own, so that every byte belongs to exactly one character.
std::string_view characterAt(std::string_view text, std::size_t at) {
  std::size_t end = at + 1;
  if (!isUtf8Continuation(text[at])) {
    while (end < text.size() && end - at < 4 && isUtf8Continuation(text[end])) ++end;
  }
  return text.substr(at, end - at);
}

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char asciiUppercase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool isAscii(std::string_view character) {
  return character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80U;
}

// ASCII needs no call to the system: in every case-insensitive comparison
// of names, a to z are the same as A to Z, and nothing else in ASCII has
// case.
bool sameCharacter(std::string_view a, std::string_view b, const FolderNames& names) {
  if (a == b) return true;
  if (isAscii(a) && isAscii(b)) return asciiUppercase(a[0]) == asciiUppercase(b[0]);
  return names.compareIgnoringCase(a, b) == 0;
}

// "*" and "?" alone. On a mismatch after a "*", the "*" takes one more
// character of the name and the rest of the pattern is tried again from
// there: one place to go back to is enough, since a later "*" can take
// whatever an earlier one would have.
bool matchesPlainly(std::string_view pattern, std::string_view name, const FolderNames& names) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t afterStar = std::string_view::npos;
  std::size_t starTakesUpTo = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      afterStar = ++p;
      starTakesUpTo = n;
      continue;
    }
    if (p < pattern.size()) {
      const std::string_view wanted = characterAt(pattern, p);
      const std::string_view found = characterAt(name, n);
      if (wanted == "?" || sameCharacter(wanted, found, names)) {
        p += wanted.size();
        n += found.size();
        continue;
      }
    }
    if (afterStar == std::string_view::npos) return false;
    starTakesUpTo += characterAt(name, starTakesUpTo).size();
    n = starTakesUpTo;
    p = afterStar;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

ArgumentParts splitAtLastComponent(std::string_view argument) {
  std::size_t folderEnd = 0;
  const std::size_t separator = argument.find_last_of(kSeparators);
  if (separator != std::string_view::npos) {
    folderEnd = separator + 1;
  } else if (argument.size() >= 2 && argument[1] == ':' && isDriveLetter(argument[0])) {
    folderEnd = 2;
  }
  return {argument.substr(0, folderEnd), argument.substr(folderEnd)};
}

bool hasWildcard(std::string_view argument) {
  return splitAtLastComponent(argument).last.find_first_of(kWildcards) != std::string_view::npos;
}

bool matchesWildcard(std::string_view pattern, std::string_view name, const FolderNames& names) {
  if (matchesPlainly(pattern, name, names)) return true;
  return pattern.ends_with(".*") &&
         matchesPlainly(pattern.substr(0, pattern.size() - 2), name, names);
}

std::vector<std::string> expandWildcards(std::vector<std::string> arguments,
                                         const FolderNames& names) {
  std::vector<std::string> expanded;
  expanded.reserve(arguments.size());
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string& argument = arguments[i];
    if (i == 0 || !hasWildcard(argument)) {
      expanded.push_back(std::move(argument));
      continue;
    }
    const ArgumentParts parts = splitAtLastComponent(argument);
    std::vector<std::string> matched = names.fileNamesIn(parts.folder);
    std::erase_if(matched, [&](const std::string& name) {
      return !matchesWildcard(parts.last, name, names);
    });
    if (matched.empty()) {
      expanded.push_back(std::move(argument));
      continue;
    }
    std::sort(matched.begin(), matched.end(), [&](const std::string& a, const std::string& b) {
      const int order = names.compareIgnoringCase(a, b);
      return order != 0 ? order < 0 : a < b;
    });
    for (const std::string& name : matched) expanded.push_back(std::string(parts.folder) + name);
  }
  return expanded;
}

}  // namespace dolmer
