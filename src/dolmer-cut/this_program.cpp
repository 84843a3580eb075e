// Binds this executable to its program: the run that the platform's entry
// point calls, and whether its arguments have their wildcards expanded
// (those of the command line only; the names of a --files-from list are
// taken as they are).
#include "core/program_frame.h"
#include "dolmer-cut/cut_program.h"

int dolmer::runThisProgram(const ArgumentSource& arguments, Platform& platform, Console& console) {
  return runCutProgram(arguments, platform, console);
}

const bool dolmer::kThisProgramExpandsWildcards = true;
