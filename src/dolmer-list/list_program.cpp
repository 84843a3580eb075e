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
#include "core/piece_names.h"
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
void refusePiecesElsewhere(Platform& platform, const std::string& container) {
  if (container.empty()) return;
  const std::string baseName = baseNameOf(container);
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
          refusePiecesElsewhere(platform, container);
          if (!commandLine.compare) {
            look.listing = listContainer(platform, container);
            return;
          }
          KeptOpenListing kept = listKeepingOpen(platform, container);
          look.comparisons = compareListing(platform, kept);
          look.listing = std::move(kept.listing);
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
  if (commandLine.json) {
    formJsonLine(text, look.listing, look.comparisons);
  } else {
    formHumanText(text, look.listing, look.comparisons);
  }
  printLine(console, text);
  return agrees(look.listing, look.comparisons);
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

constexpr GnuProgram<ListCommandLine> kListProgram{
    kTexts, parseListCommandLine, listUsageLine, listHelpLines, listVersionLine, listAll};

}  // namespace

int runListProgram(const ArgumentSource& arguments, Platform& platform, Console& console) {
  return runGnuProgram(kListProgram, arguments, platform, console);
}

}  // namespace dolmer
