// What dolmer-cut says of one container: the line of -v and of a dry run,
// dolmer's report lines, the JSON line, and the reason of a container not
// cut, each formed from the container's CutOutcome.
#pragma once

#include <string>

#include "dolmer-cut/cut.h"
#include "dolmer-cut/cut_options.h"

namespace dolmer {

// The line of -v for a container cut, and the line of a dry run:
// "x.bin: x01.m … x12.m, 12 pieces, 4096 bytes", with ", 3 kept the same"
// where --keep-same kept some; "x.bin: would write x01.m … x12.m, …" in a
// dry run; "x.bin: pieces 1 … 12, 12 pieces, 4096 bytes to standard
// output" with -O. The bytes are those the pieces hold. Replaces what text
// held.
void formSummaryLine(std::string& text, const CutOutcome& outcome,
                     const CutCommandLine& commandLine);

// dolmer's report line for each piece of the outcome, one a line, joined by
// line feeds. Replaces what text held.
void formReportLines(std::string& text, const CutOutcome& outcome);

// The outcome as one JSON object on one line. Replaces what text held.
void formJsonLine(std::string& text, const CutOutcome& outcome, const CutCommandLine& commandLine);

// Why the container was not cut, for "dolmer-cut: CONTAINER: REASON": the
// outcome's reason (which, where the renames stopped part way, says which
// pieces were replaced and which were not) and, with -O, the bytes of it
// that already went to standard output, which cannot be taken back.
std::string reasonText(const CutOutcome& outcome, const CutCommandLine& commandLine);

}  // namespace dolmer
