// What every program of the project is framed by: its argument list, its
// console lines, the failure boundary around each container's turn, and the
// entry point that each platform's main calls.
#pragma once

#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/failures.h"
#include "core/platform.h"

namespace dolmer {

// Where the argument list comes from: element 0 is the program's own name.
// Taking the list needs memory, so a program takes it inside its last-resort
// handler.
class ArgumentSource {
 public:
  [[nodiscard]] virtual std::vector<std::string> take() const = 0;

 protected:
  ArgumentSource() = default;
  ArgumentSource(const ArgumentSource&) = default;
  ArgumentSource& operator=(const ArgumentSource&) = default;
  ~ArgumentSource() = default;
};

// The arguments as main receives them.
class MainArguments final : public ArgumentSource {
 public:
  MainArguments(int count, const char* const* values) : count_(count), values_(values) {}
  [[nodiscard]] std::vector<std::string> take() const override;

 private:
  int count_;
  const char* const* values_;
};

// Writes the text and one line end to standard output.
void printLine(Console& console, std::string_view text);

// Hands standard output to the system first, so that with both streams on
// one file the lines keep their order, then writes prefix and text as one
// line on standard error. The two parts are written apart, so the line
// needs no memory.
void printErrorLine(Console& console, std::string_view prefix, std::string_view text);

// The failure boundary of one container's turn: runs turn() and returns the
// message of the failure that ended it, if any. Memory refused anywhere in
// the turn gives outOfMemoryMessage. A template, so that entering the
// boundary asks for no memory itself.
template <typename Turn>
std::optional<std::string> failureOfTurn(Turn&& turn, std::string_view outOfMemoryMessage) {
  try {
    turn();
  } catch (const Exception& failure) {
    return failure.message();
  } catch (const std::bad_alloc&) {
    return std::string(outOfMemoryMessage);
  }
  return std::nullopt;
}

// The fixed texts of a program that follows the GNU conventions.
struct GnuProgramTexts {
  std::string_view prefix;      // "dolmer-pack: ", in front of its lines on standard error
  std::string_view writeError;  // "dolmer-pack: write error: "
  std::string_view tryHelp;     // "Try 'dolmer-pack --help' for more information."
};

// The exit status of a wrong command line.
inline constexpr int kWrongCommandLineStatus = 2;

// Reports a wrong command line as a GNU-style program does: what is wrong,
// the usage line and a pointer to --help, on standard error. Returns
// kWrongCommandLineStatus.
int reportWrongCommandLine(Console& console, const GnuProgramTexts& texts,
                           std::string_view usageLine, std::string_view what);

// Closes standard output at the end of a run. Output that did not reach its
// file is a failure, since it may be all a run produces: "PROGRAM: write
// error: REASON" on standard error, and failedStatus in place of status.
int closeStandardOutput(Console& console, const GnuProgramTexts& texts, int status,
                        int failedStatus = 1);

// The text of memory refused outside a container's turn, and inside one
// for the GNU-style programs: "PROGRAM: memory exhausted".
inline constexpr std::string_view kMemoryExhaustedText = "memory exhausted";

// What a GNU-style program gives the frame that runs it: its texts, the
// reading of its command line, its usage, help and version lines, and the
// run over its containers, which returns the exit status.
template <typename CommandLine>
struct GnuProgram {
  GnuProgramTexts texts;
  CommandLine (*parse)(const std::vector<std::string>& arguments);
  std::string (*usageLine)();
  std::vector<std::string> (*helpLines)();
  std::string (*versionLine)();
  int (*run)(const CommandLine& commandLine, Platform& platform, Console& console);
  // The status of a run that the frame ends, by memory refused outside a
  // container's turn or output that did not reach its file, for a command
  // line read: 1 where this is nullptr.
  int (*failedStatus)(const CommandLine& commandLine) = nullptr;
};

// Runs the program over a command line; failedStatus becomes the
// program's own for its command line, once it is read.
template <typename CommandLine>
int runGnuCommandLine(const GnuProgram<CommandLine>& program,
                      const std::vector<std::string>& arguments, Platform& platform,
                      Console& console, int& failedStatus) {
  CommandLine commandLine;
  try {
    commandLine = program.parse(arguments);
  } catch (const CommandLineException& wrong) {
    return reportWrongCommandLine(console, program.texts, program.usageLine(), wrong.message());
  }
  if (program.failedStatus != nullptr) failedStatus = program.failedStatus(commandLine);
  if (commandLine.action == CommandLine::Action::kShowHelp) {
    for (const std::string& line : program.helpLines()) printLine(console, line);
    return 0;
  }
  if (commandLine.action == CommandLine::Action::kShowVersion) {
    printLine(console, program.versionLine());
    return 0;
  }
  return program.run(commandLine, platform, console);
}

// Runs a GNU-style program and returns its exit status: 2 for a wrong
// command line, reported with the usage line; 0 after --help or --version,
// which act at once; otherwise what run() gives. Memory refused outside a
// container's turn ends the run with "PROGRAM: memory exhausted" and status
// 1. Standard output is closed at the end, and output that did not reach
// its file makes the status 1; a program may choose another status for
// both (failedStatus).
template <typename CommandLine>
int runGnuProgram(const GnuProgram<CommandLine>& program, const ArgumentSource& arguments,
                  Platform& platform, Console& console) {
  int failedStatus = 1;
  int status = 1;
  try {
    status = runGnuCommandLine(program, arguments.take(), platform, console, failedStatus);
  } catch (const std::bad_alloc&) {
    printErrorLine(console, program.texts.prefix, kMemoryExhaustedText);
    status = failedStatus;
  }
  return closeStandardOutput(console, program.texts, status, failedStatus);
}

// The program that this executable is: each program defines it once, and
// each platform's main builds the real platform and console and calls it.
// Returns the exit status.
int runThisProgram(const ArgumentSource& arguments, Platform& platform, Console& console);

// Whether this program's arguments have their wildcards expanded on a
// system whose shells leave them to the program (core/wildcards.h): each
// program defines it beside runThisProgram. dolmer-pack and dolmer-list
// take file names and expand them; dolmer uses its arguments as given.
extern const bool kThisProgramExpandsWildcards;

}  // namespace dolmer
