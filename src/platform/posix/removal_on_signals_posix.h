// Removal of the new files' names when a signal that would end the program
// arrives: dolmer-pack's named temporary file, dolmer-cut's new piece files
// and the temporary files beside its existing ones. A signal handler may not
// allocate, so each name is copied into a slot of a fixed table, beside the
// number of its folder's descriptor and the identity of its file; a handler
// removes a name only while it still is that file's. A slot is claimed
// before its file is made, so that a full table refuses the file rather
// than leave its name unrecorded. POSIX only.
#pragma once

#include <csignal>

#include <cstddef>
#include <string_view>

#include "core/platform.h"

namespace dolmer {

// How many names may be recorded at once: one per file being written, and
// dolmer-cut writes the twelve pieces of one container at a time.
inline constexpr std::size_t kRemovalSlots = 32;

// Installs the handlers once, with the first new file, so that dolmer,
// which makes none, keeps the dispositions it started with. Every signal
// whose default action ends the process is caught, but SIGPIPE and SIGXFSZ,
// which the platform ignores so that their writes fail instead, and
// SIGKILL, which cannot be caught; the real-time signals come on top. A
// signal that is not at its default, ignored under nohup or in a background
// job, or caught by a sanitizer's runtime, is left as it is. A handler
// removes every recorded name and ends the program as the signal's default
// action would.
void removeTemporaryOnSignals();

// Holds the removing signals back for as long as it lives. A hold made
// inside another one changes nothing: the signals come once the outermost
// one ends.
class RemovingSignalsHeld final {
 public:
  RemovingSignalsHeld();
  RemovingSignalsHeld(const RemovingSignalsHeld&) = delete;
  RemovingSignalsHeld& operator=(const RemovingSignalsHeld&) = delete;
  ~RemovingSignalsHeld();

 private:
  sigset_t previous_{};
};

// One slot of the table, claimed for one file from before its creation to
// its commit or removal, and free again when it goes.
class RemovalSlot final {
 public:
  // Claims a free slot; raises SystemFailure of EMFILE when all
  // kRemovalSlots are taken.
  RemovalSlot();
  RemovalSlot(const RemovalSlot&) = delete;
  RemovalSlot& operator=(const RemovalSlot&) = delete;
  ~RemovalSlot();

  // From now on a handler removes name, in the folder open as folder,
  // while it is the file of identity. Called with the signals held, in
  // the step that made the name. A name too long for the slot is not
  // recorded: it cannot have been created, as the system refuses longer
  // names.
  void record(int folder, std::string_view name, const FileIdentity& identity) noexcept;

  // No name of this slot is removed on a signal any more; the slot stays
  // claimed for another name of the same file.
  void forget() noexcept;

 private:
  std::size_t index_;
};

}  // namespace dolmer
