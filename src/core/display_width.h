// The width of a text in terminal columns, from a table of the program's
// own, so that the width of a name is the same whatever the locale and on
// every system. A wide or fullwidth character (CJK ideographs, kana,
// Hangul syllables, most emoji) takes two columns; a combining mark, a
// zero-width character or an invisible format character takes none; every
// other character takes one. A byte that starts no valid UTF-8 sequence
// takes one column, as the replacement character a terminal shows for it.
//
// The text is measured as it is shown: a name goes through quotedName
// first, which leaves no control characters in it (they stand as escapes
// of plain ASCII). A control character met here anyway takes no column.
#pragma once

#include <cstddef>
#include <string_view>

namespace dolmer {

// The columns of one character: 0, 1 or 2.
int characterWidth(char32_t character);

// The columns the text takes on a terminal.
std::size_t displayWidth(std::string_view text);

}  // namespace dolmer
