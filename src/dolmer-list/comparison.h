// The comparison of a container's piece files on disk with the bytes dolmer
// would write into them, read in blocks, so that memory stays small
// whatever the sizes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/platform.h"
#include "dolmer-list/listing.h"

namespace dolmer {

enum class CompareResult {
  kSame,               // the file holds exactly the bytes dolmer writes
  kDiffers,            // it differs, grew or shrank
  kMissing,            // dolmer would write it, and there is none
  kNotRegularFile,     // a folder, a FIFO, a device where the file should be
  kNotReachedAbsent,   // dolmer stops before it, and there is none
  kNotReachedPresent,  // dolmer stops before it, and a file is there
  kUnreadable,         // the file is there but could not be read
};

struct PieceComparison {
  int piece = 0;
  CompareResult result = CompareResult::kSame;
  // The 0-based offset of the first difference, for kDiffers only: the
  // expected length for a file that grew, the file's length for one that
  // shrank.
  std::optional<std::uint64_t> at;
  // The system's text, for kUnreadable only.
  std::string reason;
};

// Whether a result leaves the piece file as dolmer-pack may take it.
bool isAgreement(CompareResult result);

// Compares the twelve pieces of a listing whose table was read, the
// container still open in it; a refused piece is expected empty, one whose
// file dolmer cannot open as a cut that could open it would leave it. The
// container is read on from where the listing left it, and opened again
// (with kLookingOptions) only for a piece that starts before the
// bytes already read. A failure of the container, "file shrank while being
// read" when it ends early, raises FileException; a failure of a piece
// file is its result.
std::vector<PieceComparison> comparePieces(Platform& platform, ContainerListing& listing);

}  // namespace dolmer
