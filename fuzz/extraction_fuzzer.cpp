// libFuzzer target: runs dolmer's real extraction over the fake platform,
// whatever the container bytes and whatever faults the file system shows,
// and traps on any breach of the program's contract. The checker predicts
// every console line and every file from its own decoding of the
// containers; it shares no code with the program. The input's layout is in extraction_input.h.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contract_check.h"
#include "dolmer/extraction.h"
#include "extraction_input.h"
#include "fake_platform.h"
#include "listed_arguments.h"

namespace {

namespace fuzzing = dolmer::fuzzing;
using dolmer::FailureKind;
using dolmer::testing::FakeStep;
using fuzzing::kNames;

constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

using dolmer::fuzzing::breach;
using dolmer::fuzzing::require;

// What the input sets up: the file system, the faults and the arguments.
struct Setup {
  std::map<std::string, std::string> files;
  std::map<std::string, std::uint64_t> directories;
  std::vector<std::string> arguments{"dolmer"};
  // The faults, by the step and the name they strike at.
  std::map<std::pair<FakeStep, std::string>, FailureKind> faults;
  // Piece file names that are another name of a container's file.
  std::map<std::string, std::string> hardLinks;
  std::map<std::string, std::uint64_t> openSize, recordedSize;
  bool refuseAllocation = false;
  std::size_t writeLimit = kUnlimited, diskSpace = kUnlimited, readLimit = kUnlimited;
};

std::string nameOf(fuzzing::Name name) { return std::string(fuzzing::nameText(name)); }

bool failsAt(const Setup& s, FakeStep step, const std::string& name) {
  return s.faults.contains({step, name});
}

std::string baseOf(const std::string& name) { return name.substr(0, name.find('.')); }

std::string pieceName(const std::string& base, int k) {
  return base + (k < 10 ? "0" : "") + std::to_string(k) + ".m";
}

// Not value_or: that would narrow kUnlimited to the limit's own type.
template <typename Count>
std::size_t limitOf(const std::optional<Count>& limit) {
  return limit ? std::size_t{*limit} : kUnlimited;
}

Setup setUp(const fuzzing::ExtractionInput& input) {
  Setup s;
  for (const fuzzing::Container& container : input.containers) {
    const std::string name = nameOf(container.name);
    s.arguments.push_back(name);
    if (container.closeFails) s.faults[{FakeStep::kClose, name}] = FailureKind::kOther;
    if (name == fuzzing::kDirectory) {
      s.directories[name] = container.bytes.size();
    } else if (!name.empty()) {
      s.files[name] = container.bytes;
    }
  }
  // Size faults stand for a file that changed, so they go to names that exist.
  auto changeSize = [&](std::map<std::string, std::uint64_t>& sizes,
                        const std::optional<fuzzing::SizeChange>& change) {
    if (!change) return;
    const std::string target = nameOf(change->name);
    if (s.files.contains(target)) sizes[target] = change->reported(s.files[target].size());
    if (s.directories.contains(target)) sizes[target] = change->reported(s.directories[target]);
  };
  std::optional<std::string> linkedPiece;
  if (const auto& refused = input.refusedCreation) {
    const std::string piece = pieceName(baseOf(nameOf(refused->name)), refused->piece);
    const std::string container = nameOf(refused->name);
    if (!input.refusedIsContainerLink) {
      s.faults[{FakeStep::kCreate, piece}] = FailureKind::kRefused;
    } else if (s.files.contains(container)) {
      s.hardLinks[piece] = container;
      linkedPiece = piece;
    }
  }
  s.writeLimit = limitOf(input.bytesPerWrite);
  s.diskSpace = limitOf(input.diskSpace);
  s.refuseAllocation = input.refuseBuffer;
  changeSize(s.openSize, input.openSize);
  changeSize(s.recordedSize, input.recordedSize);
  s.readLimit = limitOf(input.bytesPerRead);
  if (input.stalePieces) {
    for (const std::string_view name : kNames) {
      for (int k = 1; k <= 12; ++k) {
        s.files[pieceName(baseOf(std::string(name)), k)] = "left from before";
      }
    }
  }
  // A name that is another name of a file is no file of its own.
  if (linkedPiece) s.files.erase(*linkedPiece);
  return s;
}

// An expected console line; `prefix` lines end in a system text of any wording.
struct Line {
  std::string text;
  bool prefix = false;
};

struct Expectation {
  std::vector<Line> lines;
  std::map<std::string, std::string> files;
};

std::string boundsLine(unsigned check) {
  return "catch ArrayBoundsError dolmer(" + std::to_string(check) + ")";
}

std::string reportLine(std::uint64_t start, std::uint64_t end, std::uint64_t length) {
  std::array<char, 96> line{};
  const int n =
      std::snprintf(line.data(), line.size(), "cur : %05llx next : %05llx - length : %04llx",
                    static_cast<unsigned long long>(start), static_cast<unsigned long long>(end),
                    static_cast<unsigned long long>(length));
  return {line.data(), static_cast<std::size_t>(n)};
}

// Entry k of the container into `value`; or the number of the check that
// finds one of its bytes missing (entry k is read only when entry k - 1 was
// whole, so at most its last three bytes are missing).
unsigned entry(const std::string& c, int k, std::uint64_t& value) {
  const std::size_t first = 4 * static_cast<std::size_t>(k);
  if (c.size() < first + 4) {
    const bool onlyLastMissing = c.size() == first + 3;
    return k == 0 ? (onlyLastMissing ? 22 : 23) : (onlyLastMissing ? 29 : 30);
  }
  std::uint32_t raw = 0;
  for (std::size_t i = first; i < first + 4; ++i) raw = raw << 8 | static_cast<unsigned char>(c[i]);
  value = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(raw)));
  return 0;
}

// One container's turn: its lines, and what it does to the piece files.
void expectContainer(const Setup& s, const std::string& name, Expectation& e, std::size_t& disk) {
  auto say = [&](std::string text, bool prefix = false) {
    e.lines.push_back({std::move(text), prefix});
  };
  // The bytes as the run has left them: a piece file that is another name
  // of a container writes into that container.
  const bool isFile = e.files.contains(name), isDirectory = s.directories.contains(name);
  const std::string bytes = isFile ? e.files.at(name) : "";
  const std::uint64_t actual = isDirectory ? s.directories.at(name) : bytes.size();
  const std::string systemText = "catch " + name + ": ";

  if (!isFile && !isDirectory) return say(systemText, true);
  const auto recorded = s.recordedSize.find(name);
  if ((recorded != s.recordedSize.end() ? recorded->second : actual) <= 48) {
    return say("length too short!");
  }
  const auto opened = s.openSize.find(name);
  const std::uint64_t size = opened != s.openSize.end() ? opened->second : actual;
  if (size >= std::uint64_t{1} << 32) return say(systemText, true);  // too large
  if (size > 0 && s.refuseAllocation) return say("catch ");
  if (isDirectory && size > 0) return say(systemText, true);
  if (size > bytes.size()) return say(systemText + "file shrank while being read");
  if (failsAt(s, FakeStep::kClose, name)) return say(systemText, true);
  const std::string c = bytes.substr(0, size);

  const std::string base = baseOf(name);
  std::uint64_t start = 0, end = 0;
  if (unsigned check = entry(c, 0, start)) return say(boundsLine(check));
  for (int k = 1; k <= 12; ++k) {
    if (k == 12) {
      end = c.size();
    } else if (unsigned check = entry(c, k, end)) {
      return say(boundsLine(check));
    }
    say(reportLine(start, end, end - start));
    const std::string piece = pieceName(base, k);
    const auto link = s.hardLinks.find(piece);
    const std::string& fileName = link != s.hardLinks.end() ? link->second : piece;
    if (failsAt(s, FakeStep::kCreate, piece) || fileName == name) {
      return say("catch Cannot open or create file '" + piece + "'");
    }
    std::string& file = e.files[fileName];
    file.clear();
    if (start >= c.size() || end < start || end > c.size()) return say(boundsLine(36));
    const std::size_t length = end - start;
    const std::size_t written = s.writeLimit == 0 ? 0 : std::min(length, disk);
    file = c.substr(start, written);
    disk -= written;
    if (written < length) return say("catch unable to write to stream");
    start = end;
  }
}

Expectation expect(const Setup& s) {
  Expectation e{{}, s.files};
  std::size_t disk = s.diskSpace;
  for (std::size_t i = 1; i < s.arguments.size(); ++i) expectContainer(s, s.arguments[i], e, disk);
  return e;
}

// The form of a line, whatever the container: hex of at least `width`
// lowercase digits, no leading zero beyond the width, at most 16 digits.
bool isHex(std::string_view digits, std::size_t width) {
  if (digits.size() < width || digits.size() > 16) return false;
  if (digits.size() > width && digits[0] == '0') return false;
  return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool isReportLine(std::string_view line) {
  constexpr std::string_view kCur = "cur : ", kNext = " next : ", kLength = " - length : ";
  if (!line.starts_with(kCur)) return false;
  line.remove_prefix(kCur.size());
  const std::size_t next = line.find(kNext);
  const std::size_t length = line.find(kLength);
  if (next == std::string_view::npos || length == std::string_view::npos || length < next) {
    return false;
  }
  return isHex(line.substr(0, next), 5) &&
         isHex(line.substr(next + kNext.size(), length - next - kNext.size()), 5) &&
         isHex(line.substr(length + kLength.size()), 4);
}

bool isCatchLine(std::string_view line) {
  if (!line.starts_with("catch ")) return false;
  const std::string_view message = line.substr(6);
  if (message.empty() || message == "unable to write to stream") return true;
  for (unsigned check : {22, 23, 29, 30, 36}) {
    if (message == std::string_view(boundsLine(check)).substr(6)) return true;
  }
  if (message.starts_with("Cannot open or create file '") && message.ends_with("'")) return true;
  for (const std::string_view name : kNames) {
    if (message.starts_with(std::string(name) + ": ") && message.size() > name.size() + 2) {
      return true;
    }
  }
  return false;
}

bool isWellFormed(std::string_view line) {
  return line.find('\n') == std::string_view::npos &&
         (isReportLine(line) || line == "length too short!" || isCatchLine(line));
}

void printLines(const char* title, const std::vector<std::string>& lines) {
  std::cerr << title << ":\n";
  for (const std::string& line : lines) std::cerr << "  " << line << "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Setup s =
      setUp(fuzzing::decodeExtractionInput({reinterpret_cast<const char*>(data), size}));
  const Expectation e = expect(s);

  dolmer::testing::FakeSystem system;
  dolmer::testing::FakePlatform& platform = system.platform;
  platform.files = s.files;
  platform.directories = s.directories;
  for (const auto& [at, kind] : s.faults) platform.failAt(at.first, at.second, kind);
  platform.hardLinks = s.hardLinks;
  platform.openSize = s.openSize;
  platform.recordedSize = s.recordedSize;
  platform.refuseAllocation = s.refuseAllocation;
  platform.writeLimitPerCall = s.writeLimit;
  platform.diskSpace = s.diskSpace;
  platform.readLimitPerCall = s.readLimit;

  const int status =
      dolmer::runProgram(dolmer::testing::ListedArguments(s.arguments), platform, system.console);

  const std::vector<std::string>& out = system.console.out;
  require(status == 0, "exit status is not 0");
  require(system.console.err.empty(), "standard error is not empty");
  require(platform.openHandles() == 0, "a handle was left open");
  require(platform.liveBuffers() == 0, "a container buffer was left allocated");
  for (const std::string& line : out) require(isWellFormed(line), "a line of unknown form");

  bool linesMatch = out.size() == e.lines.size();
  for (std::size_t i = 0; linesMatch && i < out.size(); ++i) {
    const Line& want = e.lines[i];
    linesMatch = want.prefix ? out[i].starts_with(want.text) && out[i].size() > want.text.size()
                             : out[i] == want.text;
  }
  if (!linesMatch) {
    printLines("printed", out);
    std::vector<std::string> expected;
    for (const Line& line : e.lines) expected.push_back(line.text + (line.prefix ? "..." : ""));
    printLines("expected", expected);
    breach("the lines differ from the expected ones");
  }
  require(platform.files == e.files, "the files differ from the expected ones");
  require(platform.directories == s.directories, "the directories changed");
  return 0;
}
