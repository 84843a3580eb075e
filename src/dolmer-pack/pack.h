// Packing: the twelve piece files of a container back into the container,
// the inverse of extraction. The container is written so that dolmer
// extracts it whole and prints what packing printed.
#pragma once

#include <string>
#include <vector>

#include "core/platform.h"

namespace dolmer {

enum class PackMode {
  kWrite,   // the container is replaced
  kDryRun,  // the pieces are read and checked, nothing is written
};

// Packs the piece files of the container's base name, base + "01.m" to
// base + "12.m", into the container and returns the twelve report lines that
// dolmer prints when it extracts the result. Entry 0 of the offset table is
// 48, entry k the end of piece k; the pieces' bytes follow in order.
//
// The container is written as a temporary file beside the file it leads to
// through symbolic links, flushed to stable storage and renamed over that
// file; links stay links, and an existing file keeps its permission bits.
// Every failure leaves the container as it was and the temporary file
// removed:
// - FileException "PIECE: system text" for a piece that cannot be opened,
//   sized, read or closed, "PIECE: changed size while being read" for one
//   that shrank or grew, and "NAME: system text" for a temporary file that
//   cannot be created, written or flushed, or a container that cannot be
//   replaced;
// - FileException "an empty name names no file" for an empty name;
// - PackingException when the pieces come to 4 GiB or more with the table,
//   or piece 12 is empty: dolmer refuses a piece that starts at the
//   container's end, and the 48-byte container of twelve empty pieces.
std::vector<std::string> packContainer(Platform& platform, const std::string& container,
                                       PackMode mode);

}  // namespace dolmer
