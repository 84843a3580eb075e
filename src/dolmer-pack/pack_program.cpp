#include "dolmer-pack/pack_program.h"

#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/failures.h"
#include "core/quoting.h"
#include "dolmer-pack/pack.h"
#include "dolmer-pack/pack_options.h"

namespace dolmer {
namespace {

constexpr std::string_view kPrefix = "dolmer-pack: ";
constexpr GnuProgramTexts kTexts{
    kPrefix, "dolmer-pack: write error: ", "Try 'dolmer-pack --help' for more information."};
constexpr int kPacked = 0;
constexpr int kSomeFailed = 1;

// "dolmer-pack: CONTAINER: " in front of every line about one container.
class ContainerLines final : public PackWarnings {
 public:
  ContainerLines(Console& console, const std::string& container)
      : console_(console), prefix_(std::string(kPrefix) + quotedName(container) + ": ") {}

  void warn(std::string_view text) override { print("warning: " + std::string(text)); }

  // One fault, or the failure that ended the container's turn.
  void print(std::string_view text) { printErrorLine(console_, prefix_, text); }

 private:
  Console& console_;
  std::string prefix_;
};

void packOne(Platform& platform, Console& console, const PackCommandLine& commandLine,
             const std::string& container, ContainerLines& lines) {
  const std::vector<std::string> report =
      packContainer(platform, container, commandLine.mode, lines, commandLine.place);
  if (!commandLine.quiet) {
    for (const std::string& line : report) printLine(console, line);
  }
}

// One container's turn in the failure boundary: false when it failed. A
// refusal prints each of its faults on a line of its own; the printing
// needs no memory.
bool packTurn(Platform& platform, Console& console, const PackCommandLine& commandLine,
              const std::string& container) {
  ContainerLines lines(console, container);
  bool refused = false;
  const auto turn = [&] {
    try {
      packOne(platform, console, commandLine, container, lines);
    } catch (const PackingException& refusal) {
      for (const std::string& fault : refusal.lines()) lines.print(fault);
      refused = true;
    }
  };
  if (const std::optional<std::string> message = failureOfTurn(turn, kMemoryExhaustedText)) {
    lines.print(*message);
    return false;
  }
  return !refused;
}

int packAll(const PackCommandLine& commandLine, Platform& platform, Console& console) {
  int status = kPacked;
  for (const std::string& container : commandLine.containers) {
    if (!packTurn(platform, console, commandLine, container)) status = kSomeFailed;
  }
  return status;
}

constexpr GnuProgram<PackCommandLine> kPackProgram{
    kTexts, parsePackCommandLine, packUsageLine, packHelpLines, packVersionLine, packAll};

}  // namespace

int runPackProgram(const ArgumentSource& arguments, Platform& platform, Console& console) {
  return runGnuProgram(kPackProgram, arguments, platform, console);
}

}  // namespace dolmer
