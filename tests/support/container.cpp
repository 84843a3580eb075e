#include "container.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace dolmer::testing {

namespace {
constexpr std::array<std::string_view, kPieceCount> kIndexTexts = {
    "01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12"};
}

std::string pieceName(const std::string& baseName, int pieceIndex) {
  return baseName + std::string(kIndexTexts[static_cast<std::size_t>(pieceIndex - 1)]) + ".m";
}

char bodyByteAt(std::uint64_t offset) {
  return static_cast<char>((offset * 0x9E3779B97F4A7C15) >> 56);
}

std::string containerWith(const OffsetTable& entries, std::size_t size) {
  std::string bytes;
  bytes.reserve(std::max(size, kOffsetTableSize));
  for (const std::uint32_t entry : entries) {
    for (const int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<char>(entry >> shift));
  }
  for (std::size_t offset = bytes.size(); offset < size; ++offset) {
    bytes.push_back(bodyByteAt(offset));
  }
  bytes.resize(size);
  return bytes;
}

std::string bodyBytes(std::uint64_t start, std::uint64_t end) {
  std::string bytes;
  for (std::uint64_t offset = start; offset < end; ++offset) bytes += bodyByteAt(offset);
  return bytes;
}

bool makeSparseContainer(const std::filesystem::path& path, const OffsetTable& entries,
                         std::uint64_t size, std::uint64_t tailStart) {
  { std::ofstream create(path, std::ios::binary | std::ios::trunc); }
  std::error_code refused;
  std::filesystem::resize_file(path, size, refused);
  if (refused) return false;
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  const std::string table = containerWith(entries, kOffsetTableSize);
  const std::string tail = bodyBytes(tailStart, size);
  file.write(table.data(), static_cast<std::streamsize>(table.size()));
  file.seekp(static_cast<std::streamoff>(tailStart));
  file.write(tail.data(), static_cast<std::streamsize>(tail.size()));
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
  return true;
}

std::map<std::string, std::string> piecesOf(const std::string& container,
                                            const OffsetTable& entries, const std::string& baseName,
                                            int pieceCount) {
  std::map<std::string, std::string> pieces;
  for (int k = 1; k <= pieceCount; ++k) {
    const std::size_t start = entries[static_cast<std::size_t>(k - 1)];
    const std::size_t end =
        k < kPieceCount ? entries[static_cast<std::size_t>(k)] : container.size();
    pieces[pieceName(baseName, k)] = container.substr(start, end - start);
  }
  return pieces;
}

PieceSizes pieceSizesOf(const OffsetTable& entries, std::size_t size) {
  PieceSizes sizes{};
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    sizes[k] = (k + 1 < entries.size() ? entries[k + 1] : size) - entries[k];
  }
  return sizes;
}

namespace {

OffsetTable entriesOfPieces(const PieceSizes& sizes) {
  OffsetTable entries{};
  std::uint64_t end = kOffsetTableSize;
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    entries[k] = static_cast<std::uint32_t>(end);
    end += sizes[k];
  }
  return entries;
}

}  // namespace

PackedContainer::PackedContainer(const PieceSizes& sizes)
    : entries(entriesOfPieces(sizes)),
      bytes(containerWith(entries, entries.back() + sizes.back())) {}

std::string reportLineOf(std::uint64_t start, std::uint64_t end) {
  std::array<char, 128> line{};
  static_cast<void>(std::snprintf(line.data(), line.size(),
                                  "cur : %05" PRIx64 " next : %05" PRIx64 " - length : %04" PRIx64,
                                  start, end, end - start));
  return line.data();
}

std::string reportOf(const OffsetTable& entries, std::uint64_t size, int pieceCount) {
  std::string text;
  for (int k = 1; k <= pieceCount; ++k) {
    const std::uint64_t end = k < kPieceCount ? entries[static_cast<std::size_t>(k)] : size;
    text += reportLineOf(entries[static_cast<std::size_t>(k - 1)], end) + "\n";
  }
  return text;
}

std::string joinLines(std::span<const std::string_view> lines) {
  std::string text;
  for (const std::string_view line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace dolmer::testing
