// dolmer-cut as a program: the command line, the --files-from list, the
// loop over the containers, what is said of each, the progress line and
// the exit status.
#pragma once

#include "core/platform.h"
#include "core/program_frame.h"
#include "dolmer-cut/cut_options.h"
#include "dolmer-cut/progress_line.h"

namespace dolmer {

// Runs dolmer-cut and returns its exit status: 0 when every container was
// cut, 1 when any was refused or failed (the others are still cut), or the
// --files-from list could not be read (then nothing is cut), 2 for a wrong
// command line, which prints what is wrong, the usage line and a pointer to
// --help on standard error. A container not cut prints "dolmer-cut:
// CONTAINER: REASON" on standard error; a container cut prints nothing
// unless -v, --report, --json or -n asks for its lines.
int runCutProgram(const ArgumentSource& arguments, Platform& platform, Console& console);

// The run over a command line read, its progress line going by clock: the
// containers of the command line, then those of --files-from. Returns the
// exit status; standard output is left open.
int cutAll(const CutCommandLine& commandLine, Platform& platform, Console& console,
           ProgressClock& clock);

}  // namespace dolmer
