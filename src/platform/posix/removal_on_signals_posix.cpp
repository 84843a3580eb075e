#include "platform/posix/removal_on_signals_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>

#include "platform/posix/posix_system.h"

namespace dolmer {
namespace {

// Every signal whose default action ends the process, but SIGPIPE and
// SIGXFSZ, which the platform ignores so that their writes fail instead,
// and SIGKILL, which cannot be caught. The real-time signals come on top.
constexpr std::array kEndingSignals = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGSEGV,
    SIGUSR1,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

template <typename Each>
void forEachRemovingSignal(Each each) {
  for (const int signal : kEndingSignals) each(signal);
#ifdef SIGRTMIN
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) each(signal);
#endif
}

#ifdef PATH_MAX
constexpr std::size_t kLongestPath = PATH_MAX;
#else
constexpr std::size_t kLongestPath = 4096;
#endif

// A slot is free, claimed by a file that has no name to remove, or holds
// a name that a handler removes. Its state is the one part a handler reads
// first; the rest is written only while the state is not kRecorded.
enum SlotState : int { kFree, kClaimed, kRecorded };

struct Slot {
  std::atomic<int> state{kFree};
  int folder = -1;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::array<char, kLongestPath> name{};
};

static_assert(std::atomic<int>::is_always_lock_free, "a handler reads the slots' states");

std::array<Slot, kRemovalSlots> slots;

// Removes the slot's name where it still is the recorded file's, as
// discard() would: another file put there meanwhile stays.
void removeRecorded(const Slot& slot) {
  struct stat status {};
  if (::fstatat(slot.folder, slot.name.data(), &status, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (static_cast<std::uint64_t>(status.st_dev) != slot.device ||
      static_cast<std::uint64_t>(status.st_ino) != slot.inode) {
    return;
  }
  static_cast<void>(::unlinkat(slot.folder, slot.name.data(), 0));
}

extern "C" void removeTemporaryAndEnd(int signal) {
  const int savedErrno = errno;
  for (const Slot& slot : slots) {
    if (slot.state.load() == kRecorded) removeRecorded(slot);
  }
  errno = savedErrno;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  static_cast<void>(::sigemptyset(&fallback.sa_mask));
  static_cast<void>(::sigaction(signal, &fallback, nullptr));
  // Held until the handler returns, then delivered with its default action.
  static_cast<void>(::raise(signal));
}

sigset_t removingSignalSet() {
  sigset_t signals;
  ::sigemptyset(&signals);
  forEachRemovingSignal([&](int signal) { ::sigaddset(&signals, signal); });
  return signals;
}

// Made once: a cut holds the signals around every file it makes.
const sigset_t& heldSignalSet() {
  static const sigset_t held = removingSignalSet();
  return held;
}

// How many holds this thread is inside: only the outermost one changes the
// mask.
thread_local int holdDepth = 0;

void installRemovalHandlers() {
  struct sigaction removal {};
  removal.sa_handler = removeTemporaryAndEnd;
  removal.sa_mask = removingSignalSet();
  forEachRemovingSignal([&](int signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
    static_cast<void>(::sigaction(signal, &removal, nullptr));
  });
}

std::size_t claimFreeSlot() {
  for (std::size_t index = 0; index < slots.size(); ++index) {
    int expected = kFree;
    if (slots.at(index).state.compare_exchange_strong(expected, kClaimed)) return index;
  }
  raiseSystemFailure(EMFILE);
}

}  // namespace

void removeTemporaryOnSignals() {
  static const bool installed = (installRemovalHandlers(), true);
  static_cast<void>(installed);
}

RemovingSignalsHeld::RemovingSignalsHeld() {
  if (holdDepth++ == 0) ::sigprocmask(SIG_BLOCK, &heldSignalSet(), &previous_);
}

RemovingSignalsHeld::~RemovingSignalsHeld() {
  if (--holdDepth == 0) ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

RemovalSlot::RemovalSlot() : index_(claimFreeSlot()) {}

RemovalSlot::~RemovalSlot() { slots.at(index_).state.store(kFree); }

void RemovalSlot::record(int folder, std::string_view name, const FileIdentity& identity) noexcept {
  Slot& slot = slots.at(index_);
  slot.state.store(kClaimed);
  if (name.size() >= slot.name.size()) return;
  std::copy(name.begin(), name.end(), slot.name.begin());
  slot.name.at(name.size()) = '\0';
  slot.folder = folder;
  slot.device = identity.volume;
  slot.inode = identity.file[0];
  slot.state.store(kRecorded);
}

void RemovalSlot::forget() noexcept { slots.at(index_).state.store(kClaimed); }

}  // namespace dolmer
