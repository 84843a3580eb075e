#include "core/program_frame.h"
#include "dolmer-pack/pack_program.h"

int dolmer::runThisProgram(const ArgumentSource& arguments, Platform& platform, Console& console) {
  return runPackProgram(arguments, platform, console);
}

const bool dolmer::kThisProgramExpandsWildcards = true;
