// How a listing is shown: a table for a person, or one JSON object a line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dolmer-list/comparison.h"
#include "dolmer-list/listing.h"

namespace dolmer {

// The table: a heading line with the name and size, and with -C or -B the
// naming of dolmer-cut that the piece files follow, one row a piece with
// its index, its piece file, start, end and length as dolmer's report line
// prints them, the bytes dolmer writes and what dolmer does with it, and a
// summary line. With comparisons, one line for each piece that is not as
// dolmer would write it, and a summary line of the comparison. Names are
// quoted when they hold control characters. The lines replace what text
// held, joined by line feeds, with none after the last; text keeps its
// room from one container to the next.
void formHumanText(std::string& text, const ContainerListing& listing,
                   const std::optional<std::vector<PieceComparison>>& comparisons);

// The listing as one JSON object on one line, in place of what text held;
// the "naming" of the piece files before them, with "directory" for -C;
// the "compare" field only with comparisons.
void formJsonLine(std::string& text, const ContainerListing& listing,
                  const std::optional<std::vector<PieceComparison>>& comparisons);

}  // namespace dolmer
