#include "dolmer-list/listing.h"

#include <algorithm>
#include <array>
#include <span>

#include "core/container_reading.h"
#include "core/failures.h"
#include "core/packing_rule.h"
#include "core/piece_names.h"
#include "core/system_failure.h"

namespace dolmer {
namespace {

constexpr const char* kContainerItselfText = "the container itself";

// What dolmer's open of each piece file would meet, by index; empty where
// the platform cannot tell.
std::vector<CreationOutlook> lookAtPieceNames(Platform& platform, const std::string& baseName) {
  std::vector<std::string> names;
  names.reserve(kPieceCount);
  for (int index = 1; index <= kPieceCount; ++index) {
    names.push_back(pieceFileName(baseName, index));
  }
  std::vector<CreationOutlook> outlooks = platform.lookBeforeCreating(names);
  if (outlooks.size() != names.size()) outlooks.clear();
  return outlooks;
}

// The open of a piece file, as dolmer makes it before it checks the
// piece's start: true when dolmer goes on past it.
bool listOpen(ContainerListing& listing, PieceListing& piece, const CreationOutlook& outlook,
              const std::optional<FileIdentity>& container) {
  switch (outlook.kind) {
    case CreationOutlook::Kind::kRefused:
      piece.reason = outlook.reason;
      break;
    case CreationOutlook::Kind::kExisting:
      // dolmer never empties the container it is reading.
      if (!container || outlook.identity != container) return true;
      piece.reason = kContainerItselfText;
      break;
    case CreationOutlook::Kind::kNotRegular:
      piece.fate = PieceFate::kUnknown;
      piece.reason = kNotRegularFileText;
      if (listing.status == ListingStatus::kOk) listing.status = ListingStatus::kUnknown;
      return true;
    case CreationOutlook::Kind::kNew:
      return true;
  }
  piece.fate = PieceFate::kOpenFails;
  listing.catchText = OpenException(piece.file).message();
  if (listing.status == ListingStatus::kOk) listing.status = ListingStatus::kError;
  return false;
}

// Notes, for each piece dolmer reaches, the earlier reached piece whose
// file its name leads to.
void noteSameFiles(std::vector<PieceListing>& pieces,
                   const std::vector<CreationOutlook>& outlooks) {
  for (std::size_t later = 0; later < pieces.size() && later < outlooks.size(); ++later) {
    if (pieces[later].fate == PieceFate::kNotReached || !outlooks[later].identity) continue;
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
      if (outlooks[earlier].identity == outlooks[later].identity) {
        pieces[later].sameFileAs = pieces[earlier].bounds.index;
        break;
      }
    }
  }
}

// Walks the table as dolmer's piece loop does, without creating a file:
// each piece's open, then dolmer's checks; the first piece that fails is
// refused, or fails to open, and every later one is listed as not reached.
void listPieces(Platform& platform, ContainerListing& listing, std::span<const std::byte> head,
                std::uint32_t size, const std::optional<FileIdentity>& container) {
  const std::string baseName = placedBaseName(platform, listing.container, listing.place);
  OffsetTableWalker walker(head, size);
  listing.status = ListingStatus::kOk;
  listing.pieces.reserve(kPieceCount);
  const std::vector<CreationOutlook> outlooks = lookAtPieceNames(platform, baseName);
  bool going = true;
  try {
    while (const std::optional<PieceBounds> bounds = walker.next()) {
      PieceListing piece;
      piece.bounds = *bounds;
      piece.file = pieceFileName(baseName, bounds->index);
      const auto at = static_cast<std::size_t>(bounds->index - 1);
      if (at < outlooks.size()) piece.mayBeLink = outlooks[at].mayBeLink;
      if (going && at < outlooks.size()) going = listOpen(listing, piece, outlooks[at], container);
      if (going) {
        try {
          static_cast<void>(checkedPieceSpan(*bounds, size));
          if (piece.fate != PieceFate::kUnknown) piece.fate = PieceFate::kWritten;
        } catch (const ArrayBoundsError& refusal) {
          // A piece whose name leads to no regular file stays unknown: its
          // open may never end.
          if (piece.fate != PieceFate::kUnknown) piece.fate = PieceFate::kRefused;
          if (listing.status == ListingStatus::kOk) listing.status = ListingStatus::kRefused;
          listing.catchText = refusal.message();
          going = false;
        }
      }
      listing.pieces.push_back(std::move(piece));
    }
  } catch (const ArrayBoundsError& missingEntry) {
    // Only a file that shrank below its table between the size gate and
    // the open gets here; dolmer stops at the same byte.
    if (going) {
      if (listing.status == ListingStatus::kOk) listing.status = ListingStatus::kRefused;
      listing.catchText = missingEntry.message();
    }
  }
  noteSameFiles(listing.pieces, outlooks);
}

bool entriesNeverFall(const std::vector<PieceListing>& pieces) {
  return std::is_sorted(
      pieces.begin(), pieces.end(),
      [](const PieceListing& a, const PieceListing& b) { return a.start() < b.start(); });
}

// Whether dolmer-pack takes the pieces that dolmer writes.
bool piecesFitOneContainer(const std::vector<PieceListing>& pieces) {
  PieceSizes sizes{};
  for (std::size_t k = 0; k < pieces.size() && k < sizes.size(); ++k) {
    sizes.at(k) = pieces[k].bytesWritten();
  }
  return judgePieceSizes(sizes) == PackingVerdict::kPacks;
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

// dolmer's steps up to the piece loop, each failure raised as the seam
// raises it, all of them the container's: the size gate, the open, the
// open file's size, the 4 GiB limit, the bytes of the table; then the
// pieces, whose looks raise nothing. With keepOpen, the
// container open after its table, for a container not too short.
std::optional<ContainerReader> readHead(Platform& platform, ContainerListing& listing,
                                        bool keepOpen) {
  const std::string& name = listing.container;
  listing.size = platform.querySize(name);
  if (*listing.size <= kOffsetTableSize) {
    listing.status = ListingStatus::kTooShort;
    return std::nullopt;
  }
  std::unique_ptr<ReadableFile> file = platform.openForReading(name, kLookingOptions);
  listing.size = file->size();
  const std::uint32_t size = checkedContainerSize(platform, *listing.size);
  std::array<std::byte, kOffsetTableSize> table{};
  const std::span<std::byte> head(table.data(), std::min<std::size_t>(table.size(), size));
  readExactly(*file, head);
  const std::optional<FileIdentity> identity = file->identity();
  std::optional<ContainerReader> container;
  if (keepOpen) {
    container.emplace(platform, name, std::move(file), head.size());
  } else {
    file->close();
  }
  listPieces(platform, listing, head, size, identity);
  return container;
}

// dolmer follows the container's links and those of the piece files it
// opens, as root too, whoever owns them. A piece name that the look before
// creating found to be no link is not looked at again.
void findForeignLinks(Platform& platform, ContainerListing& listing) {
  const auto look = [&](const std::string& name) {
    const NameLook found = platform.lookAtName(name, {.foreignLinkOwner = true});
    if (found.foreignLinkOwner) listing.foreignLinks.push_back({name, *found.foreignLinkOwner});
  };
  look(listing.container);
  for (const PieceListing& piece : listing.pieces) {
    if (piece.fate != PieceFate::kNotReached && piece.mayBeLink) look(piece.file);
  }
}

KeptOpenListing listOrKeepOpen(Platform& platform, const std::string& name, const PiecePlace& place,
                               bool keepOpen) {
  KeptOpenListing kept;
  ContainerListing& listing = kept.listing;
  listing.container = name;
  listing.place = place;
  try {
    // An empty name: dolmer's stat fails before its base name is formed.
    kept.container = readHead(platform, listing, keepOpen);
    judgeRoundTrip(listing);
  } catch (const SystemFailure& failure) {
    // Worded as dolmer words it, with the name it was given.
    listing = unreadListing(std::move(listing), fileFailure(name, failure).message());
  }
  findForeignLinks(platform, listing);
  // Without pieces there is nothing to compare.
  if (listing.pieces.empty()) kept.container.reset();
  return kept;
}

}  // namespace

std::optional<std::uint32_t> PieceListing::length() const {
  if (end() < start()) return std::nullopt;
  return end() - start();
}

std::uint32_t PieceListing::bytesWritten() const {
  const bool writes = fate == PieceFate::kWritten || fate == PieceFate::kUnknown;
  return writes ? static_cast<std::uint32_t>(bounds.length) : 0;
}

ContainerListing unreadListing(ContainerListing&& listing, std::string catchText) {
  ContainerListing unread;
  unread.container = std::move(listing.container);
  unread.place = std::move(listing.place);
  unread.size = listing.size;
  unread.status = ListingStatus::kError;
  unread.catchText = std::move(catchText);
  unread.foreignLinks = std::move(listing.foreignLinks);
  return unread;
}

ContainerListing listContainer(Platform& platform, const std::string& name,
                               const PiecePlace& place) {
  return listOrKeepOpen(platform, name, place, false).listing;
}

KeptOpenListing listKeepingOpen(Platform& platform, const std::string& name,
                                const PiecePlace& place) {
  return listOrKeepOpen(platform, name, place, true);
}

}  // namespace dolmer
