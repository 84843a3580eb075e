// Packing: the twelve piece files of a container back into the container,
// the inverse of extraction. The container is written so that dolmer
// extracts it whole and prints what packing printed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/piece_places.h"
#include "core/platform.h"

namespace dolmer {

enum class PackMode {
  kWrite,   // the container is replaced
  kDryRun,  // the pieces are read and checked, nothing is written
};

// Where packing says what it noticed but does not stop for, one line each.
class PackWarnings {
 public:
  virtual void warn(std::string_view text) = 0;

 protected:
  PackWarnings() = default;
  PackWarnings(const PackWarnings&) = default;
  PackWarnings& operator=(const PackWarnings&) = default;
  ~PackWarnings() = default;
};

// Packs the piece files of the container's base name, base + "01.m" to
// base + "12.m", into the container; the base name is the one of place
// (placedBaseName), dolmer's own by default and returns the twelve report lines that
// dolmer prints when it extracts the result. Entry 0 of the offset table is
// 48, entry k the end of piece k; the pieces' bytes follow in order.
//
// The container is written as a temporary file beside the file it leads to
// through symbolic links, given that file's attributes, flushed to stable
// storage and put in its place in one step; links stay links. Only a
// regular file is replaced. Every failure leaves the container as it was
// and the temporary file removed, and raises PackingException with one line
// for each fault found, names quoted where they hold control characters:
// - "PIECE: system text" for each piece that cannot be opened, sized, read
//   or closed, "PIECE: not a regular file", "PIECE: changed size while being
//   read"; "no piece files (B01.m ... B12.m): system text" when none of the
//   twelve exists;
// - run by root, "a link owned by another user (UID) is not followed" for
//   a container, and "PIECE: " with it for a piece, that leads through such
//   a link;
// - "PIECE is the same file as EARLIER" for each piece whose file an
//   earlier piece's name leads to as well (links, hard links), and "PIECE
//   is the container itself" for one that is the container's file;
// - kNotRegularFileText for a container that exists and is none, "a stream
//   cannot be replaced" for a name that names a part of a file (a stream,
//   where files have streams), and "the pieces would be B01.m ... B12.m, on
//   another machine" where the system would look for them there, both told
//   from the name before anything is looked at;
// - the 4 GiB limit, and "B12.m: is empty; ..." (dolmer refuses a piece
//   that starts at the container's end);
// - "creating the new container: R", "writing the new container: R",
//   "keeping the container's attributes: ATTRIBUTE: R" (or CONTAINER: R for
//   its owner and mode), "flushing the new
//   container: R", "replacing the container: R", R "it was replaced while
//   being packed" when another file took the container's place meanwhile,
//   or "it was created while being packed" when one took its name where
//   there was none;
// - after any of these, "removing the temporary file NAME: R" when it
//   could not be removed.
// A warning goes to warnings before packing when dolmer's naming puts the
// pieces outside the container's folder (the base name ends inside a
// folder name), for
// each attribute left out, and for each attribute the new file was given
// that cannot be removed.
//
// Before the pieces are opened, a pack that writes locks the container
// against other dolmer-packs (Platform::lockContainer) and holds it until
// the new container is in place; where the lock cannot be taken, a warning
// says so and the pack goes on. A dry run takes no lock.
std::vector<std::string> packContainer(Platform& platform, const std::string& container,
                                       PackMode mode, PackWarnings& warnings,
                                       const PiecePlace& place = {});

}  // namespace dolmer
