// Binds this executable to its program: the run that the platform's entry
// point calls, and whether its arguments have their wildcards expanded.
#include "core/program_frame.h"
#include "dolmer-pack/pack_program.h"

int dolmer::runThisProgram(const ArgumentSource& arguments, Platform& platform, Console& console) {
  return runPackProgram(arguments, platform, console);
}

const bool dolmer::kThisProgramExpandsWildcards = true;
