#include "dolmer-list/list_program.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/failures.h"
#include "core/piece_places.h"
#include "core/pieces_elsewhere.h"
#include "core/system_failure.h"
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
// With --compare: every piece file is the same, some piece file differs or
// is missing, or something could not be read or written, which outweighs
// a difference found elsewhere.
constexpr int kAllSame = 0;
constexpr int kSomeDiffer = 1;
constexpr int kTrouble = 2;
// More threads looking at files at once gain little: they meet in the
// kernel's locks of the same folders.
constexpr std::size_t kMostLookers = 4;

// The comparison of a listed container's piece files. A container that
// fails while it is compared fails as dolmer would have failed reading it:
// its listing becomes an error, with nothing listed, and no comparison.
std::vector<PieceComparison> compareListing(Platform& platform, KeptOpenListing& kept) {
  if (!kept.container) return {};
  try {
    return comparePieces(platform, kept.listing, *kept.container);
  } catch (const FileException& failure) {
    kept.listing = unreadListing(std::move(kept.listing), failure.message());
    return {};
  }
}

// Refused before anything is opened: no name of its pieces goes to the
// network. An empty name has no pieces, and a name the system cannot make
// sense of none on another machine: dolmer's stat fails first, and the
// listing says so.
void refusePiecesElsewhere(Platform& platform, const std::string& container,
                           const PiecePlace& place) {
  if (container.empty()) return;
  const std::string baseName = placedBaseName(platform, container, place);
  bool elsewhere = false;
  try {
    elsewhere = piecesAreOnAnotherMachine(platform, baseName);
  } catch (const SystemFailure&) {
    return;
  }
  if (elsewhere) throw FileException(container, piecesOnAnotherMachineText(baseName));
}

// With no comparisons asked for, the listing alone tells.
bool agrees(const ContainerListing& listing,
            const std::optional<std::vector<PieceComparison>>& comparisons) {
  // What dolmer does with a piece name that leads to no regular file is
  // not told, so it cannot be said to agree.
  if (listing.status == ListingStatus::kError || listing.status == ListingStatus::kUnknown) {
    return false;
  }
  return !comparisons ||
         std::all_of(comparisons->begin(), comparisons->end(),
                     [](const PieceComparison& c) { return isAgreement(c.result); });
}

// With --compare, what a container's comparison says. A container that
// could not be read is trouble, and so is a piece file that cannot be read
// or is no regular file: there are no bytes to tell it by.
int comparedStatus(const ContainerListing& listing,
                   const std::vector<PieceComparison>& comparisons) {
  if (listing.status == ListingStatus::kError && listing.pieces.empty()) return kTrouble;
  int status = kAllSame;
  for (const PieceComparison& comparison : comparisons) {
    if (comparison.result == CompareResult::kUnreadable ||
        comparison.result == CompareResult::kNotRegularFile) {
      return kTrouble;
    }
    if (!isAgreement(comparison.result)) status = kSomeDiffer;
  }
  return status;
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
          refusePiecesElsewhere(platform, container, commandLine.place);
          if (!commandLine.compare) {
            look.listing = listContainer(platform, container, commandLine.place);
            return;
          }
          KeptOpenListing kept = listKeepingOpen(platform, container, commandLine.place);
          look.comparisons = compareListing(platform, kept);
          look.listing = std::move(kept.listing);
        },
        kMemoryExhaustedText);
  } catch (...) {
    look.escaped = std::current_exception();
  }
  return look;
}

// The look's exit status: without --compare whether it agrees with what
// dolmer would do, with it what its comparison says.
int statusOf(const Look& look) {
  if (look.comparisons) return comparedStatus(look.listing, *look.comparisons);
  return agrees(look.listing, look.comparisons) ? kAllAgree : kSomeDisagree;
}

// Prints the look, unless quiet; text is the room the table is formed in,
// kept from one container to the next.
void show(Console& console, const ListCommandLine& commandLine, const Look& look,
          std::string& text) {
  if (commandLine.quiet) return;
  if (commandLine.json) {
    formJsonLine(text, look.listing, look.comparisons);
  } else {
    formHumanText(text, look.listing, look.comparisons);
  }
  printLine(console, text);
}

// A failed turn, memory refused outside one and output that did not reach
// its file: without --compare a container that does not agree, with it
// trouble, as anything else that stops a comparison.
int failedStatusOf(const ListCommandLine& commandLine) {
  return commandLine.compare ? kTrouble : kSomeDisagree;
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
  const int failedStatus = failedStatusOf(commandLine);
  int status = kAllAgree;
  std::string text;
  for (std::size_t item = 0; item < containers.size(); ++item) {
    const Look look = looks.next();
    if (look.escaped) std::rethrow_exception(look.escaped);
    std::optional<std::string> failure = look.failure;
    if (!failure) {
      failure =
          failureOfTurn([&] { show(console, commandLine, look, text); }, kMemoryExhaustedText);
    }
    if (failure) printErrorLine(console, kPrefix, *failure);
    status = std::max(status, failure ? failedStatus : statusOf(look));
    if (!console.passLinesOn()) {
      // With --compare, a line that cannot be written is trouble at once.
      return commandLine.compare ? kTrouble : status;
    }
  }
  return status;
}

constexpr GnuProgram<ListCommandLine> kListProgram{
    kTexts,  parseListCommandLine, listUsageLine, listHelpLines, listVersionLine,
    listAll, failedStatusOf};

}  // namespace

int runListProgram(const ArgumentSource& arguments, Platform& platform, Console& console) {
  return runGnuProgram(kListProgram, arguments, platform, console);
}

}  // namespace dolmer
