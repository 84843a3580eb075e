// Binds this executable to its program: the run that the platform's entry
// point calls, and whether its arguments have their wildcards expanded.
#include "core/program_frame.h"
#include "dolmer/extraction.h"

int dolmer::runThisProgram(const ArgumentSource& arguments, Platform& platform, Console& console) {
  return runProgram(arguments, platform, console);
}

const bool dolmer::kThisProgramExpandsWildcards = false;
