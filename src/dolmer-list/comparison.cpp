#include "dolmer-list/comparison.h"

#include <algorithm>
#include <cstddef>
#include <span>

#include "core/block_stream.h"
#include "core/container_reading.h"
#include "core/failures.h"
#include "core/offset_table.h"
#include "core/system_failure.h"

namespace dolmer {
namespace {

// Reads from the piece file as many bytes as the block holds, or fewer at
// its end, and returns how many matched before the first difference.
class PieceReader final {
 public:
  explicit PieceReader(ReadableFile& file) : file_(file), buffer_(kStreamBlockSize) {}

  // The length of the common prefix of block and the file's next bytes;
  // the file's bytes are consumed up to the block's length.
  std::size_t matchingPrefix(std::span<const std::byte> block) {
    std::size_t filled = 0;
    while (filled < block.size()) {
      const std::size_t got = file_.read(std::span(buffer_).subspan(filled, block.size() - filled));
      if (got == 0) break;
      filled += got;
    }
    const auto mismatch = std::mismatch(
        block.begin(), block.begin() + static_cast<std::ptrdiff_t>(filled), buffer_.begin());
    return static_cast<std::size_t>(mismatch.first - block.begin());
  }

  [[nodiscard]] bool atEnd() {
    std::array<std::byte, 1> beyond{};
    return file_.read(beyond) == 0;
  }

 private:
  ReadableFile& file_;
  std::vector<std::byte> buffer_;
};

// The offset of the first difference between the piece file and the count
// bytes the container holds from the reader's position, if any.
std::optional<std::uint64_t> firstDifference(ContainerReader& container, ReadableFile& file,
                                             std::uint64_t count) {
  PieceReader piece(file);
  std::optional<std::uint64_t> at;
  std::uint64_t compared = 0;
  container.stream(count, [&](std::span<const std::byte> block) {
    if (at) return;  // the container is read on, so its position stays known
    const std::size_t matching = piece.matchingPrefix(block);
    if (matching < block.size()) at = compared + matching;
    compared += block.size();
  });
  if (!at && !piece.atEnd()) at = count;
  return at;
}

PieceComparison resultOf(const PieceListing& piece, CompareResult result) {
  return {piece.bounds.index, result, std::nullopt, std::string()};
}

// The bytes a piece file holds after a cut: for a piece whose file dolmer
// cannot open, those it would get from a cut that could, so that a file
// already right shows as the same.
PieceSpan expectedSpan(const PieceListing& piece, std::uint64_t containerSize) {
  if (piece.fate != PieceFate::kOpenFails) return {piece.start(), piece.bytesWritten()};
  try {
    return checkedPieceSpan(piece.bounds, static_cast<std::uint32_t>(containerSize));
  } catch (const ArrayBoundsError&) {
    return {piece.start(), 0};
  }
}

PieceComparison compareWritten(Platform& platform, ContainerReader& container,
                               const PieceListing& piece, std::uint64_t containerSize) {
  PieceComparison comparison = resultOf(piece, CompareResult::kSame);
  const std::unique_ptr<ReadableFile> file = platform.openForReading(piece.file, kLookingOptions);
  const PieceSpan span = expectedSpan(piece, containerSize);
  if (span.count != 0) container.seek(span.offset);
  comparison.at = firstDifference(container, *file, span.count);
  comparison.result = comparison.at ? CompareResult::kDiffers : CompareResult::kSame;
  file->close();
  return comparison;
}

PieceComparison compareReached(Platform& platform, ContainerReader& container,
                               const PieceListing& piece, std::uint64_t containerSize) {
  switch (*platform.lookAtName(piece.file, {.kind = true}).kind) {
    case FileKind::kMissing:
      return resultOf(piece, CompareResult::kMissing);
    case FileKind::kOther:
      return resultOf(piece, CompareResult::kNotRegularFile);
    case FileKind::kRegular:
      break;
  }
  return compareWritten(platform, container, piece, containerSize);
}

PieceComparison compareNotReached(Platform& platform, const PieceListing& piece) {
  const bool absent = platform.lookAtName(piece.file, {.kind = true}).kind == FileKind::kMissing;
  return resultOf(piece,
                  absent ? CompareResult::kNotReachedAbsent : CompareResult::kNotReachedPresent);
}

// A piece file's failures are its own result: the seam's failures of the
// calls on it. The container's, which its reader raises as FileException,
// pass on.
PieceComparison compareOne(Platform& platform, ContainerReader& container,
                           const PieceListing& piece, std::uint64_t containerSize) {
  try {
    if (piece.fate == PieceFate::kNotReached) return compareNotReached(platform, piece);
    return compareReached(platform, container, piece, containerSize);
  } catch (const SystemFailure& failure) {
    PieceComparison unreadable = resultOf(piece, CompareResult::kUnreadable);
    unreadable.reason = failure.text();
    return unreadable;
  }
}

}  // namespace

bool isAgreement(CompareResult result) {
  return result == CompareResult::kSame || result == CompareResult::kNotReachedAbsent;
}

std::vector<PieceComparison> comparePieces(Platform& platform, const ContainerListing& listing,
                                           ContainerReader& container) {
  std::vector<PieceComparison> comparisons;
  comparisons.reserve(listing.pieces.size());
  for (const PieceListing& piece : listing.pieces) {
    comparisons.push_back(compareOne(platform, container, piece, listing.size.value_or(0)));
  }
  container.close();
  return comparisons;
}

}  // namespace dolmer
