#include "dolmer-list/list_program.h"

#include <algorithm>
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

namespace dolmer {
namespace {

constexpr std::string_view kPrefix = "dolmer-list: ";
constexpr GnuProgramTexts kTexts{
    kPrefix, "dolmer-list: write error: ", "Try 'dolmer-list --help' for more information."};
constexpr int kAllAgree = 0;
constexpr int kSomeDisagree = 1;

bool isComparable(const ContainerListing& listing) {
  return listing.status == ListingStatus::kOk || listing.status == ListingStatus::kRefused;
}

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
  return listing.status != ListingStatus::kError &&
         std::all_of(comparisons.begin(), comparisons.end(),
                     [](const PieceComparison& c) { return isAgreement(c.result); });
}

// text is the room the table is formed in, kept from one container to the
// next.
bool listOne(Platform& platform, Console& console, const ListCommandLine& commandLine,
             const std::string& container, std::string& text) {
  ContainerListing listing = listContainer(platform, container, commandLine.compare);
  std::optional<std::vector<PieceComparison>> comparisons;
  if (commandLine.compare) comparisons = compareListing(platform, listing);
  const std::vector<PieceComparison>* shown = comparisons ? &*comparisons : nullptr;
  if (commandLine.json) {
    printLine(console, jsonLine(listing, shown));
  } else {
    formHumanText(text, listing, shown);
    printLine(console, text);
  }
  return agrees(listing, comparisons ? *comparisons : std::vector<PieceComparison>{});
}

int listAll(const ListCommandLine& commandLine, Platform& platform, Console& console) {
  int status = kAllAgree;
  std::string text;
  for (const std::string& container : commandLine.containers) {
    bool agreed = false;
    const auto turn = [&] { agreed = listOne(platform, console, commandLine, container, text); };
    if (auto message = failureOfTurn(turn, kMemoryExhaustedText)) {
      printErrorLine(console, kPrefix, *message);
    }
    if (!agreed) status = kSomeDisagree;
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
