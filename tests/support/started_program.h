// What the shared part of the runner needs from a program that each
// system's side has started: its output streams and its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "binary_runner.h"

namespace dolmer::testing {

// The reading end of a pipe the program writes into; closed when it goes.
class OutputPipe {
 public:
  OutputPipe() = default;
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;
  virtual ~OutputPipe() = default;

  // Some bytes, at most into.size(); 0 once every writer has gone.
  virtual std::size_t readSome(std::span<char> into) = 0;
};

class StartedProgram {
 public:
  StartedProgram() = default;
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;
  virtual ~StartedProgram() = default;

  // Empty when standard output is no pipe.
  virtual std::unique_ptr<OutputPipe> takeStandardOutput() = 0;
  virtual std::unique_ptr<OutputPipe> takeStandardError() = 0;
  // Waits for the program to end; the exit status as RunResult holds it.
  virtual std::int64_t waitForExit() = 0;
};

// Reads both streams until they end, so neither pipe can fill and stall the
// program, then waits for its end. kPipeClosedAfterFirstLine reads standard
// output byte by byte up to its first line end and then closes it.
RunResult finishRun(StartedProgram& program, StandardOutput output);

}  // namespace dolmer::testing
