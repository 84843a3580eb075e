#include "core/program_frame.h"

#include <algorithm>

namespace dolmer {

std::vector<std::string> MainArguments::take() const {
  return {values_, values_ + std::max(count_, 0)};
}

void printLine(Console& console, std::string_view text) { console.writeLine(text); }

void printErrorLine(Console& console, std::string_view prefix, std::string_view text) {
  console.flush();
  console.writeErrorLine(prefix, text);
}

}  // namespace dolmer
