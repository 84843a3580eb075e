#include "dolmer-cut/cut_program.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/failures.h"
#include "core/quoting.h"
#include "core/system_failure.h"
#include "dolmer-cut/cut.h"
#include "dolmer-cut/cut_output.h"

namespace dolmer {
namespace {

constexpr std::string_view kPrefix = "dolmer-cut: ";
constexpr GnuProgramTexts kTexts{
    kPrefix, "dolmer-cut: write error: ", "Try 'dolmer-cut --help' for more information."};
constexpr int kAllCut = 0;
constexpr int kSomeNotCut = 1;
// The --files-from list is read in blocks of this size.
constexpr std::size_t kListBlock = std::size_t{64} * 1024;

// The bytes of the --files-from list, read whole. A named list may be a
// regular file, a FIFO or a pipe ("<(find ...)", "/dev/stdin") or a
// terminal, read to its end as any reader of a list reads it: the open of a
// FIFO waits for its writer, where one that did not wait would read no
// names at all. A folder or a socket holds no list and is refused.
std::string listBytes(Platform& platform, const std::string& file) {
  ReadOptions stream;
  stream.asStream = true;
  const std::unique_ptr<ReadableFile> list =
      file == "-" ? platform.openStandardInput() : platform.openForReading(file, stream);
  std::string bytes;
  std::vector<std::byte> block(kListBlock);
  for (;;) {
    const std::size_t got = list->read(block);
    if (got == 0) break;
    for (const std::byte byte : std::span(block).first(got)) bytes += static_cast<char>(byte);
  }
  list->close();
  return bytes;
}

// Every container of the run: the operands, then the --files-from names.
// Nothing when the list cannot be read, which is said.
std::optional<std::vector<std::string>> containersOf(const CutCommandLine& commandLine,
                                                     Platform& platform, Console& console) {
  std::vector<std::string> containers = commandLine.containers;
  if (!commandLine.filesFrom) return containers;
  const std::string& file = *commandLine.filesFrom;
  std::string bytes;
  try {
    bytes = listBytes(platform, file);
  } catch (const SystemFailure& failure) {
    printErrorLine(console, kPrefix, fileFailure(quotedName(file), failure).message());
    return std::nullopt;
  }
  for (std::string& name : namesFromList(bytes, commandLine.nullSeparated)) {
    containers.push_back(std::move(name));
  }
  return containers;
}

bool progressShown(const CutCommandLine& commandLine, Console& console) {
  switch (commandLine.progress) {
    case CutCommandLine::Progress::kAlways:
      return true;
    case CutCommandLine::Progress::kNever:
      return false;
    case CutCommandLine::Progress::kOnTerminal:
      break;
  }
  return console.errorIsTerminal();
}

// What is said of one container. text is the room the lines are formed
// in, kept from one container to the next.
class Saying final {
 public:
  Saying(const CutCommandLine& commandLine, Console& console, ProgressLine& progress)
      : commandLine_(commandLine), console_(console), progress_(progress) {}

  void operator()(const CutOutcome& outcome) {
    const bool cut = outcome.status == CutOutcome::Status::kCut;
    switch (commandLine_.saying) {
      case CutCommandLine::Saying::kJson:
        formJsonLine(text_, outcome, commandLine_);
        print();
        break;
      case CutCommandLine::Saying::kReport:
        if (!cut) break;
        formReportLines(text_, outcome);
        print();
        break;
      case CutCommandLine::Saying::kNothing:
        // A dry run says what it would write all the same.
        if (!commandLine_.dryRun) break;
        [[fallthrough]];
      case CutCommandLine::Saying::kVerbose:
        if (!cut) break;
        formSummaryLine(text_, outcome, commandLine_);
        summary();
        break;
    }
    if (!cut) notCut(outcome.container, reasonText(outcome, commandLine_));
  }

  // "dolmer-cut: CONTAINER: REASON" on standard error.
  void notCut(const std::string& container, std::string_view reason) {
    progress_.clear();
    printErrorLine(console_, kPrefix, quotedName(container) + ": " + std::string(reason));
  }

 private:
  // The summary line goes to standard output, and to standard error where
  // standard output takes the pieces' bytes.
  void summary() {
    if (commandLine_.toStandardOutput) {
      progress_.clear();
      printErrorLine(console_, {}, text_);
    } else {
      print();
    }
  }

  // The text on standard output. Where the progress line is shown,
  // standard output may be the same terminal: the line is taken off first,
  // and the text handed to the system before the line comes back.
  void print() {
    if (!progress_.shown()) {
      printLine(console_, text_);
      return;
    }
    progress_.clear();
    printLine(console_, text_);
    console_.flush();
  }

  const CutCommandLine& commandLine_;
  Console& console_;
  ProgressLine& progress_;
  std::string text_;
};

// One container's turn: false when it was not cut. Memory refused in the
// cut leaves nothing written; it is said as the container's failure.
bool cutTurn(CutRun& run, const std::string& container, Saying& saying, ProgressLine& progress) {
  bool cut = false;
  const auto turn = [&] {
    const CutOutcome outcome = run.cut(container, progress);
    cut = outcome.status == CutOutcome::Status::kCut;
    saying(outcome);
  };
  if (const std::optional<std::string> message = failureOfTurn(turn, kMemoryExhaustedText)) {
    saying.notCut(container, *message);
    return false;
  }
  return cut;
}

// The container's size for the progress line's time left; nothing where
// it cannot be told, which the cut then says.
std::optional<std::uint64_t> sizeOf(Platform& platform, const std::string& container) {
  try {
    return platform.querySize(container);
  } catch (const SystemFailure&) {
    return std::nullopt;
  }
}

int cutWithSteadyClock(const CutCommandLine& commandLine, Platform& platform, Console& console) {
  SteadyProgressClock clock;
  return cutAll(commandLine, platform, console, clock);
}

constexpr GnuProgram<CutCommandLine> kCutProgram{
    kTexts, parseCutCommandLine, cutUsageLine, cutHelpLines, cutVersionLine, cutWithSteadyClock};

}  // namespace

int cutAll(const CutCommandLine& commandLine, Platform& platform, Console& console,
           ProgressClock& clock) {
  const std::optional<std::vector<std::string>> containers =
      containersOf(commandLine, platform, console);
  if (!containers) return kSomeNotCut;
  ProgressLine progress(console, clock, progressShown(commandLine, console), containers->size());
  Saying saying(commandLine, console, progress);
  CutRun run(platform, console, commandLine);
  int status = kAllCut;
  for (const std::string& container : *containers) {
    if (progress.on()) progress.containerStarts(sizeOf(platform, container));
    if (!cutTurn(run, container, saying, progress)) status = kSomeNotCut;
    progress.containerDone();
  }
  progress.clear();
  return status;
}

int runCutProgram(const ArgumentSource& arguments, Platform& platform, Console& console) {
  return runGnuProgram(kCutProgram, arguments, platform, console);
}

}  // namespace dolmer
