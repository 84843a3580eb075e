// The input of extraction_fuzzer: what the file system does and which containers
// the program is given. The fuzzer decodes it with decodeExtractionInput; the seed
// writer (make_corpus) encodes its seeds with encodeExtractionInput, so this file
// is the one place that knows the byte layout.
//
// Layout (bytes past the end read as 0):
//   byte 0     fault switches:
//              0x01 refuse creating one piece file: byte 1, low nibble the piece
//                   index, bits 4-6 the name whose base name it uses; with bit
//                   7 set, that piece file is instead another name (a hard
//                   link) of that name's container
//              0x02 bytes per write call: byte 2 (0: every write writes nothing)
//              0x04 disk space, after which writes write nothing: bytes 3-4
//              0x08 refuse the container buffer
//              0x10 the open file's size differs from its bytes (the file shrank
//                   or grew): byte 5 the name, byte 6 a signed difference
//              0x20 the directory entry's size differs from the bytes (the file
//                   changed after the size query): byte 7 the name, byte 8 a
//                   signed difference
//              (a difference of -128 stands for 4 GiB more: a file too large)
//              0x40 bytes per read call: byte 9 + 1
//              0x80 piece files of every base name exist before the run
//   byte 10..  up to 8 containers, each: a name byte (low 3 bits an index into
//              kNames; 0x80: closing the file reports an error), a 2-byte
//              big-endian length and that many bytes (fewer for the last one
//              when the input ends). Each becomes an argument, in order; a
//              name given twice holds the bytes of its last container.
// Name indexes in bytes 1, 5 and 7 are taken modulo the number of names.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dolmer::fuzzing {

// Names whose base names collide ("a", ""), hold a directory part, have no
// ".", or name nothing at all ("") or a directory ("dir"). No name here is a
// piece file name, so a container's bytes change during a run only through
// a piece file that is another name of it.
inline constexpr std::array<std::string_view, 8> kNames = {
    "a.bin", "a.b.c", ".hidden", "dir/x.bin", "data", "", "dir.old/x.bin", "dir"};
inline constexpr std::string_view kDirectory = "dir";

// An index into kNames, by the name it stands for.
enum class Name : std::uint8_t { aBin, aBC, hidden, dirXBin, data, nothing, dirOldXBin, dir };

inline std::string_view nameText(Name name) { return kNames[static_cast<std::size_t>(name)]; }

inline constexpr std::size_t kMaxContainers = 8;
inline constexpr std::size_t kMaxContainerSize = 0xffff;
inline constexpr std::uint16_t kMaxBytesPerRead = 256;
inline constexpr std::uint8_t kMaxPieceIndex = 15;
inline constexpr std::int8_t kFourGiBMore = -128;

// The piece file of index `piece` (0 to kMaxPieceIndex) of `name`'s base name.
struct PieceOf {
  Name name;
  std::uint8_t piece;

  bool operator==(const PieceOf&) const = default;
};

// A size that one query reports for a name in place of its size.
struct SizeChange {
  Name name;
  std::int8_t difference;  // kFourGiBMore: 4 GiB more

  // What the query reports for `size` bytes: never less than 0.
  [[nodiscard]] std::uint64_t reported(std::uint64_t size) const {
    if (difference == kFourGiBMore) return size + (std::uint64_t{1} << 32);
    if (difference < 0 && size < static_cast<std::uint64_t>(-difference)) return 0;
    return size + static_cast<std::uint64_t>(static_cast<std::int64_t>(difference));
  }

  bool operator==(const SizeChange&) const = default;
};

struct Container {
  Name name;
  std::string bytes;
  bool closeFails = false;

  bool operator==(const Container&) const = default;
};

// Each fault is absent unless set. Every member has an initializer, so that a
// designated initializer may leave any of them out without a warning.
struct ExtractionInput {
  std::optional<PieceOf> refusedCreation{};
  bool refusedIsContainerLink = false;          // that piece file is the container's hard link
  std::optional<std::uint8_t> bytesPerWrite{};  // 0: every write writes nothing
  std::optional<std::uint16_t> diskSpace{};     // after which writes write nothing
  bool refuseBuffer = false;
  std::optional<SizeChange> openSize{};         // the file shrank or grew before it is read
  std::optional<SizeChange> recordedSize{};     // the file changed after its size query
  std::optional<std::uint16_t> bytesPerRead{};  // 1 to kMaxBytesPerRead
  bool stalePieces = false;                     // piece files of every base name exist
  std::vector<Container> containers{};          // the arguments, in order

  bool operator==(const ExtractionInput&) const = default;
};

namespace layout {
inline constexpr std::size_t kSwitches = 0, kRefusedPiece = 1, kBytesPerWrite = 2, kDiskSpace = 3,
                             kOpenSize = 5, kRecordedSize = 7, kBytesPerRead = 9, kContainers = 10;
inline constexpr std::uint8_t kRefuseCreation = 0x01, kWriteLimit = 0x02, kDiskLimit = 0x04,
                              kRefuseBuffer = 0x08, kOpenSizeChange = 0x10,
                              kRecordedSizeChange = 0x20, kReadLimit = 0x40, kStalePieces = 0x80;
inline constexpr std::uint8_t kNameIndex = 0x07, kCloseFails = 0x80;
inline constexpr std::uint8_t kPieceIndex = 0x0f, kContainerLink = 0x80;
}  // namespace layout

inline Name nameAt(std::uint8_t index) {
  return static_cast<Name>(index % static_cast<std::uint8_t>(kNames.size()));
}

inline ExtractionInput decodeExtractionInput(std::string_view bytes) {
  namespace l = layout;
  auto at = [&](std::size_t i) -> std::uint8_t {
    return i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : 0;
  };
  auto twoBytesAt = [&](std::size_t i) -> std::uint16_t {
    return static_cast<std::uint16_t>(at(i) << 8 | at(i + 1));
  };
  auto sizeChangeAt = [&](std::size_t i) {
    return SizeChange{nameAt(at(i)), static_cast<std::int8_t>(at(i + 1))};
  };
  ExtractionInput input;
  const std::uint8_t switches = at(l::kSwitches);
  if (switches & l::kRefuseCreation) {
    const std::uint8_t piece = at(l::kRefusedPiece);
    input.refusedCreation = PieceOf{nameAt((piece >> 4) & l::kNameIndex),
                                    static_cast<std::uint8_t>(piece & l::kPieceIndex)};
    input.refusedIsContainerLink = (piece & l::kContainerLink) != 0;
  }
  if (switches & l::kWriteLimit) input.bytesPerWrite = at(l::kBytesPerWrite);
  if (switches & l::kDiskLimit) input.diskSpace = twoBytesAt(l::kDiskSpace);
  input.refuseBuffer = (switches & l::kRefuseBuffer) != 0;
  if (switches & l::kOpenSizeChange) input.openSize = sizeChangeAt(l::kOpenSize);
  if (switches & l::kRecordedSizeChange) input.recordedSize = sizeChangeAt(l::kRecordedSize);
  if (switches & l::kReadLimit) input.bytesPerRead = std::uint16_t{at(l::kBytesPerRead)} + 1;
  input.stalePieces = (switches & l::kStalePieces) != 0;

  std::size_t pos = l::kContainers;
  while (pos < bytes.size() && input.containers.size() < kMaxContainers) {
    const std::uint8_t nameByte = at(pos);
    const std::size_t wanted = twoBytesAt(pos + 1);
    pos = std::min(pos + 3, bytes.size());
    const std::size_t length = std::min(wanted, bytes.size() - pos);
    input.containers.push_back({nameAt(nameByte & l::kNameIndex),
                                std::string(bytes.substr(pos, length)),
                                (nameByte & l::kCloseFails) != 0});
    pos += length;
  }
  return input;
}

// Raises std::invalid_argument for what the layout cannot hold: more than
// kMaxContainers containers, a longer one than kMaxContainerSize, a piece
// index or a read size out of range.
inline std::string encodeExtractionInput(const ExtractionInput& input) {
  namespace l = layout;
  std::string bytes(l::kContainers, '\0');
  auto put = [&](std::size_t i, unsigned value) { bytes[i] = static_cast<char>(value & 0xff); };
  auto require = [](bool holds, const char* what) {
    if (!holds) throw std::invalid_argument(what);
  };
  unsigned switches = 0;
  auto turnOn = [&](std::uint8_t fault) { switches |= fault; };
  if (const auto& refused = input.refusedCreation) {
    require(refused->piece <= kMaxPieceIndex, "piece index out of range");
    turnOn(l::kRefuseCreation);
    put(l::kRefusedPiece, static_cast<unsigned>(refused->name) << 4 | refused->piece |
                              (input.refusedIsContainerLink ? l::kContainerLink : 0U));
  }
  if (input.bytesPerWrite) {
    turnOn(l::kWriteLimit);
    put(l::kBytesPerWrite, *input.bytesPerWrite);
  }
  if (input.diskSpace) {
    turnOn(l::kDiskLimit);
    put(l::kDiskSpace, *input.diskSpace >> 8);
    put(l::kDiskSpace + 1, *input.diskSpace);
  }
  if (input.refuseBuffer) turnOn(l::kRefuseBuffer);
  auto putSizeChange = [&](std::size_t i, const SizeChange& change) {
    put(i, static_cast<unsigned>(change.name));
    put(i + 1, static_cast<std::uint8_t>(change.difference));
  };
  if (input.openSize) {
    turnOn(l::kOpenSizeChange);
    putSizeChange(l::kOpenSize, *input.openSize);
  }
  if (input.recordedSize) {
    turnOn(l::kRecordedSizeChange);
    putSizeChange(l::kRecordedSize, *input.recordedSize);
  }
  if (input.bytesPerRead) {
    require(*input.bytesPerRead >= 1 && *input.bytesPerRead <= kMaxBytesPerRead,
            "bytes per read out of range");
    turnOn(l::kReadLimit);
    put(l::kBytesPerRead, *input.bytesPerRead - 1U);
  }
  if (input.stalePieces) turnOn(l::kStalePieces);
  put(l::kSwitches, switches);

  require(input.containers.size() <= kMaxContainers, "too many containers");
  for (const Container& container : input.containers) {
    const std::size_t length = container.bytes.size();
    require(length <= kMaxContainerSize, "container too long");
    bytes += static_cast<char>(static_cast<unsigned>(container.name) |
                               (container.closeFails ? l::kCloseFails : 0U));
    bytes += static_cast<char>(length >> 8);
    bytes += static_cast<char>(length & 0xff);
    bytes += container.bytes;
  }
  return bytes;
}

}  // namespace dolmer::fuzzing
