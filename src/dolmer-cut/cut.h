// dolmer-cut's cut of one container: the table checked whole before
// anything is written, every chosen piece written into a new file that
// never goes through what sits at its name, and the new files put in place
// only once all are written, so that a container is cut whole or not at
// all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/offset_table.h"
#include "core/platform.h"
#include "dolmer-cut/cut_options.h"

namespace dolmer {

// What became of one piece of a container.
struct PieceOutcome {
  enum class Fate {
    kWritten,     // a new file put in place, or the bytes sent to standard output
    kKeptSame,    // --keep-same: the file there held the bytes already
    kNotWritten,  // not chosen, refused, failed, or a dry run
  };
  PieceBounds bounds{};
  // The piece file's name; empty with -O.
  std::string file;
  bool chosen = true;
  Fate fate = Fate::kNotWritten;
};

// What became of one container.
struct CutOutcome {
  enum class Status {
    kCut,             // every chosen piece written (or, in a dry run, would be)
    kRefused,         // nothing written: the container or a piece name is refused
    kFailed,          // nothing written: a read, a write or a create failed
    kPartlyReplaced,  // the renames stopped part way: see pieces' fates
  };
  std::string container;
  Status status = Status::kCut;
  // The container's size, once known.
  std::optional<std::uint64_t> size;
  // Why it was not cut, in words, for "dolmer-cut: CONTAINER: REASON"; empty
  // when cut. A reason about a piece file starts with its name.
  std::string reason;
  // What dolmer itself would print for the container instead of its
  // twelve report lines: "length too short!" or "catch MESSAGE"; empty
  // when dolmer would cut it in full.
  std::string dolmerLine;
  // The pieces the table gives, in order, as far as it was walked: all
  // twelve for a container that dolmer would cut in full.
  std::vector<PieceOutcome> pieces;
  // The bytes of the pieces written.
  std::uint64_t bytesWritten = 0;
};

// Told how far a run has come, for a progress line.
class CutProgress {
 public:
  // bytes more of the containers have been written or compared.
  virtual void advanced(std::uint64_t bytes) = 0;

 protected:
  CutProgress() = default;
  CutProgress(const CutProgress&) = default;
  CutProgress& operator=(const CutProgress&) = default;
  ~CutProgress() = default;
};

// The piece files a run has written, by identity, each with the container
// it was cut from; a container's name is kept once, whatever the number of
// its files. Looking a file up takes the same time however many were
// written, and the files of a container can be made room for before the
// first is put in place, so that adding them cannot fail.
class WrittenFiles final {
 public:
  // The container the file was cut from, or nullptr.
  [[nodiscard]] const std::string* containerOf(const FileIdentity& identity) const;
  // Makes the container the one that add() records files for, with room
  // for files more of it. Throws std::bad_alloc, with nothing changed.
  void prepare(const std::string& container, std::size_t files);
  // Records the file for the prepared container; a file recorded already
  // keeps its first container.
  void add(const FileIdentity& identity) noexcept;

 private:
  struct Slot {
    FileIdentity identity;
    // The container's place in containers_, plus one; 0 for a free slot.
    std::size_t container = 0;
  };
  [[nodiscard]] static std::size_t slotIn(const std::vector<Slot>& slots,
                                          const FileIdentity& identity) noexcept;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  std::vector<std::string> containers_;
};

// The cuts of one run: it remembers the piece files written, by identity,
// so that a later container whose pieces would be the same files is
// refused.
class CutRun final {
 public:
  CutRun(Platform& platform, Console& console, const CutCommandLine& commandLine);

  // Cuts one container as the command line says. Failures are outcomes;
  // only memory refused escapes (std::bad_alloc), with nothing written.
  CutOutcome cut(const std::string& container, CutProgress& progress);

 private:
  Platform& platform_;
  Console& console_;
  const CutCommandLine& commandLine_;
  // The piece files written so far, and the container each was cut from.
  WrittenFiles written_;
  // In a dry run, the piece names that were not there and that a cut would
  // have made, and the container each would have been cut from.
  std::unordered_map<std::string, std::string> wouldMake_;
};

}  // namespace dolmer
