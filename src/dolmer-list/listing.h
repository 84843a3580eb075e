// The listing of one container: what dolmer would do with it, told from its
// size and its 48-byte offset table alone, with dolmer's own rules (the
// walker, the piece names, the start and span checks, the size and read
// failures), so the prediction cannot drift from the program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/offset_table.h"
#include "core/piece_places.h"
#include "core/platform.h"
#include "dolmer-list/container_reader.h"

namespace dolmer {

enum class ListingStatus {
  kOk,        // dolmer writes all twelve pieces
  kTooShort,  // dolmer prints "length too short!"
  kRefused,   // dolmer stops at a piece with a catch line
  kError,     // the container cannot be found, sized or read, or is too large,
              // or a piece file cannot be opened or created
  kUnknown,   // a piece name leads to a FIFO, a socket or a device, whose
              // open and writes are their own; the pieces after it are told
              // as dolmer would do them past it
};

enum class PieceFate {
  kWritten,     // dolmer writes the piece's bytes into its file
  kRefused,     // dolmer prints the report line, empties the file and stops
  kNotReached,  // dolmer stopped at an earlier piece
  kOpenFails,   // dolmer prints the report line, cannot open or create the
                // file, leaves it as it was and stops
  kUnknown,     // the name leads to no regular file: dolmer's open and
                // writes there are not told
};

enum class RoundTrip {
  kExact,   // dolmer, then dolmer-pack, give the container back byte for byte
  kPieces,  // dolmer-pack gives a container of the same twelve pieces
  kNone,    // dolmer does not extract it whole, or its pieces cannot be packed
};

struct PieceListing {
  // The walker's values, as dolmer's report line prints them.
  PieceBounds bounds{};
  std::string file;
  PieceFate fate = PieceFate::kNotReached;
  // Why, for a piece whose file fails to open or is no regular file: the
  // system's text, or kNotRegularFileText.
  std::string reason;
  // The earlier piece, reached too, whose file this piece's name leads to:
  // dolmer writes this piece over that one.
  std::optional<int> sameFileAs;
  // False where the look at the name saw no symbolic link there.
  bool mayBeLink = true;
  // The low 32 bits of start and end: the table's entries, and the size for
  // piece 12's end.
  [[nodiscard]] std::uint32_t start() const { return static_cast<std::uint32_t>(bounds.start); }
  [[nodiscard]] std::uint32_t end() const { return static_cast<std::uint32_t>(bounds.end); }
  // end - start, or empty when end lies before start.
  [[nodiscard]] std::optional<std::uint32_t> length() const;
  // The bytes dolmer writes into the file: the span's count for a written
  // piece and for one whose name leads to no regular file, none for a
  // refused one.
  [[nodiscard]] std::uint32_t bytesWritten() const;
};

// A symbolic link of another user's that dolmer would follow when root
// runs it, and whose it is.
struct ForeignLink {
  std::string file;
  std::uint64_t owner = 0;
};

struct ContainerListing {
  std::string container;
  // Where the piece files are looked for: by dolmer's naming, or where
  // dolmer-cut puts them with -C DIR or -B.
  PiecePlace place;
  // The size dolmer goes by: the directory entry's for the size gate, then
  // the open file's. Empty when neither could be had.
  std::optional<std::uint64_t> size;
  ListingStatus status = ListingStatus::kError;
  // The text dolmer prints after "catch ", if it prints a catch line.
  std::optional<std::string> catchText;
  // Twelve for a container whose table was read; none otherwise.
  std::vector<PieceListing> pieces;
  bool canonical = false;
  RoundTrip roundTrip = RoundTrip::kNone;
  // For a listing run by root: the container's link and the piece files'
  // links that lead through another user's link, in that order.
  std::vector<ForeignLink> foreignLinks;
};

// The listing of a container that dolmer fails to read, with the text of
// its catch line: its name, the size it went by and its foreign links are
// taken from listing, and where its pieces are looked for, nothing else.
ContainerListing unreadListing(ContainerListing&& listing, std::string catchText);

// Lists the named container, its piece files named as place says
// (placedBaseName). Every failure dolmer would catch is recorded,
// none is raised, except memory refused. Nothing is written or created; the
// container is opened with kLookingOptions and closed again. The
// piece names are looked at with Platform::lookBeforeCreating: the first
// that dolmer could not open or create, or that is the container itself,
// ends the listing there with dolmer's "Cannot open or create file" catch
// text.
ContainerListing listContainer(Platform& platform, const std::string& name,
                               const PiecePlace& place = {});

// A listing, and the container left open after its table for the
// comparison of its piece files.
struct KeptOpenListing {
  ContainerListing listing;
  // Empty unless the listing lists pieces.
  std::optional<ContainerReader> container;
};

// Lists the named container as listContainer does, but leaves it open
// instead of closing it: its close, and the failure the system may report
// there, come at the comparison's end.
KeptOpenListing listKeepingOpen(Platform& platform, const std::string& name,
                                const PiecePlace& place = {});

}  // namespace dolmer
