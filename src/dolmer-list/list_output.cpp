#include "dolmer-list/list_output.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>

#include "core/quoting.h"
#include "dolmer-list/json_text.h"

namespace dolmer {
namespace {

std::string_view statusText(ListingStatus status) {
  switch (status) {
    case ListingStatus::kOk: return "ok";
    case ListingStatus::kTooShort: return "too short";
    case ListingStatus::kRefused: return "refused";
    case ListingStatus::kError: return "error";
  }
  return "error";
}

std::string_view fateText(PieceFate fate) {
  switch (fate) {
    case PieceFate::kWritten: return "written";
    case PieceFate::kRefused: return "refused";
    case PieceFate::kNotReached: return "not reached";
  }
  return "not reached";
}

std::string_view roundTripText(RoundTrip roundTrip) {
  switch (roundTrip) {
    case RoundTrip::kExact: return "exact";
    case RoundTrip::kPieces: return "pieces";
    case RoundTrip::kNone: return "none";
  }
  return "none";
}

std::string_view resultText(CompareResult result) {
  switch (result) {
    case CompareResult::kSame: return "same";
    case CompareResult::kDiffers: return "differs";
    case CompareResult::kMissing: return "missing";
    case CompareResult::kNotRegularFile: return "not a regular file";
    case CompareResult::kNotReachedAbsent: return "not reached, absent";
    case CompareResult::kNotReachedPresent: return "not reached, present";
    case CompareResult::kUnreadable: return "unreadable";
  }
  return "unreadable";
}

// --- The table.

std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string rightAligned(const std::string& text, std::size_t width) {
  return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

using Row = std::array<std::string, 7>;

Row rowOf(const PieceListing& piece) {
  const PieceBounds& b = piece.bounds;
  return {std::to_string(b.index), quotedName(piece.file),
          formatReportValue(b.start, kReportBoundWidth), formatReportValue(b.end, kReportBoundWidth),
          formatReportValue(b.length, kReportLengthWidth), std::to_string(piece.bytesWritten()),
          std::string(fateText(piece.fate))};
}

// Numbers right-aligned, texts left-aligned, every column as wide as its
// widest cell.
std::vector<std::string> tableLines(const std::vector<Row>& rows) {
  constexpr std::array<bool, 7> kRight = {true, false, true, true, true, true, false};
  std::array<std::size_t, 7> widths{};
  for (const Row& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) widths.at(c) = std::max(widths.at(c), row.at(c).size());
  }
  std::vector<std::string> lines;
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c != 0) line += "  ";
      const bool last = c + 1 == row.size();
      line += kRight.at(c) ? rightAligned(row.at(c), widths.at(c))
                           : (last ? row.at(c) : padded(row.at(c), widths.at(c)));
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string headingOf(const ContainerListing& listing) {
  std::string heading = "Container: " + quotedName(listing.container);
  if (listing.size) heading += " (" + std::to_string(*listing.size) + " bytes)";
  return heading;
}

// What a round trip through dolmer-pack would change, for a container
// dolmer extracts whole.
std::string roundTripNote(const ContainerListing& listing) {
  if (listing.canonical) return "canonical: dolmer, then dolmer-pack, give it back byte for byte";
  if (listing.roundTrip == RoundTrip::kNone) {
    return "not canonical: its pieces come to 4 GiB or more, which dolmer-pack refuses";
  }
  const std::uint32_t first = listing.pieces.front().start();
  std::string note = "not canonical: dolmer-pack gives back the same twelve pieces, not these bytes";
  if (first > kOffsetTableSize) {
    note += " (bytes 48 to " + std::to_string(first) + " between the table and piece 1 are dropped)";
  } else if (first < kOffsetTableSize) {
    note += " (piece 1 holds table bytes)";
  } else {
    note += " (the pieces do not follow one another)";
  }
  return note;
}

std::string summaryOf(const ContainerListing& listing) {
  switch (listing.status) {
    case ListingStatus::kTooShort: return "dolmer prints: length too short!";
    case ListingStatus::kError:
    case ListingStatus::kRefused: {
      std::string line = "dolmer prints: catch " + quotedName(*listing.catchText);
      return listing.status == ListingStatus::kRefused ? line + " and stops" : line;
    }
    case ListingStatus::kOk: break;
  }
  std::uint64_t total = 0;
  for (const PieceListing& piece : listing.pieces) total += piece.bytesWritten();
  return "12 pieces written, " + std::to_string(total) + " bytes; " + roundTripNote(listing);
}

void appendComparison(std::vector<std::string>& lines, const ContainerListing& listing,
                      const std::vector<PieceComparison>& comparisons) {
  std::size_t agreeing = 0;
  for (const PieceComparison& c : comparisons) {
    if (c.result == CompareResult::kSame) {
      ++agreeing;
      continue;
    }
    const PieceListing& piece = listing.pieces.at(static_cast<std::size_t>(c.piece - 1));
    std::string line = "  piece " + std::to_string(c.piece) + " " + quotedName(piece.file) + ": " +
                       std::string(resultText(c.result));
    if (c.at) line += " at byte " + std::to_string(*c.at);
    if (!c.reason.empty()) line += ": " + c.reason;
    lines.push_back(std::move(line));
  }
  lines.push_back("compare: " + std::to_string(agreeing) + " of " +
                  std::to_string(comparisons.size()) + " piece files the same");
}

// --- JSON.

std::string jsonNumber(const std::optional<std::uint64_t>& value) {
  return value ? std::to_string(*value) : "null";
}

std::string jsonPiece(const PieceListing& piece) {
  const std::optional<std::uint32_t> length = piece.length();
  const std::optional<std::string> report = piece.report();
  return "{\"piece\":" + std::to_string(piece.bounds.index) + "," +
         jsonTextField("file", piece.file) + ",\"start\":" + std::to_string(piece.start()) +
         ",\"end\":" + std::to_string(piece.end()) + ",\"length\":" +
         (length ? std::to_string(*length) : "null") + ",\"dolmer\":" +
         jsonString(fateText(piece.fate)) + ",\"report\":" +
         (report ? jsonString(*report) : "null") + "}";
}

std::string jsonComparison(const PieceComparison& c) {
  std::string out = "{\"piece\":" + std::to_string(c.piece) +
                    ",\"result\":" + jsonString(resultText(c.result)) + ",\"at\":" + jsonNumber(c.at);
  if (!c.reason.empty()) out.append(1, ',').append(jsonTextField("reason", c.reason));
  return out + "}";
}

template <typename Item, typename Format>
std::string jsonArray(const std::vector<Item>& items, Format format) {
  std::string out = "[";
  for (const Item& item : items) {
    if (out.size() > 1) out += ',';
    out += format(item);
  }
  return out + "]";
}

}  // namespace

std::vector<std::string> humanLines(const ContainerListing& listing,
                                    const std::vector<PieceComparison>* comparisons) {
  std::vector<std::string> lines = {headingOf(listing)};
  if (!listing.pieces.empty()) {
    std::vector<Row> rows = {{"Piece", "File", "Start", "End", "Length", "Written", "dolmer"}};
    for (const PieceListing& piece : listing.pieces) rows.push_back(rowOf(piece));
    for (std::string& line : tableLines(rows)) lines.push_back(std::move(line));
  }
  lines.push_back(summaryOf(listing));
  if (comparisons != nullptr) appendComparison(lines, listing, *comparisons);
  return lines;
}

std::string jsonLine(const ContainerListing& listing,
                     const std::vector<PieceComparison>* comparisons) {
  std::string out = std::string(1, '{').append(jsonTextField("container", listing.container)) +
                    ",\"size\":" + jsonNumber(listing.size) +
                    ",\"status\":" + jsonString(statusText(listing.status)) + ",";
  out += listing.catchText ? jsonTextField("catch", *listing.catchText) : "\"catch\":null";
  out += std::string(",\"canonical\":") + (listing.canonical ? "true" : "false") +
         ",\"round_trip\":" + jsonString(roundTripText(listing.roundTrip)) +
         ",\"pieces\":" + jsonArray(listing.pieces, jsonPiece);
  if (comparisons != nullptr) out += ",\"compare\":" + jsonArray(*comparisons, jsonComparison);
  return out + "}";
}

}  // namespace dolmer
