#include "core/program_frame.h"
#include "dolmer-list/list_program.h"

int dolmer::runThisProgram(const ArgumentSource& arguments, Platform& platform, Console& console) {
  return runListProgram(arguments, platform, console);
}

const bool dolmer::kThisProgramExpandsWildcards = true;
