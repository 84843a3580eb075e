#include "dolmer-list/listing.h"

#include <algorithm>
#include <array>
#include <span>

#include "core/container_reading.h"
#include "core/failures.h"
#include "core/piece_names.h"

namespace dolmer {
namespace {

std::optional<PieceSpan> spanOf(const PieceBounds& bounds, std::uint32_t size) {
  // dolmer's own checks, in dolmer's order: the start, then the span.
  checkPieceStart(bounds.start, size);
  return pieceSpan(bounds.start, bounds.length, size);
}

// Walks the table as dolmer's piece loop does, without creating a file: the
// first piece that fails dolmer's checks is refused, and every later one is
// listed as not reached.
void listPieces(ContainerListing& listing, std::span<const std::byte> head, std::uint32_t size) {
  const std::string baseName = baseNameOf(listing.container);
  OffsetTableWalker walker(head, size);
  listing.status = ListingStatus::kOk;
  listing.pieces.reserve(kPieceCount);
  try {
    while (const std::optional<PieceBounds> bounds = walker.next()) {
      PieceListing piece{*bounds, pieceFileName(baseName, bounds->index), PieceFate::kNotReached};
      if (listing.status == ListingStatus::kOk) {
        try {
          static_cast<void>(spanOf(*bounds, size));
          piece.fate = PieceFate::kWritten;
        } catch (const ArrayBoundsError& refusal) {
          piece.fate = PieceFate::kRefused;
          listing.status = ListingStatus::kRefused;
          listing.catchText = refusal.message();
        }
      }
      listing.pieces.push_back(std::move(piece));
    }
  } catch (const ArrayBoundsError& missingEntry) {
    // Only a file that shrank below its table between the size gate and
    // the open gets here; dolmer stops at the same byte.
    if (listing.status == ListingStatus::kOk) {
      listing.status = ListingStatus::kRefused;
      listing.catchText = missingEntry.message();
    }
  }
}

bool entriesNeverFall(const std::vector<PieceListing>& pieces) {
  return std::is_sorted(
      pieces.begin(), pieces.end(),
      [](const PieceListing& a, const PieceListing& b) { return a.start() < b.start(); });
}

// dolmer-pack lays the pieces out one after the other behind the table; it
// refuses when they come to 4 GiB or more with it.
bool piecesFitOneContainer(const std::vector<PieceListing>& pieces) {
  std::uint64_t total = kOffsetTableSize;
  for (const PieceListing& piece : pieces) total += piece.bytesWritten();
  return total < kContainerSizeLimit;
}

void judgeRoundTrip(ContainerListing& listing) {
  if (listing.status != ListingStatus::kOk) return;
  const std::vector<PieceListing>& pieces = listing.pieces;
  listing.canonical = pieces.front().start() == kOffsetTableSize && entriesNeverFall(pieces) &&
                      pieces.back().start() < *listing.size;
  if (listing.canonical) {
    listing.roundTrip = RoundTrip::kExact;
  } else if (piecesFitOneContainer(pieces)) {
    listing.roundTrip = RoundTrip::kPieces;
  }
}

// dolmer's steps up to the piece loop, each failure raised as dolmer
// raises it: the size gate, the open, the open file's size, the 4 GiB
// limit, the bytes of the table.
void readHead(Platform& platform, ContainerListing& listing, bool keepOpen) {
  const std::string& name = listing.container;
  listing.size = platform.querySize(name);
  if (*listing.size <= kOffsetTableSize) {
    listing.status = ListingStatus::kTooShort;
    return;
  }
  std::unique_ptr<ReadableFile> file = platform.openUntouched(name);
  listing.size = file->size();
  const std::uint32_t size = containerSizeOf(platform, name, *listing.size);
  std::array<std::byte, kOffsetTableSize> table{};
  const std::span<std::byte> head(table.data(), std::min<std::size_t>(table.size(), size));
  readExactly(*file, name, head);
  listing.position = head.size();
  if (keepOpen) {
    listing.openFile = std::move(file);
  } else {
    file->close();
  }
  listPieces(listing, head, size);
}

// dolmer follows the container's links and those of the piece files it
// opens, as root too, whoever owns them.
void findForeignLinks(Platform& platform, ContainerListing& listing) {
  const auto look = [&](const std::string& name) {
    if (const std::optional<std::uint64_t> owner = platform.foreignLinkOwner(name)) {
      listing.foreignLinks.push_back({name, *owner});
    }
  };
  look(listing.container);
  for (const PieceListing& piece : listing.pieces) {
    if (piece.fate != PieceFate::kNotReached) look(piece.file);
  }
}

}  // namespace

std::optional<std::uint32_t> PieceListing::length() const {
  if (end() < start()) return std::nullopt;
  return end() - start();
}

std::uint32_t PieceListing::bytesWritten() const {
  return fate == PieceFate::kWritten ? static_cast<std::uint32_t>(bounds.length) : 0;
}

std::optional<std::string> PieceListing::report() const {
  if (fate == PieceFate::kNotReached) return std::nullopt;
  return formatReportLine(bounds.start, bounds.end, bounds.length);
}

ContainerListing listContainer(Platform& platform, const std::string& name, bool keepOpen) {
  ContainerListing listing;
  listing.container = name;
  try {
    // An empty name: dolmer's stat fails before its base name is formed.
    readHead(platform, listing, keepOpen);
  } catch (const FileException& failure) {
    listing.status = ListingStatus::kError;
    listing.catchText = failure.message();
    listing.openFile.reset();
    findForeignLinks(platform, listing);
    return listing;
  }
  judgeRoundTrip(listing);
  findForeignLinks(platform, listing);
  return listing;
}

}  // namespace dolmer
