// libFuzzer target: runs dolmer-pack's real program over the fake platform,
// whatever the pieces and whatever faults the file system shows, and traps
// on any breach of dolmer-pack's contract. The checker predicts the outcome
// from its own reading of the container layout; it shares no code with the
// program.
//
// Input (bytes past the end read as 0):
//   byte 0     fault switches:
//              0x01 piece (byte 1 low nibble, 1-12) is missing
//              0x02 piece (byte 2 low nibble, 1-12) reports a size that differs
//                   by byte 3, signed (it changed while read)
//              0x04 disk space: bytes 4-5
//              0x08 the temporary file is refused
//              0x10 the flush to stable storage fails
//              0x20 the rename over the container is refused
//              0x40 bytes per read call: byte 6 + 1
//              0x80 --dry-run
//   byte 7     0x01 --quiet; 0x02 the container exists before; 0x04 the
//              container is a link to store/real.bin; 0x08 piece (byte 1
//              high nibble, 1-12) is no regular file; 0x10 the container's
//              attributes cannot be kept; 0x20 an attribute is left out
//              with a warning; 0x40 the temporary file cannot be removed
//              (without a disk limit or a changed piece); 0x80 standard
//              output fails at the end
//   byte 8..   twelve pieces, each a length byte and that many bytes.
// The arguments are a.bin, built from these pieces, then b.bin, whose pieces
// are twelve single bytes: the container after a failure.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "contract_check.h"
#include "dolmer-pack/pack_program.h"
#include "fake_platform.h"
#include "listed_arguments.h"

namespace {

constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kTable = 48;

using dolmer::FailureKind;
using dolmer::fuzzing::breach;
using dolmer::fuzzing::require;
using dolmer::testing::FakeStep;

bool holds(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  [[nodiscard]] std::uint8_t at(std::size_t i) const { return i < size_ ? data_[i] : 0; }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

std::string pieceName(char base, int k) {
  return std::string(1, base) + (k < 10 ? "0" : "") + std::to_string(k) + ".m";
}

struct Setup {
  std::array<std::string, 12> pieces;
  int missingPiece = 0;
  int otherPiece = 0;
  int changedPiece = 0;
  int sizeChange = 0;
  std::size_t diskSpace = kUnlimited;
  std::size_t readLimit = kUnlimited;
  bool refuseTemporary = false, failSync = false, refuseRename = false;
  bool dryRun = false, quiet = false, existsBefore = false, isLink = false;
  bool failAttributes = false, warnAttribute = false, refuseRemoval = false;
  bool failOutput = false;
};

Setup parse(const Input& in) {
  Setup s;
  const std::uint8_t faults = in.at(0);
  if ((faults & 0x01) != 0) s.missingPiece = in.at(1) & 0x0F;
  if ((faults & 0x02) != 0) {
    s.changedPiece = in.at(2) & 0x0F;
    s.sizeChange = static_cast<std::int8_t>(in.at(3));
  }
  if ((faults & 0x04) != 0) s.diskSpace = std::size_t{in.at(4)} << 8 | in.at(5);
  s.refuseTemporary = (faults & 0x08) != 0;
  s.failSync = (faults & 0x10) != 0;
  s.refuseRename = (faults & 0x20) != 0;
  if ((faults & 0x40) != 0) s.readLimit = std::size_t{in.at(6)} + 1;
  s.dryRun = (faults & 0x80) != 0;
  s.quiet = (in.at(7) & 0x01) != 0;
  s.existsBefore = (in.at(7) & 0x02) != 0;
  s.isLink = (in.at(7) & 0x04) != 0;
  if ((in.at(7) & 0x08) != 0) s.otherPiece = in.at(1) >> 4;
  s.failAttributes = (in.at(7) & 0x10) != 0;
  s.warnAttribute = (in.at(7) & 0x20) != 0;
  s.refuseRemoval = (in.at(7) & 0x40) != 0 && (faults & 0x06) == 0;
  s.failOutput = (in.at(7) & 0x80) != 0;
  std::size_t at = 8;
  for (std::string& piece : s.pieces) {
    const std::size_t length = in.at(at++);
    for (std::size_t i = 0; i < length && at < in.size(); ++i)
      piece += static_cast<char>(in.at(at++));
  }
  return s;
}

std::string bigEndian(std::uint32_t value) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xFF);
  return bytes;
}

std::string hex(std::uint64_t value, int width) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%0*llx", width, static_cast<unsigned long long>(value));
  return text.data();
}

// The container of the pieces and the lines dolmer prints for it.
struct Packed {
  std::string bytes;
  std::vector<std::string> lines;
};

Packed packedOf(const std::array<std::string, 12>& pieces) {
  Packed packed;
  std::string body;
  std::vector<std::uint64_t> bounds;
  std::uint64_t end = kTable;
  for (const std::string& piece : pieces) {
    packed.bytes += bigEndian(static_cast<std::uint32_t>(end));
    bounds.push_back(end);
    end += piece.size();
    body += piece;
  }
  bounds.push_back(end);
  packed.bytes += body;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    packed.lines.push_back("cur : " + hex(bounds[k], 5) + " next : " + hex(bounds[k + 1], 5) +
                           " - length : " + hex(bounds[k + 1] - bounds[k], 4));
  }
  return packed;
}

std::size_t reportedSize(const Setup& s, int k) {
  const std::size_t real = s.pieces.at(static_cast<std::size_t>(k - 1)).size();
  if (k != s.changedPiece) return real;
  const auto changed = static_cast<std::int64_t>(real) + s.sizeChange;
  return changed < 0 ? 0 : static_cast<std::size_t>(changed);
}

bool isPieceIndex(int k) { return k >= 1 && k <= 12; }

// The lines of the pieces that cannot be opened, in their order.
std::vector<std::string> openFaults(const Setup& s) {
  std::vector<std::string> faults;
  for (int k = 1; k <= 12; ++k) {
    if (k == s.missingPiece) {
      faults.push_back(pieceName('a', k) + ": No such file or directory");
    } else if (k == s.otherPiece) {
      faults.push_back(pieceName('a', k) + ": not a regular file");
    }
  }
  return faults;
}

// Whether a.bin's pieces make a container at all, before anything is written.
bool piecesAreSound(const Setup& s) {
  if (!openFaults(s).empty()) return false;
  for (int k = 1; k <= 12; ++k) {
    if (reportedSize(s, k) != s.pieces.at(static_cast<std::size_t>(k - 1)).size()) return false;
  }
  return !s.pieces.back().empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Setup s = parse(Input(data, size));
  const std::string target = s.isLink ? "store/real.bin" : "a.bin";
  std::array<std::string, 12> bPieces;
  for (std::size_t k = 0; k < bPieces.size(); ++k)
    bPieces.at(k) = std::string(1, static_cast<char>('A' + k));

  dolmer::testing::FakeSystem system;
  dolmer::testing::FakePlatform& platform = system.platform;
  for (int k = 1; k <= 12; ++k) {
    if (k != s.missingPiece)
      platform.files[pieceName('a', k)] = s.pieces.at(static_cast<std::size_t>(k - 1));
    platform.files[pieceName('b', k)] = bPieces.at(static_cast<std::size_t>(k - 1));
  }
  if (isPieceIndex(s.otherPiece) && s.otherPiece != s.missingPiece) {
    platform.others.insert(pieceName('a', s.otherPiece));
  }
  if (s.changedPiece >= 1 && s.changedPiece <= 12 && s.changedPiece != s.missingPiece) {
    platform.openSize[pieceName('a', s.changedPiece)] = reportedSize(s, s.changedPiece);
  }
  if (s.isLink) platform.links["a.bin"] = target;
  if (s.existsBefore) platform.files[target] = "as it was";
  platform.diskSpace = s.diskSpace;
  platform.readLimitPerCall = s.readLimit;
  if (s.refuseTemporary) platform.failAt(FakeStep::kTemporary, target, FailureKind::kRefused);
  if (s.failSync) platform.failAt(FakeStep::kSync, target, FailureKind::kOther);
  if (s.refuseRename) platform.failAt(FakeStep::kCommit, target, FailureKind::kRefused);
  if (s.failAttributes) {
    platform.failAt(FakeStep::kAttributes, target,
                    {FailureKind::kOther, dolmer::testing::kUnsupportedText, "security.selinux"});
  }
  if (s.warnAttribute) {
    platform.attributeWarnings[target] = {"extended attribute user.x not kept: no room"};
  }
  if (s.refuseRemoval) platform.failAt(FakeStep::kRemoval, target, FailureKind::kRefused);
  if (s.failOutput) system.console.outputError = "No space left on device";
  const std::map<std::string, std::string> before = platform.files;

  std::vector<std::string> arguments = {"dolmer-pack"};
  if (s.dryRun) arguments.emplace_back("-n");
  if (s.quiet) arguments.emplace_back("-q");
  arguments.insert(arguments.end(), {"a.bin", "b.bin"});
  const int status =
      dolmer::runPackProgram(dolmer::testing::ListedArguments(arguments), platform, system.console);

  // The prediction. A failed temporary file gives its space back.
  const Packed a = packedOf(s.pieces);
  const Packed b = packedOf(bPieces);
  const bool aSound = piecesAreSound(s);
  const bool aWritten = aSound && !s.dryRun && !s.refuseTemporary && s.diskSpace >= a.bytes.size();
  const bool aPacks =
      aSound && (s.dryRun || (aWritten && !s.failAttributes && !s.failSync && !s.refuseRename));
  // A temporary file that stays keeps its space and its bytes.
  const bool aLeftBehind = aWritten && !aPacks && s.refuseRemoval;
  const std::size_t spaceForB =
      aWritten && (aPacks || aLeftBehind) ? s.diskSpace - a.bytes.size() : s.diskSpace;
  const bool bPacks = s.dryRun || spaceForB >= b.bytes.size();

  std::vector<std::string> lines;
  if (!s.quiet && aPacks) lines.insert(lines.end(), a.lines.begin(), a.lines.end());
  if (!s.quiet && bPacks) lines.insert(lines.end(), b.lines.begin(), b.lines.end());
  std::map<std::string, std::string> files = before;
  if (!s.dryRun && aPacks) files[target] = a.bytes;
  if (!s.dryRun && bPacks) files["b.bin"] = b.bytes;
  if (aLeftBehind) files[target + ".tmp"] = a.bytes;

  // a.bin's lines: the warning when it got to its attributes, then its
  // faults, then the temporary file left behind.
  std::vector<std::string> aErr;
  const std::string aPrefix = "dolmer-pack: a.bin: ";
  if (aWritten && !s.failAttributes && s.warnAttribute) {
    aErr.push_back(aPrefix + "warning: extended attribute user.x not kept: no room");
  }
  if (!aSound && !openFaults(s).empty()) {
    for (const std::string& fault : openFaults(s)) aErr.push_back(aPrefix + fault);
  } else if (!aPacks) {
    aErr.emplace_back();  // one line whose text the checks below look at
  }
  if (aLeftBehind) {
    aErr.push_back(aPrefix + "removing the temporary file " + target + ".tmp: Permission denied");
  }

  const std::vector<std::string>& err = system.console.err;
  const std::size_t expectedErrors =
      aErr.size() + static_cast<std::size_t>(!bPacks) + static_cast<std::size_t>(s.failOutput);
  const bool allPacked = aPacks && bPacks && !s.failOutput;
  require(status == (allPacked ? 0 : 1), "wrong exit status");
  require(system.console.out == lines, "the report lines differ from the expected ones");
  require(platform.files == files, "the files differ from the expected ones");
  require(platform.openHandles() == 0, "a handle was left open");
  require(err.size() == expectedErrors, "not the lines expected on standard error");
  for (std::size_t i = 0; i < aErr.size(); ++i) {
    require(err.at(i).starts_with(aPrefix), "a's error line");
    if (!aErr.at(i).empty()) require(err.at(i) == aErr.at(i), "a's error line differs");
  }
  if (aWritten && s.failAttributes) {
    require(holds(err, aPrefix + "keeping the container's attributes: security.selinux: Operation "
                                 "not supported"),
            "the attribute that could not be kept is not named");
  }
  if (!bPacks) require(err.at(aErr.size()).starts_with("dolmer-pack: b.bin: "), "b's error line");
  if (s.failOutput) {
    require(err.back() == "dolmer-pack: write error: No space left on device",
            "the write error is not the last line");
  }
  require(system.console.outputClosed, "standard output was not closed");
  if (s.isLink) require(platform.links.at("a.bin") == target, "the link changed");
  return 0;
}
