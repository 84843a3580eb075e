#include "dolmer-list/list_program.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/failures.h"
#include "dolmer-list/comparison.h"
#include "dolmer-list/list_options.h"
#include "dolmer-list/list_output.h"
#include "dolmer-list/listing.h"
#include "dolmer-list/work_ahead.h"

namespace dolmer {
namespace {

constexpr std::string_view kPrefix = "dolmer-list: ";
constexpr GnuProgramTexts kTexts{
    kPrefix, "dolmer-list: write error: ", "Try 'dolmer-list --help' for more information."};
constexpr int kAllAgree = 0;
constexpr int kSomeDisagree = 1;
// More threads looking at files at once gain little: they meet in the
// kernel's locks of the same folders.
constexpr std::size_t kMostLookers = 4;

// A container whose table was read; with status error, one where dolmer
// stops at a piece file it cannot open.
bool isComparable(const ContainerListing& listing) { return !listing.pieces.empty(); }

// A container that fails while it is compared fails as dolmer would have
// failed reading it: it is an error, with nothing listed.
std::optional<std::vector<PieceComparison>> compareListing(Platform& platform,
                                                           ContainerListing& listing) {
  if (!isComparable(listing)) return std::vector<PieceComparison>{};
  try {
    return comparePieces(platform, listing);
  } catch (const FileException& failure) {
    listing.status = ListingStatus::kError;
    listing.catchText = failure.message();
    listing.pieces.clear();
    listing.canonical = false;
    listing.roundTrip = RoundTrip::kNone;
    listing.openFile.reset();
    return std::vector<PieceComparison>{};
  }
}

bool agrees(const ContainerListing& listing, const std::vector<PieceComparison>& comparisons) {
  // What dolmer does with a piece name that leads to no regular file is
  // not told, so it cannot be said to agree.
  return listing.status != ListingStatus::kError && listing.status != ListingStatus::kUnknown &&
         std::all_of(comparisons.begin(), comparisons.end(),
                     [](const PieceComparison& c) { return isAgreement(c.result); });
}

// One container's look: its listing and, with --compare, the comparison of
// its piece files, or the failure that ended its turn. Made apart from the
// output and with every failure caught, so that it can be made ahead.
struct Look {
  ContainerListing listing;
  std::optional<std::vector<PieceComparison>> comparisons;
  std::optional<std::string> failure;
  // A failure beyond the turn's boundary, raised again where the look is
  // shown.
  std::exception_ptr escaped;
};

Look lookAt(Platform& platform, const ListCommandLine& commandLine, const std::string& container) {
  Look look;
  try {
    look.failure = failureOfTurn(
        [&] {
          // Refused before anything is opened: no name of it goes to the
          // network.
          const NameLook name = platform.lookAtName(container, {.whyPiecesAreElsewhere = true});
          if (name.whyPiecesAreElsewhere) {
            throw FileException(container, *name.whyPiecesAreElsewhere);
          }
          look.listing = listContainer(platform, container, commandLine.compare);
          if (commandLine.compare) look.comparisons = compareListing(platform, look.listing);
          look.listing.openFile.reset();
        },
        kMemoryExhaustedText);
  } catch (...) {
    look.escaped = std::current_exception();
  }
  return look;
}

// Prints the look; text is the room the table is formed in, kept from one
// container to the next. True when it agrees with what dolmer would do.
bool show(Console& console, const ListCommandLine& commandLine, const Look& look,
          std::string& text) {
  const std::vector<PieceComparison>* shown = look.comparisons ? &*look.comparisons : nullptr;
  if (commandLine.json) {
    formJsonLine(text, look.listing, shown);
  } else {
    formHumanText(text, look.listing, shown);
  }
  printLine(console, text);
  return agrees(look.listing,
                look.comparisons ? *look.comparisons : std::vector<PieceComparison>{});
}

// The containers are looked at ahead of the output, and shown in order.
// Once standard output has refused a line, nothing more can get through:
// no new container is looked at, and the frame reports the write error.
int listAll(const ListCommandLine& commandLine, Platform& platform, Console& console) {
  const std::vector<std::string>& containers = commandLine.containers;
  // On one processor a thread beside the output only costs the switches.
  // A comparison holds two blocks of memory while it runs, so one runs at
  // a time, which keeps dolmer-list's memory as small with --compare.
  const unsigned processors = platform.threadsAtOnce();
  const std::size_t most = commandLine.compare ? 1 : kMostLookers;
  const std::size_t workers = processors > 1 ? std::min<std::size_t>(processors, most) : 0;
  WorkAhead<Look> looks(containers.size(), workers, [&](std::size_t item) {
    return lookAt(platform, commandLine, containers[item]);
  });
  int status = kAllAgree;
  std::string text;
  for (std::size_t item = 0; item < containers.size(); ++item) {
    const Look look = looks.next();
    if (look.escaped) std::rethrow_exception(look.escaped);
    bool agreed = false;
    std::optional<std::string> failure = look.failure;
    if (!failure) {
      failure = failureOfTurn([&] { agreed = show(console, commandLine, look, text); },
                              kMemoryExhaustedText);
    }
    if (failure) printErrorLine(console, kPrefix, *failure);
    if (!agreed) status = kSomeDisagree;
    if (!console.passLinesOn()) break;
  }
  return status;
}

constexpr GnuProgram<ListCommandLine> kProgram{kTexts,        parseListCommandLine, listUsageLine,
                                               listHelpLines, listVersionLine,      listAll};

}  // namespace

int runListProgram(const ArgumentSource& arguments, Platform& platform, Console& console) {
  return runGnuProgram(kProgram, arguments, platform, console);
}

}  // namespace dolmer
