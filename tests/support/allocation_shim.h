// The built programs with memory refused from some allocation on, through
// the refuse_allocations library preloaded into them: every allocation
// from the start of main is let through until the allowance is spent, and
// every one after it is refused, as on a system out of memory. Built on
// Linux without sanitizers only.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "binary_runner.h"
#include "scratch_folder.h"

namespace dolmer::testing {

// A built program, the arguments it is given and the files it finds.
struct ProgramUnderShim {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  // Puts the files every run starts from into its fresh folder.
  std::function<void(const ScratchFolder&)> setUp;
  // What a run that memory ended prints last.
  std::string outOfMemoryLine;
};

// What a test checks in the folder of each run, before the folder goes.
using FolderCheck = std::function<void(const ScratchFolder&, const RunResult&)>;

// Runs the program in a fresh folder that setUp filled, letting `allowed`
// allocations through. Standard error goes to standard output, so that
// result.out holds both streams in the order they were written.
RunResult runAllowingAllocations(const ProgramUnderShim& program, long allowed,
                                 const FolderCheck& check = {});

// Runs the program with 0, 1, 2, ... allocations allowed, at most `most`,
// until a run prints what `plain` printed: it got past its last allocation.
// Every run ends with status 0 or 1, never by a signal; one that ends with 1
// and not as the plain run did prints the program's outOfMemoryLine last,
// and at least one run does. `check` sees the folder of every run.
void sweepAllowedAllocations(const ProgramUnderShim& program, const RunResult& plain, long most,
                             const FolderCheck& check = {});

// The last line of text, without its line feed.
std::string_view lastLineOf(std::string_view text);

}  // namespace dolmer::testing
