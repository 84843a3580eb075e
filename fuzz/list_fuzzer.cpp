// libFuzzer target: dolmer-list's prediction against dolmer's own run over
// the same bytes. The input is decoded as extraction_fuzzer's (extraction_input.h):
// containers and the read-side faults of the file system (sizes that moved,
// closes that fail, short reads, stale piece files). The faults of writing
// and of memory are left out, since a listing tells what dolmer does on a
// file system that takes its writes. Each input is listed with --json, then
// cut by dolmer; the checker traps unless
//   - the JSON lines are those of the listings, and the listing wrote nothing;
//   - dolmer printed exactly the report lines, "length too short!" and catch
//     lines the listings foretell, in order;
//   - dolmer left exactly the piece files they foretell, with their bytes;
//   - a comparison right after the cut finds every piece as dolmer wrote it.
// A container that shrinks after its open, past its table, is left out: only
// a whole read finds that, and a listing reads the table alone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contract_check.h"
#include "core/offset_table.h"
#include "core/piece_names.h"
#include "core/program_frame.h"
#include "dolmer-list/comparison.h"
#include "dolmer-list/list_output.h"
#include "dolmer-list/list_program.h"
#include "dolmer-list/listing.h"
#include "dolmer/extraction.h"
#include "extraction_input.h"
#include "fake_platform.h"
#include "listed_arguments.h"

namespace {

namespace fuzzing = dolmer::fuzzing;
using dolmer::ContainerListing;
using dolmer::FailureKind;
using dolmer::ListingStatus;
using dolmer::PieceFate;
using dolmer::PieceListing;
using dolmer::testing::FakePlatform;
using dolmer::testing::FakeStep;
using dolmer::testing::FakeSystem;

using dolmer::fuzzing::breach;
using dolmer::fuzzing::require;

// The file system and the read-side faults of the input.
struct Setup {
  std::map<std::string, std::string> files;
  std::map<std::string, std::uint64_t> directories;
  // The faults, by the step and the name they strike at.
  std::map<std::pair<FakeStep, std::string>, FailureKind> faults;
  std::map<std::string, std::uint64_t> openSize, recordedSize;
  std::size_t readLimit = static_cast<std::size_t>(-1);
  std::vector<std::string> containers;
};

std::string nameOf(fuzzing::Name name) { return std::string(fuzzing::nameText(name)); }

// The checker's own naming of piece files: the base name ends at the first
// '.', and piece k adds two digits and ".m".
std::string baseOf(const std::string& name) { return name.substr(0, name.find('.')); }

std::string pieceName(const std::string& base, int k) {
  return base + (k < 10 ? "0" : "") + std::to_string(k) + ".m";
}

void addStalePieces(Setup& s) {
  for (const std::string_view name : fuzzing::kNames) {
    if (name.empty()) continue;  // no base name: dolmer fails before forming one
    const std::string base = baseOf(std::string(name));
    for (int k = 1; k <= dolmer::kPieceCount; ++k) {
      s.files[pieceName(base, k)] = "left from before";
    }
  }
}

void changeSize(Setup& s, std::map<std::string, std::uint64_t>& sizes,
                const std::optional<fuzzing::SizeChange>& change) {
  if (!change) return;
  const std::string target = nameOf(change->name);
  if (s.files.contains(target)) sizes[target] = change->reported(s.files[target].size());
  if (s.directories.contains(target)) sizes[target] = change->reported(s.directories[target]);
}

// A file that shrinks after its open but still holds its table is one that
// only a whole read finds out, and a listing reads the table alone: dolmer
// tells "file shrank while being read" where the listing could not know.
// Such a fault is left out; one of 4 GiB or more, or that cuts into the
// table, stays.
void dropShrinkingPastTheHead(Setup& s) {
  for (auto it = s.openSize.begin(); it != s.openSize.end();) {
    const auto file = s.files.find(it->first);
    const std::uint64_t bytes = file == s.files.end() ? 0 : file->second.size();
    const std::uint64_t reported = it->second;
    const bool unseen = reported < dolmer::kContainerSizeLimit && reported > bytes &&
                        bytes >= std::min<std::uint64_t>(dolmer::kOffsetTableSize, reported);
    it = unseen ? s.openSize.erase(it) : std::next(it);
  }
}

Setup setUp(const fuzzing::ExtractionInput& input) {
  Setup s;
  for (const fuzzing::Container& container : input.containers) {
    const std::string name = nameOf(container.name);
    s.containers.push_back(name);
    if (container.closeFails) s.faults[{FakeStep::kClose, name}] = FailureKind::kOther;
    if (name == fuzzing::kDirectory) {
      s.directories[name] = container.bytes.size();
    } else if (!name.empty()) {
      s.files[name] = container.bytes;
    }
  }
  if (input.stalePieces) addStalePieces(s);
  changeSize(s, s.openSize, input.openSize);
  dropShrinkingPastTheHead(s);
  changeSize(s, s.recordedSize, input.recordedSize);
  if (input.bytesPerRead) s.readLimit = *input.bytesPerRead;
  return s;
}

void arrange(FakePlatform& platform, const Setup& s) {
  platform.files = s.files;
  platform.directories = s.directories;
  for (const auto& [at, kind] : s.faults) platform.failAt(at.first, at.second, kind);
  platform.openSize = s.openSize;
  platform.recordedSize = s.recordedSize;
  platform.readLimitPerCall = s.readLimit;
}

// The lines dolmer prints for a container, as its listing foretells them.
void appendForetoldLines(const ContainerListing& listing, std::vector<std::string>& lines) {
  if (listing.status == ListingStatus::kTooShort) lines.emplace_back("length too short!");
  for (const PieceListing& piece : listing.pieces) {
    // dolmer prints the report line of each piece it reaches, before it
    // opens the piece's file.
    if (piece.fate != PieceFate::kNotReached) {
      lines.push_back(
          dolmer::formatReportLine(piece.bounds.start, piece.bounds.end, piece.bounds.length));
    }
  }
  if (listing.catchText) lines.push_back("catch " + *listing.catchText);
}

// The piece files after dolmer's turn on a container, as its listing
// foretells them: a written piece holds its bytes, a refused one is empty.
void applyForetoldFiles(const ContainerListing& listing, const std::string& bytes,
                        std::map<std::string, std::string>& files) {
  for (const PieceListing& piece : listing.pieces) {
    if (piece.fate == PieceFate::kNotReached) continue;
    files[piece.file] =
        piece.fate == PieceFate::kWritten ? bytes.substr(piece.start(), piece.bytesWritten()) : "";
  }
}

void printLines(const char* title, const std::vector<std::string>& lines) {
  std::cerr << title << ":\n";
  for (const std::string& line : lines) std::cerr << "  " << line << "\n";
}

// The listings of every container, and the JSON run of dolmer-list over
// them all, which must print exactly their JSON lines and write nothing.
std::vector<ContainerListing> listAll(const Setup& s) {
  FakeSystem looked;
  arrange(looked.platform, s);
  std::vector<ContainerListing> listings;
  std::vector<std::string> jsonLines;
  for (const std::string& name : s.containers) {
    listings.push_back(dolmer::listContainer(looked.platform, name));
    dolmer::formJsonLine(jsonLines.emplace_back(), listings.back(), std::nullopt);
  }
  FakeSystem run;
  arrange(run.platform, s);
  std::vector<std::string> arguments = {"dolmer-list", "--json"};
  arguments.insert(arguments.end(), s.containers.begin(), s.containers.end());
  const int status = dolmer::runListProgram(dolmer::testing::ListedArguments(arguments),
                                            run.platform, run.console);
  bool allRead = true;
  for (const ContainerListing& listing : listings) {
    allRead = allRead && listing.status != ListingStatus::kError;
  }
  require(status == (s.containers.empty() ? 2 : allRead ? 0 : 1), "the exit status");
  if (!s.containers.empty()) require(run.console.out == jsonLines, "the JSON lines differ");
  require(run.platform.files == s.files, "the listing changed a file");
  require(looked.platform.files == s.files, "the listing changed a file");
  require(run.platform.openHandles() == 0 && looked.platform.openHandles() == 0,
          "the listing left a handle open");
  return listings;
}

// Whether no other container of the run shares the piece files of `name`.
bool ownsItsPieces(const Setup& s, const std::string& name) {
  std::size_t sharing = 0;
  for (const std::string& other : s.containers) {
    if (other.empty()) continue;
    sharing += baseOf(other) == baseOf(name) ? 1U : 0U;
  }
  return sharing == 1;
}

// Right after the cut, each piece of a container that owns its piece files
// compares as dolmer wrote it; a piece it does not reach is present only
// when a stale file was there before.
void expectComparisonAfterCut(const Setup& s, FakePlatform& cut,
                              const std::vector<ContainerListing>& listings) {
  for (const ContainerListing& before : listings) {
    const bool comparable =
        before.status == ListingStatus::kOk || before.status == ListingStatus::kRefused;
    if (!comparable || !ownsItsPieces(s, before.container)) continue;
    dolmer::KeptOpenListing kept = dolmer::listKeepingOpen(cut, before.container);
    if (!kept.container) continue;
    const ContainerListing& listing = kept.listing;
    const std::vector<dolmer::PieceComparison> comparisons =
        dolmer::comparePieces(cut, listing, *kept.container);
    require(comparisons.size() == listing.pieces.size(), "one comparison a piece");
    for (std::size_t i = 0; i < comparisons.size(); ++i) {
      const PieceListing& piece = listing.pieces[i];
      dolmer::CompareResult expected = dolmer::CompareResult::kSame;
      if (piece.fate == PieceFate::kNotReached) {
        expected = s.files.contains(piece.file) ? dolmer::CompareResult::kNotReachedPresent
                                                : dolmer::CompareResult::kNotReachedAbsent;
      }
      require(comparisons[i].result == expected, "a piece compares otherwise than dolmer left it");
      require(!comparisons[i].at, "an offset for a piece that does not differ");
    }
    require(cut.openHandles() == 0, "the comparison left a handle open");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Setup s = setUp(fuzzing::decodeExtractionInput(bytes));
  const std::vector<ContainerListing> listings = listAll(s);

  std::vector<std::string> foretold;
  std::map<std::string, std::string> files = s.files;
  for (const ContainerListing& listing : listings) {
    appendForetoldLines(listing, foretold);
    if (listing.size && s.files.contains(listing.container)) {
      applyForetoldFiles(listing, s.files.at(listing.container).substr(0, *listing.size), files);
    }
  }

  FakeSystem cut;
  arrange(cut.platform, s);
  std::vector<std::string> arguments = {"dolmer"};
  arguments.insert(arguments.end(), s.containers.begin(), s.containers.end());
  static_cast<void>(
      dolmer::runProgram(dolmer::testing::ListedArguments(arguments), cut.platform, cut.console));
  if (cut.console.out != foretold) {
    printLines("dolmer printed", cut.console.out);
    printLines("the listings foretold", foretold);
    breach("dolmer's lines differ from the listings'");
  }
  require(cut.platform.files == files, "dolmer's piece files differ from the listings'");
  expectComparisonAfterCut(s, cut.platform, listings);
  return 0;
}
