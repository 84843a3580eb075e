// dolmer-list as a program: the command line, the loop over the containers,
// the failure boundary around each of them and the exit status.
#pragma once

#include "core/platform.h"
#include "core/program_frame.h"

namespace dolmer {

// Runs dolmer-list and returns its exit status. For each container in
// order it prints its table, or its JSON line with --json; it writes and
// creates nothing. Status 0 when every container could be read, dolmer
// would open or create each of its piece files it reaches, each of them is
// a regular file or none and, with --compare, every piece file is as dolmer would write it (or
// absent where dolmer does not reach); 1 otherwise, or when standard output could not be written
// ("dolmer-list: write error: REASON" on standard error); 2 for a wrong command line, which prints
// what is wrong, the usage line and a pointer to --help on standard error.
int runListProgram(const ArgumentSource& arguments, Platform& platform, Console& console);

}  // namespace dolmer
