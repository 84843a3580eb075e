#include "dolmer-list/list_output.h"

#include <algorithm>
#include <array>
#include <charconv>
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

// --- The table. A container's text is formed in one string, each cell in
// place from the row's own buffers, so that listing thousands of
// containers costs no allocation per cell.

// Starts a line: every line but the first follows a line feed.
std::string& startLine(std::string& text) {
  if (!text.empty()) text += '\n';
  return text;
}

std::string& appendName(std::string& text, std::string_view name) {
  return needsQuoting(name) ? text.append(quotedName(name)) : text.append(name);
}

class DecimalText final {
 public:
  explicit DecimalText(std::uint64_t value)
      : size_(static_cast<std::size_t>(
            std::to_chars(text_.data(), text_.data() + text_.size(), value).ptr - text_.data())) {}
  [[nodiscard]] std::string_view view() const { return {text_.data(), size_}; }

 private:
  std::array<char, 20> text_{};
  std::size_t size_;
};

constexpr std::size_t kColumns = 7;
using Cells = std::array<std::string_view, kColumns>;
constexpr Cells kHeadings = {"Piece", "File", "Start", "End", "Length", "Written", "dolmer"};
constexpr std::array<bool, kColumns> kRightAligned = {true, false, true, true, true, true, false};

// A piece's row: its index, its piece file, start, end and length as
// dolmer's report line prints them, the bytes dolmer writes and what
// dolmer does with it.
class PieceRow final {
 public:
  explicit PieceRow(const PieceListing& piece)
      : piece_(&piece),
        index_(static_cast<std::uint64_t>(piece.bounds.index)),
        quotedFile_(needsQuoting(piece.file) ? quotedName(piece.file) : std::string()),
        start_(piece.bounds.start, kReportBoundWidth),
        end_(piece.bounds.end, kReportBoundWidth),
        length_(piece.bounds.length, kReportLengthWidth),
        written_(piece.bytesWritten()) {}

  [[nodiscard]] Cells cells() const {
    const std::string_view file = quotedFile_.empty() ? std::string_view(piece_->file) : quotedFile_;
    return {index_.view(),  file,           start_.view(),         end_.view(),
            length_.view(), written_.view(), fateText(piece_->fate)};
  }

 private:
  const PieceListing* piece_;
  DecimalText index_;
  std::string quotedFile_;  // empty unless the name needs quoting
  ReportValueText start_;
  ReportValueText end_;
  ReportValueText length_;
  DecimalText written_;
};

// Numbers right-aligned, texts left-aligned, every column as wide as its
// widest cell; the last column is not padded.
void appendRow(std::string& text, const Cells& cells, const std::array<std::size_t, kColumns>& widths) {
  startLine(text);
  for (std::size_t c = 0; c < kColumns; ++c) {
    const std::size_t fill = widths.at(c) - cells.at(c).size();
    if (c != 0) text.append(2, ' ');
    if (kRightAligned.at(c)) text.append(fill, ' ');
    text += cells.at(c);
    if (!kRightAligned.at(c) && c + 1 != kColumns) text.append(fill, ' ');
  }
}

void appendTable(std::string& text, const std::vector<PieceListing>& pieces) {
  std::vector<PieceRow> rows(pieces.begin(), pieces.end());
  std::array<std::size_t, kColumns> widths{};
  for (std::size_t c = 0; c < kColumns; ++c) widths.at(c) = kHeadings.at(c).size();
  for (const PieceRow& row : rows) {
    const Cells cells = row.cells();
    for (std::size_t c = 0; c < kColumns; ++c) widths.at(c) = std::max(widths.at(c), cells.at(c).size());
  }
  appendRow(text, kHeadings, widths);
  for (const PieceRow& row : rows) appendRow(text, row.cells(), widths);
}

void appendHeading(std::string& text, const ContainerListing& listing) {
  appendName(startLine(text).append("Container: "), listing.container);
  if (listing.size) text.append(" (").append(DecimalText(*listing.size).view()).append(" bytes)");
}

// What a round trip through dolmer-pack would change, for a container
// dolmer extracts whole.
void appendRoundTripNote(std::string& text, const ContainerListing& listing) {
  if (listing.canonical) {
    text += "canonical: dolmer, then dolmer-pack, give it back byte for byte";
    return;
  }
  if (listing.roundTrip == RoundTrip::kNone) {
    text += "not canonical: its pieces come to 4 GiB or more, which dolmer-pack refuses";
    return;
  }
  const std::uint32_t first = listing.pieces.front().start();
  text += "not canonical: dolmer-pack gives back the same twelve pieces, not these bytes";
  if (first > kOffsetTableSize) {
    text.append(" (bytes 48 to ").append(DecimalText(first).view())
        .append(" between the table and piece 1 are dropped)");
  } else if (first < kOffsetTableSize) {
    text += " (piece 1 holds table bytes)";
  } else {
    text += " (the pieces do not follow one another)";
  }
}

void appendSummary(std::string& text, const ContainerListing& listing) {
  startLine(text);
  switch (listing.status) {
    case ListingStatus::kTooShort: text += "dolmer prints: length too short!"; return;
    case ListingStatus::kError:
    case ListingStatus::kRefused:
      appendName(text.append("dolmer prints: catch "), *listing.catchText);
      if (listing.status == ListingStatus::kRefused) text += " and stops";
      return;
    case ListingStatus::kOk: break;
  }
  std::uint64_t total = 0;
  for (const PieceListing& piece : listing.pieces) total += piece.bytesWritten();
  text.append("12 pieces written, ").append(DecimalText(total).view()).append(" bytes; ");
  appendRoundTripNote(text, listing);
}

void appendComparison(std::string& text, const ContainerListing& listing,
                      const std::vector<PieceComparison>& comparisons) {
  std::size_t agreeing = 0;
  for (const PieceComparison& c : comparisons) {
    if (c.result == CompareResult::kSame) {
      ++agreeing;
      continue;
    }
    const PieceListing& piece = listing.pieces.at(static_cast<std::size_t>(c.piece - 1));
    startLine(text).append("  piece ").append(DecimalText(static_cast<std::uint64_t>(c.piece)).view());
    appendName(text.append(" "), piece.file).append(": ").append(resultText(c.result));
    if (c.at) text.append(" at byte ").append(DecimalText(*c.at).view());
    if (!c.reason.empty()) text.append(": ").append(c.reason);
  }
  startLine(text).append("compare: ").append(DecimalText(agreeing).view()).append(" of ")
      .append(DecimalText(comparisons.size()).view()).append(" piece files the same");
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

std::string humanText(const ContainerListing& listing,
                      const std::vector<PieceComparison>* comparisons) {
  std::string text;
  appendHeading(text, listing);
  if (!listing.pieces.empty()) appendTable(text, listing.pieces);
  appendSummary(text, listing);
  if (comparisons != nullptr) appendComparison(text, listing, *comparisons);
  return text;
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
