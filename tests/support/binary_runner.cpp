#include "binary_runner.h"

#include <array>
#include <thread>

#include <gtest/gtest.h>

#include "started_program.h"
#include "this_system.h"

namespace dolmer::testing {

namespace {

std::string readToEnd(OutputPipe& pipe) {
  std::string text;
  std::array<char, 65536> buffer{};
  for (;;) {
    const std::size_t got = pipe.readSome(buffer);
    if (got == 0) return text;
    text.append(buffer.data(), got);
  }
}

std::string readFirstLine(OutputPipe& pipe) {
  std::string text;
  std::array<char, 1> byte{};
  while (pipe.readSome(byte) == 1) {
    text += byte[0];
    if (byte[0] == '\n') break;
  }
  return text;
}

}  // namespace

RunResult finishRun(StartedProgram& program, StandardOutput output) {
  RunResult result;
  {
    std::unique_ptr<OutputPipe> err = program.takeStandardError();
    const std::jthread errorReader([&] { result.err = readToEnd(*err); });
    if (std::unique_ptr<OutputPipe> out = program.takeStandardOutput()) {
      result.out = output == StandardOutput::kPipeClosedAfterFirstLine ? readFirstLine(*out)
                                                                       : readToEnd(*out);
    }
  }
  result.exitStatus = program.waitForExit();
  return result;
}

std::string inProgramLineEnds(std::string_view text) {
  std::string converted;
  for (const char c : text) {
    if (c == '\n') {
      converted += programLineEnd();
    } else {
      converted += c;
    }
  }
  return converted;
}

void expectCleanRun(const RunResult& result, std::string_view expectedLines) {
  EXPECT_EQ(result.out, inProgramLineEnds(expectedLines));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 0);
}

}  // namespace dolmer::testing
