// dolmer-pack as a program: the command line, the loop over the containers,
// the failure boundary around each of them and the exit status.
#pragma once

#include "core/platform.h"
#include "core/program_frame.h"

namespace dolmer {

// Runs dolmer-pack and returns its exit status. Each container that packs
// prints its report lines on standard output unless --quiet was given; each
// one that fails prints "dolmer-pack: CONTAINER: reason" on standard error,
// and the next one is packed. Status 0 when every container was packed, 1
// when any failed, 2 for a wrong command line, which prints what is wrong,
// the usage line and a pointer to --help on standard error.
int runPackProgram(const ArgumentSource& arguments, Platform& platform, Console& console);

}  // namespace dolmer
