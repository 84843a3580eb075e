#include "platform/posix/removal_on_signals_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <csignal>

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

std::array<char, kLongestPath> nameToRemove{};
volatile std::sig_atomic_t folderToRemoveFrom = -1;
volatile std::sig_atomic_t hasNameToRemove = 0;

extern "C" void removeTemporaryAndEnd(int signal) {
  if (hasNameToRemove != 0) {
    static_cast<void>(::unlinkat(folderToRemoveFrom, nameToRemove.data(), 0));
  }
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

}  // namespace

void removeTemporaryOnSignals() {
  static const bool installed = (installRemovalHandlers(), true);
  static_cast<void>(installed);
}

RemovingSignalsHeld::RemovingSignalsHeld() {
  const sigset_t held = removingSignalSet();
  ::sigprocmask(SIG_BLOCK, &held, &previous_);
}

RemovingSignalsHeld::~RemovingSignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

void recordForRemoval(int folder, const std::string& name) {
  if (name.size() >= nameToRemove.size()) return;
  std::copy(name.begin(), name.end(), nameToRemove.begin());
  nameToRemove.at(name.size()) = '\0';
  folderToRemoveFrom = folder;
  hasNameToRemove = 1;
}

void forgetRemoval() { hasNameToRemove = 0; }

}  // namespace dolmer
