// What the tests of the built dolmer-list share: the container they cut and
// list, and the "compare" array of its JSON output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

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

}  // namespace dolmer::testing
