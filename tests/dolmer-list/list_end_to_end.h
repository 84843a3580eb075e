// What the tests of the built dolmer-list share: the container they cut and
// list, and the "compare" array of its JSON output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "container.h"
#include "this_system.h"

namespace dolmer::testing {

// Pieces 1 to 11 of 16 bytes each from offset 48, piece 12 of 176.
inline constexpr std::size_t kContainerSize = 400;
inline constexpr int kPieceLength = 16;

inline std::string evenContainer() {
  return containerWith(evenlySpaced(48, kPieceLength), kContainerSize);
}

struct PieceResult {
  std::string result = "same";
  std::optional<std::uint64_t> at;
};

// The "compare" array as dolmer-list writes it.
inline std::string compareArrayOf(const std::map<int, PieceResult>& changed) {
  std::string text = "[";
  for (int piece = 1; piece <= kPieceCount; ++piece) {
    const auto found = changed.find(piece);
    const PieceResult result = found == changed.end() ? PieceResult{} : found->second;
    if (piece > 1) text += ',';
    text += R"({"piece":)" + std::to_string(piece) + R"(,"result":")" + result.result +
            R"(","at":)" + (result.at ? std::to_string(*result.at) : "null") + "}";
  }
  return text + "]";
}

// The "compare" field of a one-container JSON run, the last in its object.
inline std::string compareArrayIn(const std::string& out) {
  const std::string field = R"("compare":)";
  const std::size_t start = out.find(field);
  const std::size_t end = out.rfind("}" + std::string(programLineEnd()));
  if (start == std::string::npos || end == std::string::npos || end < start) return out;
  return out.substr(start + field.size(), end - start - field.size());
}

// The lines a JSON listing of one container says dolmer prints: each
// piece's report line, then the catch line, with "\n" line ends. Only for
// names and texts that hold no quote or backslash.
inline std::string predictedLinesIn(const std::string& json) {
  std::string lines;
  static const std::regex report(R"re("report":"([^"]*)")re");
  for (auto at = std::sregex_iterator(json.begin(), json.end(), report);
       at != std::sregex_iterator(); ++at) {
    lines += (*at)[1].str() + "\n";
  }
  static const std::regex catchText(R"re("catch":"([^"]*)")re");
  std::smatch found;
  if (std::regex_search(json, found, catchText)) lines += "catch " + found[1].str() + "\n";
  return lines;
}

// The value of a piece's "dolmer" field and its "reason", "" where there is
// none, as "FATE" or "FATE: REASON".
inline std::string fateIn(const std::string& json, int piece) {
  const std::string start = R"({"piece":)" + std::to_string(piece) + ",";
  const std::size_t at = json.find(start);
  if (at == std::string::npos) return "no piece " + std::to_string(piece);
  const std::string object = json.substr(at, json.find('}', at) - at);
  static const std::regex fate(R"re("dolmer":"([^"]*)")re");
  static const std::regex reason(R"re("reason":"([^"]*)")re");
  std::smatch found;
  std::string text = std::regex_search(object, found, fate) ? found[1].str() : "none";
  if (std::regex_search(object, found, reason)) text += ": " + found[1].str();
  return text;
}

// The JSON field "status" of a listing.
inline std::string statusIn(const std::string& json) {
  static const std::regex status(R"re("status":"([^"]*)")re");
  std::smatch found;
  return std::regex_search(json, found, status) ? found[1].str() : "none";
}

}  // namespace dolmer::testing
