#include "dolmer-pack/pack.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "core/block_stream.h"
#include "core/failures.h"
#include "core/offset_table.h"
#include "core/piece_names.h"

namespace dolmer {
namespace {

// One piece file, open for reading, with the size it had when it was opened:
// the size its bytes are planned with.
struct Piece {
  std::string name;
  std::unique_ptr<ReadableFile> file;
  std::uint64_t size = 0;
};

using Pieces = std::array<Piece, kPieceCount>;

// All twelve are opened before anything is written, so a missing piece costs
// nothing but the message.
Pieces openPieces(Platform& platform, const std::string& container) {
  const std::string baseName = baseNameOf(container);
  Pieces pieces;
  for (int k = 1; k <= kPieceCount; ++k) {
    Piece& piece = pieces.at(static_cast<std::size_t>(k - 1));
    piece.name = pieceFileName(baseName, k);
    piece.file = platform.openForReading(piece.name);
    piece.size = piece.file->size();
  }
  return pieces;
}

std::uint64_t containerSizeOf(const Pieces& pieces) {
  std::uint64_t size = kOffsetTableSize;
  // Each size is checked before it is added, so the sum cannot wrap.
  for (const Piece& piece : pieces) {
    if (piece.size >= kContainerSizeLimit || size + piece.size >= kContainerSizeLimit) {
      throw PackingException(
          "the pieces come to 4 GiB or more with the offset table, and a container's size "
          "is a 32-bit count");
    }
    size += piece.size;
  }
  return size;
}

void checkExtractable(const Pieces& pieces) {
  if (pieces.back().size == 0) {
    throw PackingException(pieces.back().name +
                           " is empty, and dolmer refuses a piece that starts at the end of "
                           "the container");
  }
}

OffsetTableBytes offsetTableOf(const Pieces& pieces) {
  std::array<std::uint64_t, kPieceCount> sizes{};
  std::transform(pieces.begin(), pieces.end(), sizes.begin(),
                 [](const Piece& piece) { return piece.size; });
  // Sizes below 4 GiB in all: every entry fits 32 bits.
  return encodeOffsetTable(sizes);
}

// Read back as dolmer reads the container, so the lines are the ones it
// prints, sign-extended entries of containers above 2 GiB included.
std::vector<std::string> reportOf(const OffsetTableBytes& table, std::uint32_t containerSize) {
  std::vector<std::string> lines;
  lines.reserve(kPieceCount);
  OffsetTableWalker walker(table, containerSize);
  while (const std::optional<PieceBounds> piece = walker.next()) {
    lines.push_back(formatReportLine(piece->start, piece->end, piece->length));
  }
  return lines;
}

// The piece must have ended exactly where its size said when it was opened.
void checkUnchanged(Piece& piece, std::uint64_t bytesRead) {
  std::array<std::byte, 1> beyond{};
  if (bytesRead != piece.size || piece.file->read(beyond) != 0) {
    throw FileException(piece.name, "changed size while being read");
  }
  piece.file->close();
}

void checkPieces(Pieces& pieces) {
  for (Piece& piece : pieces) {
    checkUnchanged(piece, streamBlocks(*piece.file, piece.size, [](std::span<const std::byte>) {}));
  }
}

void writeContainer(Platform& platform, const std::string& container, const OffsetTableBytes& table,
                    Pieces& pieces) {
  const std::unique_ptr<TemporaryFile> packed =
      platform.createTemporaryBeside(platform.followLinks(container));
  packed->append(table);
  for (Piece& piece : pieces) checkUnchanged(piece, packed->copyFrom(*piece.file, piece.size));
  packed->sync();
  packed->commit();
}

}  // namespace

std::vector<std::string> packContainer(Platform& platform, const std::string& container,
                                       PackMode mode) {
  if (container.empty()) throw FileException::withMessage("an empty name names no file");
  Pieces pieces = openPieces(platform, container);
  const std::uint64_t size = containerSizeOf(pieces);
  checkExtractable(pieces);
  const OffsetTableBytes table = offsetTableOf(pieces);
  if (mode == PackMode::kDryRun) {
    checkPieces(pieces);
  } else {
    writeContainer(platform, container, table, pieces);
  }
  return reportOf(table, static_cast<std::uint32_t>(size));
}

}  // namespace dolmer
