#include "dolmer-list/list_output.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <numeric>
#include <optional>
#include <span>
#include <string_view>

#include "core/display_width.h"
#include "core/failures.h"
#include "core/json_text.h"
#include "core/quoting.h"

namespace dolmer {
namespace {

std::string_view statusText(ListingStatus status) {
  switch (status) {
    case ListingStatus::kOk:
      return "ok";
    case ListingStatus::kTooShort:
      return "too short";
    case ListingStatus::kRefused:
      return "refused";
    case ListingStatus::kError:
      return "error";
    case ListingStatus::kUnknown:
      return "unknown";
  }
  return "error";
}

std::string_view fateText(PieceFate fate) {
  switch (fate) {
    case PieceFate::kWritten:
      return "written";
    case PieceFate::kRefused:
      return "refused";
    case PieceFate::kNotReached:
      return "not reached";
    case PieceFate::kOpenFails:
      return "open fails";
    case PieceFate::kUnknown:
      return "unknown";
  }
  return "not reached";
}

std::string_view roundTripText(RoundTrip roundTrip) {
  switch (roundTrip) {
    case RoundTrip::kExact:
      return "exact";
    case RoundTrip::kPieces:
      return "pieces";
    case RoundTrip::kNone:
      return "none";
  }
  return "none";
}

std::string_view resultText(CompareResult result) {
  switch (result) {
    case CompareResult::kSame:
      return "same";
    case CompareResult::kDiffers:
      return "differs";
    case CompareResult::kMissing:
      return "missing";
    case CompareResult::kNotRegularFile:
      return kNotRegularFileText;
    case CompareResult::kNotReachedAbsent:
      return "not reached, absent";
    case CompareResult::kNotReachedPresent:
      return "not reached, present";
    case CompareResult::kUnreadable:
      return "unreadable";
  }
  return "unreadable";
}

// --- The table. A container's text is formed in one string that is kept
// from one container to the next; each line is sized first and then
// written from left to right, so that listing thousands of containers
// costs no allocation and no copy per cell.

// Starts a line: every line but the first follows a line feed.
std::string& startLine(std::string& text) {
  if (!text.empty()) text += '\n';
  return text;
}

std::string& appendName(std::string& text, std::string_view name) {
  return needsQuoting(name) ? text.append(quotedName(name)) : text.append(name);
}

std::size_t decimalWidth(std::uint64_t value) {
  std::size_t width = 1;
  for (; value >= 10; value /= 10) ++width;
  return width;
}

void writeDecimal(std::uint64_t value, std::span<char> into) {
  for (auto digit = into.rbegin(); digit != into.rend(); ++digit, value /= 10) {
    *digit = static_cast<char>('0' + value % 10);
  }
}

std::string& appendDecimal(std::string& text, std::uint64_t value) {
  const std::size_t at = text.size();
  text.resize(at + decimalWidth(value));
  writeDecimal(value, std::span<char>(text).subspan(at));
  return text;
}

// One cell: a text, a decimal number, or a hex value as dolmer's report
// line prints it; numbers are right-aligned in their column, texts
// left-aligned. A cell takes `size` bytes of the line and `width` columns
// of the terminal: a text of wide or combining characters takes fewer or
// more columns than bytes, a number as many.
struct Cell {
  enum class Kind { kText, kDecimal, kReportValue };

  static Cell text(std::string_view text) {
    return {Kind::kText, false, text, 0, text.size(), displayWidth(text)};
  }
  // The heading of a number column.
  static Cell rightAlignedText(std::string_view text) {
    return {Kind::kText, true, text, 0, text.size(), displayWidth(text)};
  }
  static Cell decimal(std::uint64_t value) {
    const std::size_t digits = decimalWidth(value);
    return {Kind::kDecimal, true, {}, value, digits, digits};
  }
  static Cell reportValue(std::uint64_t value, std::size_t minWidth) {
    const std::size_t digits = reportValueWidth(value, minWidth);
    return {Kind::kReportValue, true, {}, value, digits, digits};
  }

  Kind kind;
  bool rightAligned;
  std::string_view characters;
  std::uint64_t value;
  std::size_t size;
  std::size_t width;
};

constexpr std::size_t kColumns = 7;
constexpr std::size_t kColumnGap = 2;
using Row = std::array<Cell, kColumns>;
using Widths = std::array<std::size_t, kColumns>;

Row headingRow() {
  return {Cell::rightAlignedText("Piece"),
          Cell::text("File"),
          Cell::rightAlignedText("Start"),
          Cell::rightAlignedText("End"),
          Cell::rightAlignedText("Length"),
          Cell::rightAlignedText("Written"),
          Cell::text("dolmer")};
}

// A piece's row: its index, its piece file (shown quoted where its name
// needs it), start, end and length as dolmer's report line prints them, the
// bytes dolmer writes and what dolmer does with it, and why where there is
// a reason.
Row pieceRow(const PieceListing& piece, std::string_view file, std::string_view fate) {
  const PieceBounds& b = piece.bounds;
  return {Cell::decimal(static_cast<std::uint64_t>(b.index)),
          Cell::text(file),
          Cell::reportValue(b.start, kReportBoundWidth),
          Cell::reportValue(b.end, kReportBoundWidth),
          Cell::reportValue(b.length, kReportLengthWidth),
          Cell::decimal(piece.bytesWritten()),
          Cell::text(fate)};
}

// A line of known length, laid down as spaces and written from left to
// right: skipping leaves spaces.
class LineWriter final {
 public:
  LineWriter(std::string& text, std::size_t length) : start_(startLine(text).size()) {
    text.append(length, ' ');
    line_ = std::span<char>(text).subspan(start_);
  }

  void skip(std::size_t count) { at_ += count; }

  void cell(const Cell& cell) {
    const std::span<char> into = line_.subspan(at_, cell.size);
    at_ += cell.size;
    switch (cell.kind) {
      case Cell::Kind::kText:
        std::copy(cell.characters.begin(), cell.characters.end(), into.begin());
        return;
      case Cell::Kind::kDecimal:
        writeDecimal(cell.value, into);
        return;
      case Cell::Kind::kReportValue:
        writeReportValue(cell.value, into);
        return;
    }
  }

 private:
  std::size_t start_;
  std::span<char> line_;
  std::size_t at_ = 0;
};

// Every column as wide as its widest cell on the terminal, two spaces
// between columns, the last column not padded. The padding of a cell is
// counted in columns, its room in the line in bytes.
void appendRow(std::string& text, const Row& row, const Widths& widths) {
  std::size_t length = row.back().size;
  for (std::size_t c = 0; c + 1 < kColumns; ++c) {
    length += widths[c] - row[c].width + row[c].size + kColumnGap;
  }
  LineWriter line(text, length);
  for (std::size_t c = 0; c < kColumns; ++c) {
    const Cell& cell = row[c];
    const std::size_t fill = widths[c] - cell.width;
    if (cell.rightAligned) line.skip(fill);
    line.cell(cell);
    if (!cell.rightAligned) line.skip(fill);
    line.skip(kColumnGap);
  }
}

void appendTable(std::string& text, const std::vector<PieceListing>& pieces) {
  // The piece file names share the container's base name, so they all need
  // quoting or none does; the quoted names have their room before the rows
  // take views of them.
  const bool quoting = needsQuoting(pieces.front().file);
  std::vector<std::string> quoted;
  if (quoting) quoted.reserve(pieces.size());
  // At most one piece has a reason: dolmer stops there, or its name leads
  // to no regular file; a few may have the latter.
  std::vector<std::string> fates;
  fates.reserve(pieces.size());
  std::array<Row, kPieceCount> rows{};
  const std::size_t count = std::min(pieces.size(), rows.size());
  const Row headings = headingRow();
  Widths widths{};
  for (std::size_t c = 0; c < kColumns; ++c) widths[c] = headings[c].width;
  for (std::size_t r = 0; r < count; ++r) {
    const std::string& file = pieces[r].file;
    std::string_view fate = fateText(pieces[r].fate);
    if (!pieces[r].reason.empty()) {
      fate = fates.emplace_back(std::string(fate).append(": ").append(pieces[r].reason));
    }
    rows[r] = pieceRow(pieces[r], quoting ? quoted.emplace_back(quotedName(file)) : file, fate);
    for (std::size_t c = 0; c < kColumns; ++c) widths[c] = std::max(widths[c], rows[r][c].width);
  }
  appendRow(text, headings, widths);
  for (std::size_t r = 0; r < count; ++r) appendRow(text, rows[r], widths);
}

// With -C or -B, the heading says that the piece files are dolmer-cut's.
void appendHeading(std::string& text, const ContainerListing& listing) {
  appendName(startLine(text).append("Container: "), listing.container);
  if (listing.size) appendDecimal(text.append(" ("), *listing.size).append(" bytes)");
  switch (listing.place.kind) {
    case PiecePlace::Kind::kAsDolmer:
      return;
    case PiecePlace::Kind::kBeside:
      text += "; pieces as dolmer-cut --beside writes them";
      return;
    case PiecePlace::Kind::kInFolder:
      appendName(text.append("; pieces as dolmer-cut -C "), listing.place.folder)
          .append(" writes them");
      return;
  }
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
    appendDecimal(text.append(" (bytes 48 to "), first)
        .append(" between the table and piece 1 are dropped)");
  } else if (first < kOffsetTableSize) {
    text += " (piece 1 holds table bytes)";
  } else {
    text += " (the pieces do not follow one another)";
  }
}

// A warning line for each piece whose name leads to the file of an
// earlier one.
void appendSameFileWarnings(std::string& text, const std::vector<PieceListing>& pieces) {
  for (const PieceListing& piece : pieces) {
    if (!piece.sameFileAs) continue;
    const PieceListing& earlier = pieces.at(static_cast<std::size_t>(*piece.sameFileAs - 1));
    appendName(startLine(text).append("warning: "), piece.file).append(" is the same file as ");
    appendName(text, earlier.file).append(": piece ");
    appendDecimal(text, static_cast<std::uint64_t>(piece.bounds.index))
        .append(" is written over piece ");
    appendDecimal(text, static_cast<std::uint64_t>(earlier.bounds.index));
  }
}

void appendUnknownSummary(std::string& text, const ContainerListing& listing) {
  const auto unknown =
      std::find_if(listing.pieces.begin(), listing.pieces.end(),
                   [](const PieceListing& p) { return p.fate == PieceFate::kUnknown; });
  text += "dolmer's outcome is unknown: ";
  if (unknown != listing.pieces.end()) {
    appendName(text, unknown->file).append(" is ").append(unknown->reason);
  }
  if (listing.catchText) {
    appendName(text.append("; past it dolmer prints: catch "), *listing.catchText)
        .append(" and stops");
  } else {
    text += "; past it dolmer writes every piece";
  }
}

void appendSummary(std::string& text, const ContainerListing& listing) {
  startLine(text);
  switch (listing.status) {
    case ListingStatus::kTooShort:
      text += "dolmer prints: length too short!";
      return;
    case ListingStatus::kError:
    case ListingStatus::kRefused:
      appendName(text.append("dolmer prints: catch "), *listing.catchText);
      // A piece that fails to open stops dolmer as a refused one does.
      if (!listing.pieces.empty()) text += " and stops";
      return;
    case ListingStatus::kUnknown:
      appendUnknownSummary(text, listing);
      return;
    case ListingStatus::kOk:
      break;
  }
  std::uint64_t total = 0;
  for (const PieceListing& piece : listing.pieces) total += piece.bytesWritten();
  appendDecimal(text.append("12 pieces written, "), total).append(" bytes; ");
  appendRoundTripNote(text, listing);
}

void appendForeignLinks(std::string& text, const ContainerListing& listing) {
  for (const ForeignLink& link : listing.foreignLinks) {
    appendName(startLine(text).append("warning: "), link.file);
    appendDecimal(text.append(": a link owned by another user ("), link.owner)
        .append("), which dolmer follows when root runs it");
  }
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
    appendDecimal(startLine(text).append("  piece "), static_cast<std::uint64_t>(c.piece));
    appendName(text.append(" "), piece.file).append(": ").append(resultText(c.result));
    if (c.at) appendDecimal(text.append(" at byte "), *c.at);
    if (!c.reason.empty()) text.append(": ").append(c.reason);
  }
  appendDecimal(appendDecimal(startLine(text).append("compare: "), agreeing).append(" of "),
                comparisons.size())
      .append(" piece files the same");
}

// --- JSON, formed in one string kept from container to container too.

std::string& appendJsonNumber(std::string& text, const std::optional<std::uint64_t>& value) {
  return value ? appendDecimal(text, *value) : text.append("null");
}

// The texts of the listing's own words need no escaping.
std::string& appendJsonWord(std::string& text, std::string_view word) {
  return text.append(1, '"').append(word).append(1, '"');
}

void appendJsonPiece(std::string& text, const PieceListing& piece) {
  appendDecimal(text.append("{\"piece\":"), static_cast<std::uint64_t>(piece.bounds.index));
  appendJsonTextField(text.append(1, ','), "file", piece.file);
  appendDecimal(text.append(",\"start\":"), piece.start());
  appendDecimal(text.append(",\"end\":"), piece.end());
  appendJsonNumber(text.append(",\"length\":"), piece.length());
  appendJsonWord(text.append(",\"dolmer\":"), fateText(piece.fate));
  text.append(",\"report\":");
  if (piece.fate == PieceFate::kNotReached) {
    text.append("null");
  } else {
    // dolmer's report line is hex digits, spaces and punctuation that
    // JSON takes as they stand.
    text += '"';
    appendReportLine(text, piece.bounds.start, piece.bounds.end, piece.bounds.length);
    text += '"';
  }
  if (!piece.reason.empty()) appendJsonTextField(text.append(1, ','), "reason", piece.reason);
  if (piece.sameFileAs) {
    appendDecimal(text.append(",\"same_file_as\":"), static_cast<std::uint64_t>(*piece.sameFileAs));
  }
  text += '}';
}

void appendJsonForeignLink(std::string& text, const ForeignLink& link) {
  appendJsonTextField(text.append(1, '{'), "file", link.file);
  appendDecimal(text.append(",\"owner\":"), link.owner).append(1, '}');
}

void appendJsonComparison(std::string& text, const PieceComparison& c) {
  appendDecimal(text.append("{\"piece\":"), static_cast<std::uint64_t>(c.piece));
  appendJsonWord(text.append(",\"result\":"), resultText(c.result));
  appendJsonNumber(text.append(",\"at\":"), c.at);
  if (!c.reason.empty()) appendJsonTextField(text.append(1, ','), "reason", c.reason);
  text += '}';
}

// Which naming the piece files are told by: "dolmer", or dolmer-cut's
// "beside" or "directory" with the folder.
void appendJsonNaming(std::string& text, const PiecePlace& place) {
  text.append(",\"naming\":");
  switch (place.kind) {
    case PiecePlace::Kind::kAsDolmer:
      appendJsonWord(text, "dolmer");
      return;
    case PiecePlace::Kind::kBeside:
      appendJsonWord(text, "beside");
      return;
    case PiecePlace::Kind::kInFolder:
      appendJsonWord(text, "directory");
      appendJsonTextField(text.append(1, ','), "directory", place.folder);
      return;
  }
}

template <typename Item, typename Append>
void appendJsonArray(std::string& text, const std::vector<Item>& items, Append append) {
  text += '[';
  for (const Item& item : items) {
    if (&item != &items.front()) text += ',';
    append(text, item);
  }
  text += ']';
}

}  // namespace

void formHumanText(std::string& text, const ContainerListing& listing,
                   const std::optional<std::vector<PieceComparison>>& comparisons) {
  text.clear();
  appendHeading(text, listing);
  if (!listing.pieces.empty()) appendTable(text, listing.pieces);
  appendSameFileWarnings(text, listing.pieces);
  appendSummary(text, listing);
  appendForeignLinks(text, listing);
  if (comparisons) appendComparison(text, listing, *comparisons);
}

void formJsonLine(std::string& text, const ContainerListing& listing,
                  const std::optional<std::vector<PieceComparison>>& comparisons) {
  text.assign(1, '{');
  appendJsonTextField(text, "container", listing.container);
  appendJsonNumber(text.append(",\"size\":"), listing.size);
  appendJsonWord(text.append(",\"status\":"), statusText(listing.status));
  text += ',';
  if (listing.catchText) {
    appendJsonTextField(text, "catch", *listing.catchText);
  } else {
    text += "\"catch\":null";
  }
  text.append(",\"canonical\":").append(listing.canonical ? "true" : "false");
  appendJsonWord(text.append(",\"round_trip\":"), roundTripText(listing.roundTrip));
  appendJsonNaming(text, listing.place);
  appendJsonArray(text.append(",\"pieces\":"), listing.pieces, appendJsonPiece);
  if (!listing.foreignLinks.empty()) {
    appendJsonArray(text.append(",\"foreign_links\":"), listing.foreignLinks,
                    appendJsonForeignLink);
  }
  if (comparisons) {
    appendJsonArray(text.append(",\"compare\":"), *comparisons, appendJsonComparison);
  }
  text += '}';
}

}  // namespace dolmer
