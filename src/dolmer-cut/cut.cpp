#include "dolmer-cut/cut.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <set>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/block_stream.h"
#include "core/container_reading.h"
#include "core/failures.h"
#include "core/piece_names.h"
#include "core/piece_places.h"
#include "core/program_frame.h"
#include "core/quoting.h"
#include "core/system_failure.h"
#include "dolmer-cut/piece_checks.h"

namespace dolmer {
namespace {

using Fate = PieceOutcome::Fate;
using Status = CutOutcome::Status;

// A piece is copied at most this much at a time, so that the progress line
// moves while a large piece is written.
constexpr std::uint64_t kProgressStep = std::uint64_t{16} << 20;

// A container up to this size that is cut into files is read whole at
// once, and its pieces are written from memory: for small pieces one write costs less than the
// kernel's copy, and one read less than a seek and a read for each piece.
constexpr std::uint32_t kReadWholeUpTo = std::uint32_t{64} << 10;

// The text the system gives for a file this user may not write, where the
// platform cannot tell it.
constexpr std::string_view kNotWritableText = "Permission denied";

// The text of a failure about a piece file. The platform's rule that no
// other file is replaced unseen is worded by dolmer-pack, whose containers
// it first guarded; here it guards pieces being cut.
std::string pieceFailureText(const SystemFailure& failure) {
  if (failure.sameAs(ownFailure(OwnReason::kReplacedMeanwhile))) {
    return "it was replaced while being cut";
  }
  if (failure.sameAs(ownFailure(OwnReason::kCreatedMeanwhile))) {
    return "it was created while being cut";
  }
  return failure.text();
}

// "NAME: text" for a failure about the file called name, or about the
// failure's own subject where it has one.
std::string aboutName(const std::string& name, const SystemFailure& failure) {
  return quotedName(failure.subject().empty() ? name : failure.subject()) + ": " +
         pieceFailureText(failure);
}

// A piece file that turned out to hold the piece's bytes already, or not.
struct Differs {};

// One container's cut, step by step; each step returns false once the
// outcome says why the cut ends there.
class ContainerCut final {
 public:
  ContainerCut(Platform& platform, Console& console, const CutCommandLine& commandLine,
               WrittenFiles& written, std::unordered_map<std::string, std::string>& wouldMake,
               CutProgress& progress, CutOutcome& outcome)
      : platform_(platform),
        console_(console),
        commandLine_(commandLine),
        written_(written),
        wouldMake_(wouldMake),
        progress_(progress),
        outcome_(outcome) {}

  void run() {
    const std::string& container = outcome_.container;
    if (container.empty()) {
      const SystemFailure empty = ownFailure(OwnReason::kEmptyName);
      outcome_.dolmerLine = dolmerLineUnopened(empty);
      end(Status::kRefused, empty.text());
      return;
    }
    std::string baseName;
    if (!commandLine_.toStandardOutput) {
      baseName = placedBaseName(platform_, container, commandLine_.place);
      refuseStrayPieces(baseName);
    }
    // The container is looked at even when its pieces are refused, so that
    // the outcome tells what dolmer would make of it.
    if (!open() || !walkTable(baseName) || outcome_.status != Status::kCut) return;
    if (commandLine_.toStandardOutput) {
      sendToOutput();
      return;
    }
    if (!checkPieceNames()) return;
    if (commandLine_.dryRun) {
      rememberWhatWouldBeWritten();
      return;
    }
    if (commandLine_.keepSame && !keepSamePieces()) return;
    writePieces();
  }

 private:
  // Ends the cut with status and reason, unless an earlier step already
  // said why it ends; always false.
  bool end(Status status, std::string reason) {
    if (outcome_.status == Status::kCut) {
      outcome_.status = status;
      outcome_.reason = std::move(reason);
    }
    return false;
  }

  void refuseStrayPieces(const std::string& baseName) {
    if (commandLine_.place.kind == PiecePlace::Kind::kAsDolmer) {
      if (std::optional<std::string> why = whyPiecesStray(platform_, outcome_.container)) {
        end(Status::kRefused, std::move(*why));
        return;
      }
    }
    if (hasEmptyLeaf(platform_, baseName)) {
      end(Status::kRefused,
          "its pieces would be " + pieceRange(baseName) + ", with no name of their own");
    }
  }

  [[nodiscard]] static std::string pieceRange(const std::string& baseName) {
    return quotedName(pieceFileName(baseName, 1)) + " … " +
           quotedName(pieceFileName(baseName, kPieceCount));
  }

  // dolmer's line for a container that does not open as a regular file:
  // dolmer sizes it by its entry first, then opens whatever it is and
  // reads.
  std::string dolmerLineUnopened(const SystemFailure& failure) {
    const std::string& container = outcome_.container;
    try {
      if (platform_.querySize(container) <= kOffsetTableSize) return "length too short!";
      if (failure.kind() == FailureKind::kNotRegular) {
        // A folder: its first read fails as the system says. Opened so that
        // a FIFO or a device is never read.
        const std::unique_ptr<ReadableFile> any =
            platform_.openForReading(container, {.keepAccessTime = true});
        std::array<std::byte, 1> first{};
        static_cast<void>(any->read(first));
      }
    } catch (const SystemFailure& found) {
      return "catch " + fileFailure(container, found).message();
    }
    return "catch " + fileFailure(container, failure).message();
  }

  bool open() {
    const std::string& container = outcome_.container;
    std::uint64_t size = 0;
    try {
      file_ = platform_.openForReading(container, {.regularOnly = true});
      size = file_->size();
    } catch (const SystemFailure& failure) {
      outcome_.dolmerLine = file_ ? "catch " + fileFailure(container, failure).message()
                                  : dolmerLineUnopened(failure);
      file_.reset();
      return end(Status::kFailed, failure.text());
    }
    outcome_.size = size;
    if (size <= kOffsetTableSize) {
      outcome_.dolmerLine = "length too short!";
      return end(Status::kRefused, "too short for the offset table (" + std::to_string(size) +
                                       (size == 1 ? " byte" : " bytes") + "; more than " +
                                       std::to_string(kOffsetTableSize) + " needed)");
    }
    try {
      size_ = checkedContainerSize(platform_, size);
    } catch (const SystemFailure& failure) {
      outcome_.dolmerLine = "catch " + fileFailure(container, failure).message();
      return end(Status::kRefused, failure.text());
    }
    return true;
  }

  // Every piece's bounds, and the rule dolmer cuts by for every one of
  // them: the chosen ones must pass it.
  bool walkTable(const std::string& baseName) {
    OffsetTableBytes table{};
    try {
      if (!commandLine_.toStandardOutput && size_ <= kReadWholeUpTo) {
        whole_.resize(size_);
        readExactly(*file_, whole_);
        std::copy_n(whole_.begin(), table.size(), table.begin());
      } else {
        readExactly(*file_, table);
      }
    } catch (const SystemFailure& failure) {
      outcome_.dolmerLine = "catch " + fileFailure(outcome_.container, failure).message();
      return end(Status::kFailed, failure.text());
    }
    std::optional<std::string> fault;
    OffsetTableWalker walker(table, size_);
    while (const std::optional<PieceBounds> bounds = walker.next()) {
      const auto at = static_cast<std::size_t>(bounds->index - 1);
      PieceOutcome& piece = outcome_.pieces.emplace_back();
      piece.bounds = *bounds;
      piece.chosen = commandLine_.chosen.at(at);
      if (!commandLine_.toStandardOutput) piece.file = pieceFileName(baseName, bounds->index);
      try {
        spans_.at(at) = checkedPieceSpan(*bounds, size_);
      } catch (const ArrayBoundsError& failure) {
        // dolmer stops at the first piece that fails, whichever is chosen.
        if (outcome_.dolmerLine.empty()) outcome_.dolmerLine = "catch " + failure.message();
        if (piece.chosen && !fault) fault = whyPieceBreaksTheRule(*bounds, size_);
      }
    }
    if (fault) return end(Status::kRefused, std::move(*fault));
    return true;
  }

  // The index of each chosen piece, in order.
  [[nodiscard]] std::vector<std::size_t> chosenPieces() const {
    std::vector<std::size_t> chosen;
    for (std::size_t at = 0; at < outcome_.pieces.size(); ++at) {
      if (outcome_.pieces[at].chosen) chosen.push_back(at);
    }
    return chosen;
  }

  void sendToOutput() {
    try {
      for (const std::size_t at : chosenPieces()) {
        const PieceSpan span = spans_.at(at);
        file_->seekTo(span.offset);
        const std::uint64_t sent =
            streamBlocks(*file_, span.count, [&](std::span<const std::byte> block) {
              console_.writeOutputBytes(block);
              outcome_.bytesWritten += block.size();
              progress_.advanced(block.size());
            });
        if (sent < span.count) throw ownFailure(OwnReason::kShrank);
        outcome_.pieces[at].fate = Fate::kWritten;
      }
    } catch (const SystemFailure& failure) {
      end(Status::kFailed, failure.text());
    }
  }

  // What the system says of a file this user may not write.
  std::string notWritableText(const std::string& name) {
    const std::vector<CreationOutlook> outlooks = platform_.lookBeforeCreating({name});
    if (!outlooks.empty() && outlooks.front().kind == CreationOutlook::Kind::kRefused &&
        !outlooks.front().reason.empty()) {
      return outlooks.front().reason;
    }
    return std::string(kNotWritableText);
  }

  // The container an earlier cut of this run wrote the file for, if any.
  [[nodiscard]] const std::string* cutEarlierFrom(
      const std::optional<FileIdentity>& identity) const {
    return identity ? written_.containerOf(*identity) : nullptr;
  }

  // In a dry run, the container an earlier cut would have made the file for
  // at the name, which is not there, if any.
  [[nodiscard]] const std::string* wouldBeMadeFor(const std::string& name) const {
    const auto earlier = wouldMake_.find(name);
    return earlier == wouldMake_.end() ? nullptr : &earlier->second;
  }

  // A dry run remembers what the cut would write, so that a later container
  // is refused as it would be: the files there by identity, the names not
  // there as they are spelled.
  void rememberWhatWouldBeWritten() {
    const std::vector<std::size_t> chosen = chosenPieces();
    written_.prepare(outcome_.container, chosen.size());
    for (const std::size_t at : chosen) {
      const NameEntry& entry = entries_.at(at);
      if (entry.identity) {
        written_.add(*entry.identity);
      } else if (entry.kind == NameEntry::Kind::kMissing) {
        wouldMake_.emplace(outcome_.pieces[at].file, outcome_.container);
      }
    }
  }

  // Why the piece file name may not be written, or nothing.
  std::optional<std::string> whyNameIsRefused(const std::string& name, const NameLook& look) {
    const NameEntry entry = look.entry.value_or(NameEntry{});
    const std::optional<FileIdentity> container = file_->identity();
    const auto isContainer = [&](const std::optional<FileIdentity>& identity) {
      return container && identity && *identity == *container;
    };
    if (entry.kind == NameEntry::Kind::kOther) return std::string(kNotRegularFileText);
    if (isContainer(entry.identity) || isContainer(look.identity)) {
      return ownFailure(OwnReason::kContainerItself).text();
    }
    if (commandLine_.existing == CutCommandLine::Existing::kRefuse &&
        entry.kind != NameEntry::Kind::kMissing) {
      return std::string("exists, and -k keeps it");
    }
    if (entry.kind == NameEntry::Kind::kRegular && !entry.writable && !commandLine_.force) {
      return notWritableText(name);
    }
    return std::nullopt;
  }

  bool checkPieceNames() {
    for (const std::size_t at : chosenPieces()) {
      const std::string& name = outcome_.pieces[at].file;
      NameLook look;
      try {
        look = platform_.lookAtName(name, {.entry = true, .identity = true});
      } catch (const SystemFailure& failure) {
        return end(Status::kFailed, aboutName(name, failure));
      }
      entries_.at(at) = look.entry.value_or(NameEntry{});
      if (std::optional<std::string> why = whyNameIsRefused(name, look)) {
        return end(Status::kRefused, quotedName(name) + ": " + *why);
      }
      const std::string* earlier = cutEarlierFrom(entries_.at(at).identity);
      if (earlier == nullptr) earlier = cutEarlierFrom(look.identity);
      if (earlier == nullptr && entries_.at(at).kind == NameEntry::Kind::kMissing) {
        earlier = wouldBeMadeFor(name);
      }
      if (earlier != nullptr) {
        return end(Status::kRefused, "its pieces " + quotedName(outcome_.pieces.front().file) +
                                         " … " + quotedName(outcome_.pieces.back().file) +
                                         " were cut from " + quotedName(*earlier) +
                                         " earlier in this run");
      }
    }
    return true;
  }

  // Whether the file at the piece's name, open, holds exactly the piece's
  // bytes. A failure of the container's reads passes on; one of the piece
  // file's says it differs.
  bool holdsThePiece(ReadableFile& piece, const PieceSpan& span) {
    const auto wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max<std::uint32_t>(span.count, 1), kStreamBlockSize));
    if (compared_.size() < wanted) compared_.resize(wanted);
    file_->seekTo(span.offset);
    try {
      streamBlocks(*file_, span.count, [&](std::span<const std::byte> block) {
        std::size_t filled = 0;
        while (filled < block.size()) {
          std::size_t got = 0;
          try {
            got = piece.read(
                std::span(compared_).subspan(0, std::min(block.size() - filled, compared_.size())));
          } catch (const SystemFailure&) {
            throw Differs{};
          }
          if (got == 0 ||
              !std::equal(compared_.begin(), compared_.begin() + static_cast<std::ptrdiff_t>(got),
                          block.begin() + static_cast<std::ptrdiff_t>(filled))) {
            throw Differs{};
          }
          filled += got;
        }
        progress_.advanced(block.size());
      });
    } catch (const Differs&) {
      return false;
    }
    return true;
  }

  // --keep-same: a regular file with one name that holds the piece already
  // is left as it is. False where the container cannot be read.
  bool keepSamePieces() {
    for (const std::size_t at : chosenPieces()) {
      const NameEntry& entry = entries_.at(at);
      if (entry.kind != NameEntry::Kind::kRegular || entry.linkCount != 1 || !entry.identity) {
        continue;
      }
      const PieceSpan span = spans_.at(at);
      std::unique_ptr<ReadableFile> piece;
      try {
        piece = platform_.openForReading(outcome_.pieces[at].file,
                                         {.regularOnly = true, .followLinks = false});
        if (piece->identity() != entry.identity || piece->size() != span.count) continue;
      } catch (const SystemFailure&) {
        // Whatever cannot be read is replaced.
        continue;
      }
      try {
        if (holdsThePiece(*piece, span)) outcome_.pieces[at].fate = Fate::kKeptSame;
      } catch (const SystemFailure& failure) {
        return end(Status::kFailed, failure.text());
      }
    }
    return true;
  }

  // Copies the piece from the container to its new file; false where the
  // container ended first.
  bool copyPiece(TemporaryFile& into, const PieceSpan& span) {
    if (!whole_.empty()) {
      into.append(std::span(whole_).subspan(span.offset, span.count));
      progress_.advanced(span.count);
      return true;
    }
    try {
      file_->seekTo(span.offset);
    } catch (const SystemFailure& failure) {
      throw failure.onSide(FailureSide::kSource);
    }
    std::uint64_t done = 0;
    while (done < span.count) {
      const std::uint64_t step = std::min<std::uint64_t>(span.count - done, kProgressStep);
      const std::uint64_t copied = into.copyFrom(*file_, step);
      done += copied;
      progress_.advanced(copied);
      if (copied < step) return false;
    }
    return true;
  }

  // A new file, written in full, for each chosen piece not kept: none is
  // put in place before all are written.
  void writePieces() {
    if (!createReplacements()) return;
    for (auto& [at, piece] : replacements_) {
      const std::string& name = outcome_.pieces[at].file;
      try {
        if (!copyPiece(*piece, spans_.at(at))) {
          failWriting(ownFailure(OwnReason::kShrank).text());
          return;
        }
        if (commandLine_.sync) piece->sync();
      } catch (const SystemFailure& failure) {
        // The seek and the reads are the container's; the rest the piece's.
        failWriting(failure.side() == FailureSide::kSource ? failure.text()
                                                           : aboutName(name, failure));
        return;
      }
    }
    commitPieces();
  }

  // The new files, all made before the first is written; false where one
  // cannot be made.
  bool createReplacements() {
    const std::optional<std::uint32_t> bits = file_->permissionBits();
    const ReplacementOptions options{.sharedBitsLimit = bits ? *bits & 077U : 077U};
    std::vector<std::size_t> places;
    std::vector<std::string> names;
    for (const std::size_t at : chosenPieces()) {
      if (outcome_.pieces[at].fate == Fate::kKeptSame) continue;
      places.push_back(at);
      names.push_back(outcome_.pieces[at].file);
    }
    // Room for every new file before the first is made, so that none is
    // made without a place to be kept.
    std::vector<std::unique_ptr<TemporaryFile>> made;
    made.reserve(names.size());
    replacements_.reserve(names.size());
    const auto keepMade = [&] {
      for (std::size_t k = 0; k < made.size(); ++k) {
        replacements_.emplace_back(places[k], std::move(made[k]));
      }
    };
    try {
      platform_.createReplacements(names, options, made);
    } catch (const SystemFailure& failure) {
      keepMade();
      failWriting(aboutName(names.at(made.size()), failure));
      return false;
    }
    keepMade();
    return true;
  }

  // Removes every new file not put in place; the lines of those that stay.
  std::string discardReplacements() {
    std::string left;
    for (auto& [at, piece] : replacements_) {
      try {
        piece->discard();
      } catch (const SystemFailure& failure) {
        left += "; the new file " + aboutName(outcome_.pieces[at].file, failure) + ", and it stays";
      }
      piece.reset();
    }
    replacements_.clear();
    return left;
  }

  void failWriting(const std::string& reason) {
    const std::string left = discardReplacements();
    end(Status::kFailed, reason + left);
  }

  void commitPieces() {
    prepareToRemember();
    const std::vector<std::string> folders = foldersToSync();
    std::size_t done = 0;
    for (; done < replacements_.size(); ++done) {
      auto& [at, piece] = replacements_[done];
      try {
        piece->commit();
      } catch (const SystemFailure& failure) {
        failCommit(done, aboutName(outcome_.pieces[at].file, failure));
        return;
      } catch (const std::bad_alloc&) {
        // A rename refused for memory is a rename that failed: the pieces
        // before it are in place and must be said to be.
        failCommit(done,
                   quotedName(outcome_.pieces[at].file) + ": " + std::string(kMemoryExhaustedText));
        return;
      }
      outcome_.pieces[at].fate = Fate::kWritten;
      outcome_.bytesWritten += spans_.at(at).count;
    }
    remember(done);
    replacements_.clear();
    syncFolders(folders);
  }

  // The renames stopped at replacements_[done]: those before it are in
  // place, the rest removed.
  void failCommit(std::size_t done, const std::string& failure) {
    remember(done);
    std::vector<int> replaced;
    std::vector<int> notReplaced;
    for (std::size_t k = 0; k < replacements_.size(); ++k) {
      (k < done ? replaced : notReplaced).push_back(static_cast<int>(replacements_[k].first));
    }
    replacements_.erase(replacements_.begin(),
                        replacements_.begin() + static_cast<std::ptrdiff_t>(done));
    const std::string left = discardReplacements();
    if (done == 0) {
      end(Status::kFailed, failure + left);
      return;
    }
    end(Status::kPartlyReplaced, failure + "; replaced: " + pieceList(replaced) +
                                     "; not replaced: " + pieceList(notReplaced) + left);
  }

  // The names of the pieces at those places, runs of three or more as
  // "first … last".
  [[nodiscard]] std::string pieceList(const std::vector<int>& places) const {
    std::string list;
    for (std::size_t k = 0; k < places.size();) {
      std::size_t last = k;
      while (last + 1 < places.size() && places[last + 1] == places[last] + 1) ++last;
      if (!list.empty()) list += ", ";
      const auto nameAt = [&](std::size_t i) {
        return quotedName(outcome_.pieces.at(static_cast<std::size_t>(places[i])).file);
      };
      list += nameAt(k);
      if (last == k + 1) list += ", " + nameAt(last);
      if (last > k + 1) list += " … " + nameAt(last);
      k = last + 1;
    }
    return list;
  }

  // What remembering the files of this cut takes, made before the first
  // rename, so that memory refused after it cannot leave a file written
  // and not remembered: one entry for each new file, then one for each
  // file kept.
  void prepareToRemember() {
    remembered_.clear();
    for (const auto& replacement : replacements_) {
      remembered_.push_back(replacement.second->identity());
    }
    for (std::size_t at = 0; at < outcome_.pieces.size(); ++at) {
      if (outcome_.pieces[at].fate == Fate::kKeptSame && entries_.at(at).identity) {
        remembered_.push_back(entries_.at(at).identity);
      }
    }
    written_.prepare(outcome_.container, remembered_.size());
  }

  // The files this cut put in place, the first done of the new files, or
  // kept, for the later cuts of the run.
  void remember(std::size_t done) {
    for (std::size_t k = 0; k < remembered_.size(); ++k) {
      std::optional<FileIdentity>& identity = remembered_[k];
      if (k < replacements_.size()) {
        if (k >= done) continue;
        if (!identity) identity = identityAfterCommit(outcome_.pieces[replacements_[k].first].file);
      }
      if (identity) written_.add(*identity);
    }
  }

  // Where the platform cannot tell which file it wrote, the look after the
  // rename tells; a look that fails leaves the file unremembered.
  std::optional<FileIdentity> identityAfterCommit(const std::string& name) noexcept {
    try {
      return platform_.lookAtName(name, {.identity = true}).identity;
    } catch (const SystemFailure&) {
    } catch (const std::bad_alloc&) {
    }
    return std::nullopt;
  }

  // With --sync, a piece name of each folder the new files go to.
  [[nodiscard]] std::vector<std::string> foldersToSync() const {
    std::vector<std::string> names;
    if (!commandLine_.sync) return names;
    std::set<std::string> folders;
    for (const auto& replacement : replacements_) {
      const std::string& name = outcome_.pieces[replacement.first].file;
      if (folders.insert(name.substr(0, platform_.leafStart(name))).second) names.push_back(name);
    }
    return names;
  }

  // --sync: the folders' entries, once a folder, after the last rename.
  void syncFolders(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      try {
        platform_.syncFolderOf(name);
      } catch (const SystemFailure& failure) {
        const std::string folder = name.substr(0, platform_.leafStart(name));
        end(Status::kFailed, aboutName(folder.empty() ? "." : folder, failure) +
                                 " (every piece is in place, but the folder was not flushed)");
        return;
      }
    }
  }

  Platform& platform_;
  Console& console_;
  const CutCommandLine& commandLine_;
  WrittenFiles& written_;
  std::unordered_map<std::string, std::string>& wouldMake_;
  CutProgress& progress_;
  CutOutcome& outcome_;
  std::unique_ptr<ReadableFile> file_;
  std::uint32_t size_ = 0;
  std::array<PieceSpan, kPieceCount> spans_{};
  std::array<NameEntry, kPieceCount> entries_{};
  // The container's bytes, where it is small enough to be read whole.
  std::vector<std::byte> whole_;
  // The piece's bytes as the file at its name holds them, one block at a
  // time, for --keep-same.
  std::vector<std::byte> compared_;
  // The files to remember, as prepareToRemember makes them.
  std::vector<std::optional<FileIdentity>> remembered_;
  // The new files, by the piece's place, until they are put in place.
  std::vector<std::pair<std::size_t, std::unique_ptr<TemporaryFile>>> replacements_;
};

}  // namespace

// Open addressing with linear probing, at most half the slots used, so that
// a probe ends soon at a free slot.
std::size_t WrittenFiles::slotIn(const std::vector<Slot>& slots,
                                 const FileIdentity& identity) noexcept {
  // A 64-bit mix of the three numbers: identities differ mostly in their
  // low bits.
  std::uint64_t hash = identity.volume;
  for (const std::uint64_t part : identity.file) {
    hash ^= part + 0x9e3779b97f4a7c15ULL + (hash << 6U) + (hash >> 2U);
  }
  hash ^= hash >> 33U;
  hash *= 0xff51afd7ed558ccdULL;
  hash ^= hash >> 33U;
  const std::size_t mask = slots.size() - 1;
  std::size_t at = static_cast<std::size_t>(hash) & mask;
  while (slots[at].container != 0 && !(slots[at].identity == identity)) at = (at + 1) & mask;
  return at;
}

const std::string* WrittenFiles::containerOf(const FileIdentity& identity) const {
  if (slots_.empty()) return nullptr;
  const Slot& slot = slots_[slotIn(slots_, identity)];
  return slot.container == 0 ? nullptr : &containers_[slot.container - 1];
}

void WrittenFiles::prepare(const std::string& container, std::size_t files) {
  // Everything that can fail comes first.
  std::vector<Slot> grown;
  const std::size_t wanted = 2 * (used_ + files);
  if (wanted > slots_.size()) {
    std::size_t size = 64;
    while (size < wanted) size *= 2;
    grown.resize(size);
  }
  const bool another = containers_.empty() || containers_.back() != container;
  std::string kept;
  if (another) {
    if (containers_.size() == containers_.capacity()) {
      containers_.reserve(std::max<std::size_t>(16, 2 * containers_.capacity()));
    }
    kept = container;
  }
  if (!grown.empty()) {
    for (const Slot& slot : slots_) {
      if (slot.container != 0) grown[slotIn(grown, slot.identity)] = slot;
    }
    slots_ = std::move(grown);
  }
  if (another) containers_.push_back(std::move(kept));
}

void WrittenFiles::add(const FileIdentity& identity) noexcept {
  Slot& slot = slots_[slotIn(slots_, identity)];
  if (slot.container != 0) return;
  slot = {identity, containers_.size()};
  ++used_;
}

CutRun::CutRun(Platform& platform, Console& console, const CutCommandLine& commandLine)
    : platform_(platform), console_(console), commandLine_(commandLine) {}

CutOutcome CutRun::cut(const std::string& container, CutProgress& progress) {
  CutOutcome outcome;
  outcome.container = container;
  ContainerCut(platform_, console_, commandLine_, written_, wouldMake_, progress, outcome).run();
  return outcome;
}

}  // namespace dolmer
