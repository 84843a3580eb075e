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

int reportWrongCommandLine(Console& console, const GnuProgramTexts& texts,
                           std::string_view usageLine, std::string_view what) {
  printErrorLine(console, texts.prefix, what);
  console.writeErrorLine(usageLine, "");
  console.writeErrorLine(texts.tryHelp, "");
  return kWrongCommandLineStatus;
}

int closeStandardOutput(Console& console, const GnuProgramTexts& texts, int status,
                        int failedStatus) {
  const std::string_view error = console.closeOutput();
  if (error.empty()) return status;
  console.writeErrorLine(texts.writeError, error);
  return failedStatus;
}

}  // namespace dolmer
