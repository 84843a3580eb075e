// Containers the tests build, and what the program makes of them: piece
// files, report lines, the pieces' bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace dolmer::testing {

inline constexpr int kPieceCount = 12;
inline constexpr std::size_t kOffsetTableSize = std::size_t{4} * kPieceCount;
using OffsetTable = std::array<std::uint32_t, kPieceCount>;

// A table whose entries start at `first` and lie pieceLength apart: pieces
// 1 to 11 have pieceLength bytes each, piece 12 the rest of the container.
constexpr OffsetTable evenlySpaced(std::uint32_t first, std::uint32_t pieceLength) {
  OffsetTable entries{};
  for (std::size_t k = 0; k < entries.size(); ++k) {
    entries[k] = first + static_cast<std::uint32_t>(k) * pieceLength;
  }
  return entries;
}

std::string pieceName(const std::string& baseName, int pieceIndex);

// The byte at `offset` of every container the tests make, past the offset
// table: a hash of the offset, so a piece that is cut, shifted or written
// twice over does not match, whatever the distance.
char bodyByteAt(std::uint64_t offset);

// The offset table, big-endian, then body bytes. A size below the table's
// size keeps only the first bytes of the table.
std::string containerWith(const OffsetTable& entries, std::size_t size);

// Only the table and, from tailStart on, the body bytes up to `size`; the
// rest is a hole, so the file takes next to no disk space. False when the
// file system refuses the size.
bool makeSparseContainer(const std::filesystem::path& path, const OffsetTable& entries,
                         std::uint64_t size, std::uint64_t tailStart);

// The body bytes from start up to end, as a container's piece holds them.
std::string bodyBytes(std::uint64_t start, std::uint64_t end);

// The bytes of pieces 1 to pieceCount of a container, as piece files of the
// given base name.
std::map<std::string, std::string> piecesOf(const std::string& container,
                                            const OffsetTable& entries, const std::string& baseName,
                                            int pieceCount);

// The sizes of pieces 1 to 12.
using PieceSizes = std::array<std::size_t, kPieceCount>;

// The piece sizes of a container with these entries and this size.
PieceSizes pieceSizesOf(const OffsetTable& entries, std::size_t size);

// A container as dolmer-pack writes it from pieces of the given sizes: the
// table places them one after the other from the end of the table on, and
// their bytes are body bytes, so a piece that lands elsewhere shows.
struct PackedContainer {
  explicit PackedContainer(const PieceSizes& sizes);

  // Its pieces 1 to 12 as piece files of the given base name.
  [[nodiscard]] std::map<std::string, std::string> pieces(const std::string& baseName) const {
    return piecesOf(bytes, entries, baseName, kPieceCount);
  }

  OffsetTable entries;
  std::string bytes;
};

// The report line of one piece, from the printf template the report follows.
std::string reportLineOf(std::uint64_t start, std::uint64_t end);

// The report lines of pieces 1 to pieceCount of a container with these
// entries and this size, each with its line end.
std::string reportOf(const OffsetTable& entries, std::uint64_t size, int pieceCount);

// Each line followed by "\n".
std::string joinLines(std::span<const std::string_view> lines);

}  // namespace dolmer::testing
