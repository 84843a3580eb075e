// The built programs, dolmer, dolmer-pack, dolmer-list and dolmer-cut, each run as a child process
// in a folder of the test's own, with standard output and standard error
// captured. Starting the process differs from system to system
// (binary_runner_posix.cpp, binary_runner_windows.cpp); reading what it
// printed and checking it is shared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dolmer::testing {

// Where the program's standard output goes.
enum class StandardOutput {
  kCaptured,                  // a pipe, read to its end
  kPipeClosedAfterFirstLine,  // a pipe whose reader goes away after one line
  kNone,                      // no standard output at all: descriptor 1 closed, or no handle
  kFullDevice,                // POSIX: /dev/full, where every write fails with ENOSPC
  kNulDevice,                 // Windows: NUL, a character device that is no console
};

// Whether this system can give the program that standard output.
bool canProvide(StandardOutput output);

struct RunResult {
  std::string out;
  std::string err;
  // The exit code; on POSIX 128 + the signal number when a signal ended the
  // program, as shells report it.
  std::int64_t exitStatus = -1;
};

// The built dolmer, as an absolute path.
const std::filesystem::path& dolmerBinary();
// The built dolmer-pack, as an absolute path.
const std::filesystem::path& packBinary();
// The built dolmer-list, as an absolute path.
const std::filesystem::path& listBinary();
// The built dolmer-cut, as an absolute path.
const std::filesystem::path& cutBinary();

// Runs dolmer with the given UTF-8 arguments in folder, standard input on
// the null device, and returns what it printed and how it ended. On Windows
// the three-byte form of a lone surrogate in an argument reaches the
// program as that surrogate.
RunResult runDolmer(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                    StandardOutput output = StandardOutput::kCaptured);

// Runs the built dolmer-pack, dolmer-list or dolmer-cut the same way.
RunResult runPackBinary(const std::filesystem::path& folder,
                        const std::vector<std::string>& arguments,
                        StandardOutput output = StandardOutput::kCaptured);
RunResult runListBinary(const std::filesystem::path& folder,
                        const std::vector<std::string>& arguments,
                        StandardOutput output = StandardOutput::kCaptured);
RunResult runCutBinary(const std::filesystem::path& folder,
                       const std::vector<std::string>& arguments,
                       StandardOutput output = StandardOutput::kCaptured);

// The text with every "\n" as the line end the program writes.
std::string inProgramLineEnds(std::string_view text);

// Exit status 0, nothing on standard error, and exactly these lines, given
// with "\n" line ends, on standard output.
void expectCleanRun(const RunResult& result, std::string_view expectedLines);

}  // namespace dolmer::testing
