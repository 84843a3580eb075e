#include "core/piece_places.h"

#include <string_view>

#include "core/failures.h"
#include "core/offset_table.h"
#include "core/piece_names.h"
#include "core/quoting.h"

namespace dolmer {
namespace {

// The file name part in front of its first ".".
std::string_view leafBase(std::string_view leaf) { return leaf.substr(0, leaf.find('.')); }

// The first and the last piece name, quoted where they hold control
// characters, so that the reason stays one line.
std::string pieceRange(const std::string& baseName) {
  std::string range = quotedName(pieceFileName(baseName, 1));
  range += " … ";
  range += quotedName(pieceFileName(baseName, kPieceCount));
  return range;
}

constexpr const char* kBothPlacesText = "-C and --beside cannot be used together";

}  // namespace

void placeInFolder(PiecePlace& place, std::string_view folder) {
  if (place.kind == PiecePlace::Kind::kBeside) throw CommandLineException(kBothPlacesText);
  // No folder has the empty name; the current one is ".".
  if (folder.empty()) throw CommandLineException("-C: the folder name is empty");
  place.kind = PiecePlace::Kind::kInFolder;
  place.folder = std::string(folder);
}

void placeBeside(PiecePlace& place) {
  if (place.kind == PiecePlace::Kind::kInFolder) throw CommandLineException(kBothPlacesText);
  place.kind = PiecePlace::Kind::kBeside;
}

std::string placedBaseName(const Platform& platform, const std::string& container,
                           const PiecePlace& place) {
  if (place.kind == PiecePlace::Kind::kAsDolmer) return baseNameOf(container);
  if (container.empty()) return baseNameOf(container);
  const std::size_t leaf = platform.leafStart(container);
  const std::string_view base = leafBase(std::string_view(container).substr(leaf));
  if (place.kind == PiecePlace::Kind::kBeside) {
    std::string name = container.substr(0, leaf);
    name += base;
    return name;
  }
  return platform.nameInFolder(place.folder, base);
}

bool hasEmptyLeaf(const Platform& platform, const std::string& baseName) {
  return platform.leafStart(baseName) == baseName.size();
}

std::optional<std::string> whyPiecesStray(const Platform& platform, const std::string& container) {
  const std::string baseName = baseNameOf(container);
  const std::size_t folderEnd = platform.leafStart(container);
  const bool outside = baseName.size() < folderEnd;
  if (!outside && !hasEmptyLeaf(platform, baseName)) return std::nullopt;
  std::string why = "dolmer would write its pieces as " + pieceRange(baseName);
  why += outside ? ", outside its folder" : ", with no name of their own";
  why += "; use --beside or -C DIR";
  return why;
}

}  // namespace dolmer
