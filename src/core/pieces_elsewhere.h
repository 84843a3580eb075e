// Where a container's piece files would be looked for. On a system where a
// name can be a server alone, a base name such as "\\10" (of the container
// "\\10.0.0.5\s\x.bin") makes every piece name one of a server without a
// share, which the system looks for on the network. dolmer-pack and
// dolmer-list refuse such a container before anything is opened, so that
// no name of its pieces goes to another machine.
#pragma once

#include <string>

#include "core/platform.h"

namespace dolmer {

// Whether the system would look for the pieces of baseName on another
// machine, asked of the first piece name. Nothing is opened. Raises
// SystemFailure where the system cannot make sense of the name.
bool piecesAreOnAnotherMachine(Platform& platform, const std::string& baseName);

// The line for such pieces: "the pieces would be X01.m ... X12.m, on
// another machine".
std::string piecesOnAnotherMachineText(const std::string& baseName);

}  // namespace dolmer
