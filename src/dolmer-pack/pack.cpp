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
#include "core/packing_rule.h"
#include "core/piece_names.h"
#include "core/pieces_elsewhere.h"
#include "core/quoting.h"
#include "core/system_failure.h"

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

// The faults found in one container, one line each.
class Faults final {
 public:
  void add(std::string line) { lines_.push_back(std::move(line)); }
  [[nodiscard]] bool empty() const { return lines_.empty(); }

  [[noreturn]] void raise() { throw PackingException(std::move(lines_)); }

 private:
  std::vector<std::string> lines_;
};

std::string pieceFault(const std::string& piece, std::string_view reason) {
  return quotedName(piece) + ": " + std::string(reason);
}

// The line of a failure of the seam about name, or about the failure's own
// subject where it has one.
std::string pieceFault(const std::string& name, const SystemFailure& failure) {
  return pieceFault(failure.subject().empty() ? name : failure.subject(), failure.text());
}

// Runs call, a call of the seam about the piece (or the container) of that
// name, and raises its failure as the fault of that file.
template <typename Call>
decltype(auto) aboutPiece(const std::string& name, Call&& call) {
  try {
    return std::forward<Call>(call)();
  } catch (const SystemFailure& failure) {
    throw PackingException(pieceFault(name, failure));
  }
}

// A folder part ends at the last separator; '\' separates folders on
// Windows and is rare enough in POSIX names to count everywhere.
bool baseNameEndsInFolderName(const std::string& container) {
  const std::size_t dot = container.find('.');
  const std::size_t lastSeparator = container.find_last_of("/\\");
  return dot != std::string::npos && lastSeparator != std::string::npos && dot < lastSeparator;
}

void warnOfPiecesElsewhere(const std::string& container, const std::string& baseName,
                           PackWarnings& warnings) {
  if (!baseNameEndsInFolderName(container)) return;
  warnings.warn("its pieces are " + quotedName(pieceFileName(baseName, 1)) + " ... " +
                quotedName(pieceFileName(baseName, kPieceCount)) +
                " (the base name ends at the first '.', here in a folder name)");
}

// Told before any piece is read, in this order, each from the name alone
// before the container is looked at: a part of a file, then pieces the
// system would look for on another machine, so that no name of such a
// container goes to the network. The new container's creation refuses
// another user's link too, whenever it appears.
void refuseWhatCannotBeReplaced(Platform& platform, const std::string& container,
                                const std::string& baseName) {
  try {
    if (platform.lookAtName(container, {.place = true}).namesAPartOfAFile) {
      throw PackingException("a stream cannot be replaced");
    }
    if (piecesAreOnAnotherMachine(platform, baseName)) {
      throw PackingException(piecesOnAnotherMachineText(baseName));
    }
    const NameLook look = platform.lookAtName(container, {.kind = true, .foreignLinkOwner = true});
    if (look.foreignLinkOwner) {
      throw PackingException(foreignLinkFailure(*look.foreignLinkOwner).text());
    }
    if (look.kind == FileKind::kOther) throw PackingException(kNotRegularFileText);
  } catch (const SystemFailure& failure) {
    throw PackingException(failure.text());
  }
}

bool isMissing(Platform& platform, const std::string& name) {
  try {
    return platform.lookAtName(name, {.kind = true}).kind == FileKind::kMissing;
  } catch (const SystemFailure&) {
    return false;
  }
}

// All twelve are opened, and every one at fault named, before anything is
// written, so a missing piece costs nothing but the message.
Pieces openPieces(Platform& platform, const std::string& baseName) {
  Pieces pieces;
  Faults faults;
  std::optional<std::string> firstReason;
  bool allMissing = true;
  for (int k = 1; k <= kPieceCount; ++k) {
    Piece& piece = pieces.at(static_cast<std::size_t>(k - 1));
    piece.name = pieceFileName(baseName, k);
    try {
      // On disk, never a device; others may read a piece meanwhile but
      // not change it.
      piece.file = platform.openForReading(
          piece.name,
          {.regularOnly = true, .longNames = true, .sharing = ReadOptions::Sharing::kReadOnly});
      piece.size = piece.file->size();
      allMissing = false;
    } catch (const SystemFailure& failure) {
      faults.add(pieceFault(piece.name, failure));
      if (!firstReason) firstReason = failure.text();
      allMissing = allMissing && isMissing(platform, piece.name);
    }
  }
  if (allMissing) {
    throw PackingException("no piece files (" + quotedName(pieces.front().name) + " ... " +
                           quotedName(pieces.back().name) + "): " + *firstReason);
  }
  if (!faults.empty()) faults.raise();
  return pieces;
}

// Two names of one file would pack its bytes twice, and a piece that is
// the container would pack the container into itself: each such piece is
// named, after the first name of its file.
// The container is the file the lock holds, or what its name leads to now.
void refuseSharedFiles(Platform& platform, const std::string& container, const ContainerLock* lock,
                       Pieces& pieces) {
  Faults faults;
  std::array<std::optional<FileIdentity>, kPieceCount> identities;
  const std::optional<FileIdentity> containerIdentity =
      lock != nullptr && lock->heldFile() ? lock->heldFile() : aboutPiece(container, [&] {
        return platform.lookAtName(container, {.identity = true}).identity;
      });
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    Piece& piece = pieces.at(k);
    identities.at(k) = aboutPiece(piece.name, [&] { return piece.file->identity(); });
    if (!identities.at(k)) continue;
    if (identities.at(k) == containerIdentity) {
      faults.add(quotedName(piece.name) + " is the container itself");
      continue;
    }
    const auto* const earlier = std::find(
        identities.begin(), identities.begin() + static_cast<std::ptrdiff_t>(k), identities.at(k));
    if (earlier != identities.begin() + static_cast<std::ptrdiff_t>(k)) {
      const Piece& first = pieces.at(static_cast<std::size_t>(earlier - identities.begin()));
      faults.add(quotedName(piece.name) + " is the same file as " + quotedName(first.name));
    }
  }
  if (!faults.empty()) faults.raise();
}

// A lock that cannot be taken leaves the pack as it was before there were
// locks: it goes on, holding nothing, and says so.
std::unique_ptr<ContainerLock> lockForPacking(Platform& platform, const std::string& container,
                                              PackWarnings& warnings) {
  try {
    return platform.lockContainer(container);
  } catch (const SystemFailure& failure) {
    warnings.warn("cannot lock the container (" + failure.text() +
                  "); packing without the lock, so another dolmer-pack may pack it at the "
                  "same time");
    return nullptr;
  }
}

PieceSizes sizesOf(const Pieces& pieces) {
  PieceSizes sizes{};
  std::transform(pieces.begin(), pieces.end(), sizes.begin(),
                 [](const Piece& piece) { return piece.size; });
  return sizes;
}

void refuseWhatDoesNotPack(const Pieces& pieces, const PieceSizes& sizes) {
  switch (judgePieceSizes(sizes)) {
    case PackingVerdict::kPacks:
      return;
    case PackingVerdict::kTooLarge:
      throw PackingException(
          "the pieces come to 4 GiB or more with the offset table, and a container's size "
          "is a 32-bit count");
    case PackingVerdict::kLastPieceEmpty:
      throw PackingException(
          pieceFault(pieces.back().name,
                     "is empty; dolmer refuses a piece that starts at the end of the "
                     "container"));
  }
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
  if (bytesRead != piece.size ||
      aboutPiece(piece.name, [&] { return piece.file->read(beyond); }) != 0) {
    throw PackingException(pieceFault(piece.name, "changed size while being read"));
  }
  aboutPiece(piece.name, [&] { piece.file->close(); });
}

// A step of writing the new container, as its faults name it. The faults
// of attributes name the attribute.
struct Step {
  std::string_view name;
  // Whether the line quotes the name of what failed before the system's
  // text, as it must where that is not always the new container: the
  // failure's subject, or the container as its links lead.
  bool quotesWhatFailed = false;
};

constexpr Step kCreating{"creating the new container"};
constexpr Step kWriting{"writing the new container"};
constexpr Step kKeepingAttributes{"keeping the container's attributes", true};
constexpr Step kFlushing{"flushing the new container"};
constexpr Step kReplacing{"replacing the container"};

// The failures of the seam in a step are faults of the step; shownName is
// the name of the container as its links lead, for the step that quotes
// what failed. A piece's failures are raised as the piece's where it is
// read, before they reach here.
template <typename Run>
void asStep(const Step& step, const std::string& shownName, Run&& run) {
  try {
    run();
  } catch (const SystemFailure& failure) {
    const std::string what =
        step.quotesWhatFailed ? pieceFault(shownName, failure) : failure.text();
    throw PackingException(std::string(step.name) + ": " + what);
  }
}

// Reads the whole piece, each block handed to sink; a failure of the
// piece's reads is the piece's fault, one of the sink's passes on.
template <typename Sink>
void readPiece(Piece& piece, const Sink& sink) {
  std::uint64_t read = 0;
  try {
    read = sink(*piece.file, piece.size);
  } catch (const SystemFailure& failure) {
    if (failure.side() != FailureSide::kSource) throw;
    throw PackingException(pieceFault(piece.name, failure));
  }
  checkUnchanged(piece, read);
}

void checkPieces(Pieces& pieces) {
  for (Piece& piece : pieces) {
    readPiece(piece, [](ReadableFile& file, std::uint64_t count) {
      return streamBlocks(file, count, [](std::span<const std::byte>) {});
    });
  }
}

void fillAndReplace(TemporaryFile& packed, const OffsetTableBytes& table, Pieces& pieces,
                    PackWarnings& warnings) {
  const std::string& shownName = packed.shownName();
  asStep(kWriting, shownName, [&] {
    packed.append(table);
    // The copy reads the piece, its source, and writes the new container.
    for (Piece& piece : pieces) {
      readPiece(piece, [&](ReadableFile& file, std::uint64_t count) {
        return packed.copyFrom(file, count);
      });
    }
  });
  asStep(kKeepingAttributes, shownName, [&] {
    for (const std::string& warning : packed.keepAttributes()) warnings.warn(warning);
  });
  asStep(kFlushing, shownName, [&] { packed.sync(); });
  asStep(kReplacing, shownName, [&] { packed.commit(); });
}

// Adds the line for a temporary file that stays behind to the failure.
[[noreturn]] void raiseWithRemoval(const PackingException& failure, TemporaryFile& packed) {
  try {
    packed.discard();
  } catch (const SystemFailure& left) {
    // The temporary file's name is the failure's subject.
    std::vector<std::string> lines = failure.lines();
    lines.push_back("removing the temporary file " + pieceFault(left.subject(), left.text()));
    throw PackingException(std::move(lines));
  }
  throw;
}

void writeContainer(Platform& platform, const std::string& container, const OffsetTableBytes& table,
                    Pieces& pieces, PackWarnings& warnings) {
  std::unique_ptr<TemporaryFile> packed;
  asStep(kCreating, container, [&] { packed = platform.createTemporaryBeside(container); });
  try {
    fillAndReplace(*packed, table, pieces, warnings);
  } catch (const PackingException& failure) {
    // The steps raise nothing else: asStep words their failures.
    raiseWithRemoval(failure, *packed);
  }
}

}  // namespace

std::vector<std::string> packContainer(Platform& platform, const std::string& container,
                                       PackMode mode, PackWarnings& warnings,
                                       const PiecePlace& place) {
  if (container.empty()) {
    throw FileException::withMessage(ownFailure(OwnReason::kEmptyName).text());
  }
  const std::string baseName = placedBaseName(platform, container, place);
  if (place.kind == PiecePlace::Kind::kAsDolmer) {
    warnOfPiecesElsewhere(container, baseName, warnings);
  }
  refuseWhatCannotBeReplaced(platform, container, baseName);
  // Held until the new container is in place, so that another pack waiting
  // for it reads the pieces only after this one has read them.
  const std::unique_ptr<ContainerLock> lock =
      mode == PackMode::kWrite ? lockForPacking(platform, container, warnings) : nullptr;
  Pieces pieces = openPieces(platform, baseName);
  refuseSharedFiles(platform, container, lock.get(), pieces);
  const PieceSizes sizes = sizesOf(pieces);
  refuseWhatDoesNotPack(pieces, sizes);
  // Sizes below 4 GiB in all: every entry fits 32 bits.
  const OffsetTableBytes table = encodeOffsetTable(sizes);
  // Made before anything is written: memory refused for the lines fails a
  // container that is still as it was, never one already replaced.
  std::vector<std::string> report = reportOf(table, packedContainerSize(sizes));
  if (mode == PackMode::kDryRun) {
    checkPieces(pieces);
  } else {
    writeContainer(platform, container, table, pieces, warnings);
  }
  return report;
}

}  // namespace dolmer
