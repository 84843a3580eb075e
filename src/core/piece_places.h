// Where a container's piece files go, for dolmer-cut, and where dolmer-list
// and dolmer-pack look for them with the same options: by dolmer's own
// naming (the argument text in front of its first "."), beside the
// container (its folder, then its file name in front of the first "."), or
// in a folder given (that folder, then the same).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/platform.h"

namespace dolmer {

struct PiecePlace {
  enum class Kind {
    kAsDolmer,  // dolmer's naming, from the whole argument text
    kBeside,    // in the container's folder: "-B", "--beside"
    kInFolder,  // in folder: "-C DIR", "--directory=DIR"
  };
  Kind kind = Kind::kAsDolmer;
  // For kInFolder, exactly as given.
  std::string folder;
};

// The options that choose the place, applied in the order given: "-C DIR",
// "--directory=DIR" and "-B", "--beside". A later -C takes the place of an
// earlier one. Each raises CommandLineException for a command line that
// cannot be run: -C with -B, in either order, and -C with an empty DIR.
void placeInFolder(PiecePlace& place, std::string_view folder);
void placeBeside(PiecePlace& place);

// The base name of the container's pieces in place. "The container's
// folder" is the folder part of the name as given, not where a link
// leads. Raises ArrayBoundsError 20 for an empty container name, as
// baseNameOf does.
std::string placedBaseName(const Platform& platform, const std::string& container,
                           const PiecePlace& place);

// For dolmer's naming: why the pieces would not lie in the container's own
// folder with a base name of their own, in words that say what dolmer
// would write and what to use instead; nothing when they would. Pieces
// outside the folder ("./a/one.bin", "data.v2/inner.bin"), or with an empty
// base name (".hidden", "a/.b"), are both reasons. The piece names in the
// words are quoted where they hold control characters. Raises
// ArrayBoundsError 20 for an empty container name, as baseNameOf does.
std::optional<std::string> whyPiecesStray(const Platform& platform, const std::string& container);

// Whether the base name leaves the piece names without a name of their own
// ("01.m", "dir/01.m").
bool hasEmptyLeaf(const Platform& platform, const std::string& baseName);

}  // namespace dolmer
