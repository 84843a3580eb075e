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

  // A failure's message holds one fault a line.
  void printFaults(std::string_view message) {
    for (;;) {
      const std::size_t end = message.find('\n');
      print(message.substr(0, end));
      if (end == std::string_view::npos) return;
      message.remove_prefix(end + 1);
    }
  }

 private:
  void print(std::string_view text) { printErrorLine(console_, prefix_, text); }

  Console& console_;
  std::string prefix_;
};

void packOne(Platform& platform, Console& console, const PackCommandLine& commandLine,
             const std::string& container, ContainerLines& lines) {
  const std::vector<std::string> report =
      packContainer(platform, container, commandLine.mode, lines);
  if (!commandLine.quiet) {
    for (const std::string& line : report) printLine(console, line);
  }
}

int packAll(const PackCommandLine& commandLine, Platform& platform, Console& console) {
  int status = kPacked;
  for (const std::string& container : commandLine.containers) {
    ContainerLines lines(console, container);
    const auto turn = [&] { packOne(platform, console, commandLine, container, lines); };
    if (auto message = failureOfTurn(turn, kMemoryExhaustedText)) {
      lines.printFaults(*message);
      status = kSomeFailed;
    }
  }
  return status;
}

constexpr GnuProgram<PackCommandLine> kProgram{kTexts,        parsePackCommandLine, packUsageLine,
                                               packHelpLines, packVersionLine,      packAll};

}  // namespace

int runPackProgram(const ArgumentSource& arguments, Platform& platform, Console& console) {
  return runGnuProgram(kProgram, arguments, platform, console);
}

}  // namespace dolmer
