#include "dolmer-cut/cut_output.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/json_text.h"
#include "core/offset_table.h"
#include "core/quoting.h"

namespace dolmer {
namespace {

using Fate = PieceOutcome::Fate;
using Status = CutOutcome::Status;

// Runs of this many neighbours or more are shortened to "first … last".
constexpr std::size_t kShortenedRun = 3;

std::string& appendDecimal(std::string& text, std::uint64_t value) {
  return text.append(std::to_string(value));
}

std::string& appendName(std::string& text, std::string_view name) {
  return needsQuoting(name) ? text.append(quotedName(name)) : text.append(name);
}

// Whether the piece counts for what is said of the container: its bytes
// are in place (or were sent), or in a dry run would be.
bool counts(const PieceOutcome& piece, bool dryRun) {
  if (dryRun) return piece.chosen;
  return piece.fate == Fate::kWritten || piece.fate == Fate::kKeptSame;
}

std::vector<const PieceOutcome*> piecesThatCount(const CutOutcome& outcome, bool dryRun) {
  std::vector<const PieceOutcome*> pieces;
  for (const PieceOutcome& piece : outcome.pieces) {
    if (counts(piece, dryRun)) pieces.push_back(&piece);
  }
  return pieces;
}

void appendPiece(std::string& text, const PieceOutcome& piece, bool byNumber) {
  if (byNumber) {
    appendDecimal(text, static_cast<std::uint64_t>(piece.bounds.index));
  } else {
    appendName(text, piece.file);
  }
}

// The pieces, neighbours by index in runs, each run of three or more
// "first … last", shorter ones piece by piece: "x01.m, x03.m, x05.m … x07.m";
// with -O, where pieces have no file, by their numbers: "pieces 1 … 12".
std::string runsOf(const std::vector<const PieceOutcome*>& pieces, bool byNumber) {
  std::string text;
  std::size_t first = 0;
  while (first < pieces.size()) {
    std::size_t last = first;
    while (last + 1 < pieces.size() &&
           pieces[last + 1]->bounds.index == pieces[last]->bounds.index + 1) {
      ++last;
    }
    if (!text.empty()) text += ", ";
    if (last - first + 1 >= kShortenedRun) {
      appendPiece(text, *pieces[first], byNumber);
      text += " … ";
      appendPiece(text, *pieces[last], byNumber);
    } else {
      for (std::size_t at = first; at <= last; ++at) {
        if (at != first) text += ", ";
        appendPiece(text, *pieces[at], byNumber);
      }
    }
    first = last + 1;
  }
  return text;
}

std::string namedPieces(const std::vector<const PieceOutcome*>& pieces) {
  if (pieces.empty()) return "no pieces";
  const bool byNumber = pieces.front()->file.empty();
  if (!byNumber) return runsOf(pieces, false);
  return (pieces.size() == 1 ? "piece " : "pieces ") + runsOf(pieces, true);
}

std::string_view statusText(Status status) {
  switch (status) {
    case Status::kCut:
      return "cut";
    case Status::kRefused:
      return "refused";
    case Status::kFailed:
      return "failed";
    case Status::kPartlyReplaced:
      return "partly replaced";
  }
  return "failed";
}

std::string_view writtenText(const PieceOutcome& piece, const CutOutcome& outcome, bool dryRun) {
  switch (piece.fate) {
    case Fate::kWritten:
      return "written";
    case Fate::kKeptSame:
      return "same";
    case Fate::kNotWritten:
      break;
  }
  return dryRun && piece.chosen && outcome.status == Status::kCut ? "would write" : "not written";
}

// The outcome's own words need no escaping.
std::string& appendJsonWord(std::string& text, std::string_view word) {
  return text.append(1, '"').append(word).append(1, '"');
}

void appendJsonTextOrNull(std::string& text, std::string_view field, std::string_view value) {
  if (value.empty()) {
    text.append(1, '"').append(field).append("\":null");
  } else {
    appendJsonTextField(text, field, value);
  }
}

void appendJsonPiece(std::string& text, const PieceOutcome& piece, const CutOutcome& outcome,
                     bool dryRun) {
  appendDecimal(text.append("{\"piece\":"), static_cast<std::uint64_t>(piece.bounds.index));
  appendJsonTextOrNull(text.append(1, ','), "file", piece.file);
  appendDecimal(text.append(",\"start\":"), piece.bounds.start);
  appendDecimal(text.append(",\"end\":"), piece.bounds.end);
  appendDecimal(text.append(",\"length\":"), piece.bounds.length);
  appendJsonWord(text.append(",\"written\":"), writtenText(piece, outcome, dryRun));
  text += '}';
}

}  // namespace

void formSummaryLine(std::string& text, const CutOutcome& outcome,
                     const CutCommandLine& commandLine) {
  const std::vector<const PieceOutcome*> pieces = piecesThatCount(outcome, commandLine.dryRun);
  std::uint64_t bytes = 0;
  std::size_t keptSame = 0;
  for (const PieceOutcome* piece : pieces) {
    bytes += piece->bounds.length;
    if (piece->fate == Fate::kKeptSame) ++keptSame;
  }
  text.clear();
  appendName(text, outcome.container).append(": ");
  if (commandLine.dryRun) text += "would write ";
  text += namedPieces(pieces);
  appendDecimal(text.append(", "), pieces.size()).append(pieces.size() == 1 ? " piece" : " pieces");
  appendDecimal(text.append(", "), bytes).append(bytes == 1 ? " byte" : " bytes");
  if (commandLine.toStandardOutput) text += " to standard output";
  if (keptSame != 0) {
    appendDecimal(text.append(", "), keptSame)
        .append(commandLine.dryRun ? " already the same" : " kept the same");
  }
}

void formReportLines(std::string& text, const CutOutcome& outcome) {
  text.clear();
  for (const PieceOutcome& piece : outcome.pieces) {
    if (!text.empty()) text += '\n';
    appendReportLine(text, piece.bounds.start, piece.bounds.end, piece.bounds.length);
  }
}

void formJsonLine(std::string& text, const CutOutcome& outcome, const CutCommandLine& commandLine) {
  text.assign(1, '{');
  appendJsonTextField(text, "container", outcome.container);
  text += ",\"size\":";
  if (outcome.size) {
    appendDecimal(text, *outcome.size);
  } else {
    text += "null";
  }
  appendJsonWord(text.append(",\"status\":"), statusText(outcome.status));
  appendJsonTextOrNull(text.append(1, ','), "reason", outcome.reason);
  appendJsonTextOrNull(text.append(1, ','), "dolmer", outcome.dolmerLine);
  text += ",\"pieces\":[";
  for (const PieceOutcome& piece : outcome.pieces) {
    if (&piece != &outcome.pieces.front()) text += ',';
    appendJsonPiece(text, piece, outcome, commandLine.dryRun);
  }
  text += "]}";
}

std::string reasonText(const CutOutcome& outcome, const CutCommandLine& commandLine) {
  std::string reason = outcome.reason;
  if (commandLine.toStandardOutput && outcome.status != Status::kCut && outcome.bytesWritten != 0) {
    appendDecimal(reason.append(" ("), outcome.bytesWritten)
        .append(outcome.bytesWritten == 1 ? " byte" : " bytes")
        .append(" of it already went to standard output)");
  }
  return reason;
}

}  // namespace dolmer
