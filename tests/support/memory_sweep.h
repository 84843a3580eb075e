// Memory refused in-process at each allocation of a program's run in turn,
// one refused allocation a run, from taking the argument list to the last
// line: the sweep that shows what a program does wherever memory runs out.
// Each program's test gives the sweep its run and checks what it promises.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/platform.h"
#include "core/program_frame.h"
#include "fake_platform.h"

namespace dolmer::testing {

// A program as each platform's main calls it: runProgram, runPackProgram.
using ProgramEntry = int (*)(const ArgumentSource&, Platform&, Console&);

// A program, the arguments it is given (element 0 its own name) and the
// files every run of the sweep starts from.
struct SweptProgram {
  ProgramEntry entry = nullptr;
  std::vector<std::string> arguments;
  std::function<void(FakePlatform&)> setUp;
};

// One run over a fresh fake system.
struct SweptRun {
  // The refused allocation, counted from the start of the run; 0 for none.
  std::size_t refusedAllocation = 0;
  // Whether the run came to it.
  bool refused = false;
  int status = -1;
  FakeSystem fake;
};

// Runs the program with its nth allocation refused, none for 0. The
// arguments reach it as main's do, so taking the list is one of the
// allocations.
void runRefusing(const SweptProgram& program, std::size_t nth, SweptRun& run);

// Refuses the first allocation of a fresh run, then the second of the next
// one, and so on, and hands every run that came to its refused allocation
// to checkRefused. The first run that did not come to it made fewer
// allocations: it must have run as `plain`, the run with none refused, did,
// and it ends the sweep. No run may leave a file open or a buffer
// unreleased.
void sweepEveryAllocation(const SweptProgram& program, const SweptRun& plain,
                          const std::function<void(const SweptRun&)>& checkRefused);

// Whether the lines hold this one.
bool holdsLine(const std::vector<std::string>& lines, const std::string& line);

}  // namespace dolmer::testing
