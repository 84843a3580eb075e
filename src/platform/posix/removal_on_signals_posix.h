// Removal of dolmer-pack's named temporary file when a signal that would
// end the program arrives. A signal handler may not allocate, so the name is
// copied into memory of its own, beside the number of the folder's
// descriptor; they change only while those signals are held back, so a
// handler sees either a whole name of a file that exists or none. One file
// at a time: dolmer-pack writes one. POSIX only.
#pragma once

#include <csignal>

#include <string>

namespace dolmer {

// Installs the handlers once, with the first temporary file, so that
// dolmer, which makes none, keeps the dispositions it started with. Every
// signal whose default action ends the process is caught, but SIGPIPE and
// SIGXFSZ, which the platform ignores so that their writes fail instead, and
// SIGKILL, which cannot be caught; the real-time signals come on top. A
// signal that is not at its default, ignored under nohup or in a background
// job, or caught by a sanitizer's runtime, is left as it is. A handler
// removes the recorded name, if any, and ends the program as the signal's
// default action would.
void removeTemporaryOnSignals();

// Holds the removing signals back for as long as it lives.
class RemovingSignalsHeld final {
 public:
  RemovingSignalsHeld();
  RemovingSignalsHeld(const RemovingSignalsHeld&) = delete;
  RemovingSignalsHeld& operator=(const RemovingSignalsHeld&) = delete;
  ~RemovingSignalsHeld();

 private:
  sigset_t previous_{};
};

// The name, in the folder open as folder, that a handler removes. Called
// with the signals held. A name too long for the memory is not recorded:
// it cannot have been created, as the system refuses longer names.
void recordForRemoval(int folder, const std::string& name);

// No name is removed on a signal any more. Called with the signals held.
void forgetRemoval();

}  // namespace dolmer
