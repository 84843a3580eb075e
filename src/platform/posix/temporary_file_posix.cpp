#include "platform/posix/temporary_file_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/random.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <array>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/block_stream.h"
#include "core/failures.h"
#include "core/quoting.h"
#include "core/utf8.h"
#include "platform/posix/files_posix.h"
#include "platform/posix/links_posix.h"
#include "platform/posix/posix_system.h"
#include "platform/posix/unique_fd.h"

namespace dolmer {
namespace {

// --- Removal when a signal ends the program.
//
// The named temporary file being written, for a signal that would end the
// program to remove first. dolmer-pack writes one at a time. A signal
// handler may not allocate, so the name is copied into memory of its own,
// beside the number of the folder's descriptor; they change only while those
// signals are held back, so a handler sees either a whole name of a file
// that exists or none.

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

// Installed with the first temporary file, so that dolmer, which makes
// none, keeps the dispositions it started with. A signal that is not at its
// default, ignored under nohup or in a background job, or caught by a
// sanitizer's runtime, is left as it is.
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

void removeTemporaryOnSignals() {
  static const bool installed = (installRemovalHandlers(), true);
  static_cast<void>(installed);
}

// Holds the removing signals back for as long as it lives.
class RemovingSignalsHeld final {
 public:
  RemovingSignalsHeld() {
    const sigset_t held = removingSignalSet();
    ::sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  RemovingSignalsHeld(const RemovingSignalsHeld&) = delete;
  RemovingSignalsHeld& operator=(const RemovingSignalsHeld&) = delete;
  ~RemovingSignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_{};
};

// Called with the signals held. A name too long for the memory cannot have
// been created: the system refuses longer names.
void recordForRemoval(int folder, const std::string& name) {
  if (name.size() >= nameToRemove.size()) return;
  std::copy(name.begin(), name.end(), nameToRemove.begin());
  nameToRemove.at(name.size()) = '\0';
  folderToRemoveFrom = folder;
  hasNameToRemove = 1;
}

void forgetRemoval() { hasNameToRemove = 0; }

// --- Names.

constexpr std::size_t kRandomLength = 6;
constexpr std::string_view kNameCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// As good as certain to find a free name in a folder that is not being
// filled on purpose; O_EXCL keeps any other file safe either way.
constexpr int kNameAttempts = 100;
constexpr std::size_t kUsualLongestName = 255;

std::uint64_t randomBits() {
  std::uint64_t bits = 0;
#ifdef __linux__
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) {
    return bits;
  }
#endif
  // The clock, the process and a count: names that another process is
  // unlikely to pick at the same moment.
  static std::uint64_t count = 0;
  timespec now{};
  static_cast<void>(::clock_gettime(CLOCK_REALTIME, &now));
  bits = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30U);
  bits ^= static_cast<std::uint64_t>(::getpid()) << 40U;
  return bits ^ (++count * 0x9e3779b97f4a7c15U);
}

std::string randomPart() {
  std::uint64_t bits = randomBits();
  std::string part;
  for (std::size_t k = 0; k < kRandomLength; ++k) {
    part += kNameCharacters[bits % kNameCharacters.size()];
    bits /= kNameCharacters.size();
  }
  return part;
}

// How long one name in the folder may be, in bytes.
std::size_t longestNameIn(int folder) {
  const long longest = ::fpathconf(folder, _PC_NAME_MAX);
  return longest > 0 ? static_cast<std::size_t>(longest) : kUsualLongestName;
}

// The target's own name and "."; six random characters complete it. The
// target's name is cut short where the whole would be longer than the file
// system allows, between two UTF-8 characters.
std::string temporaryPrefixFor(std::string_view leaf, std::size_t longestName) {
  const std::size_t suffix = kRandomLength + 1;
  const std::size_t room = std::max(longestName, suffix) - suffix;
  std::size_t kept = std::min(leaf.size(), room);
  while (kept > 0 && kept < leaf.size() && isUtf8Continuation(leaf[kept])) --kept;
  return std::string(leaf.substr(0, kept)).append(".");
}

// The name under which /proc hands out an open file of this process.
std::string procNameOf(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

// Whether /proc leads to the open file itself, so that the file can be
// given a name through it.
bool procNames(int descriptor) {
  struct stat viaProc {};
  struct stat direct {};
  return ::stat(procNameOf(descriptor).c_str(), &viaProc) == 0 &&
         ::fstat(descriptor, &direct) == 0 && viaProc.st_dev == direct.st_dev &&
         viaProc.st_ino == direct.st_ino;
}

// --- Extended attributes.

// Attributes whose loss would leave the new container more open or
// labelled otherwise than the old one: the pack fails instead.
bool mustBeKept(std::string_view name) {
  return name == "system.posix_acl_access" || name == "security.selinux" ||
         name.starts_with("security.SMACK64");
}

constexpr std::string_view kFileCapabilities = "security.capability";

// Attributes the system gives every new file and never lets go: a security
// label, and the access control list of an NFSv4 file. The new file keeps
// the target's value where the target has one, and the system's otherwise.
bool cannotBeRemoved(std::string_view name) {
  return name == "security.selinux" || name.starts_with("security.SMACK64") ||
         name == "system.nfs4_acl";
}

// The bytes a sized query hands out: call(nullptr, 0) tells the size,
// call(buffer, size) fills it; a value that grew in between is asked for
// again. Empty, errno telling why, on failure.
template <typename Call>
std::optional<std::vector<char>> sizedQuery(Call call) {
  for (;;) {
    const ssize_t size = call(nullptr, 0);
    if (size <= 0) return size == 0 ? std::optional(std::vector<char>()) : std::nullopt;
    std::vector<char> bytes(static_cast<std::size_t>(size));
    const ssize_t got = call(bytes.data(), bytes.size());
    if (got >= 0) {
      bytes.resize(static_cast<std::size_t>(got));
      return bytes;
    }
    if (errno != ERANGE) return std::nullopt;
  }
}

// The target whose attributes the new file takes: an open descriptor, or
// for a target the user may not read, a name that reaches it from the held
// folder without following a final link.
class AttributeSource final {
 public:
  explicit AttributeSource(UniqueFd descriptor) : descriptor_(std::move(descriptor)) {}
  explicit AttributeSource(std::string path) : path_(std::move(path)) {}

  // The names, each ended by a zero byte. Empty, errno telling why, on
  // failure; ENOTSUP where the system has no extended attributes.
  [[nodiscard]] std::optional<std::vector<char>> names() const {
#ifdef __linux__
    return sizedQuery([&](char* into, std::size_t size) {
      return descriptor_.valid() ? ::flistxattr(descriptor_.get(), into, size)
                                 : ::llistxattr(path_.c_str(), into, size);
    });
#else
    errno = ENOTSUP;
    return std::nullopt;
#endif
  }

  [[nodiscard]] std::optional<std::vector<char>> value(const char* name) const {
#ifdef __linux__
    return sizedQuery([&](char* into, std::size_t size) {
      return descriptor_.valid() ? ::fgetxattr(descriptor_.get(), name, into, size)
                                 : ::lgetxattr(path_.c_str(), name, into, size);
    });
#else
    static_cast<void>(name);
    errno = ENOTSUP;
    return std::nullopt;
#endif
  }

 private:
  UniqueFd descriptor_;
  std::string path_;
};

struct Target {
  struct stat status {};
  std::optional<AttributeSource> attributes;
};

// --- The temporary file.

// The new container, unnamed or named. Its failures name the target as
// the user would name it, the file whose replacing failed, so no message
// names a temporary file but the one that reports a name left behind.
class PosixTemporaryFile final : public TemporaryFile {
 public:
  explicit PosixTemporaryFile(PosixPlace target)
      : target_(std::move(target)),
        prefix_(temporaryPrefixFor(target_.leaf, longestNameIn(target_.folder.get()))) {
    removeTemporaryOnSignals();
    noteTargetAtCreation();
    if (!openUnnamed()) createNamed();
  }
  PosixTemporaryFile(const PosixTemporaryFile&) = delete;
  PosixTemporaryFile& operator=(const PosixTemporaryFile&) = delete;
  ~PosixTemporaryFile() override {
    descriptor_.reset();
    static_cast<void>(removeName());
  }

  void append(std::span<const std::byte> data) override {
    while (!data.empty()) {
      const std::size_t offered = std::min(data.size(), kLargestTransfer);
      const ssize_t written =
          retryInterrupted([&] { return ::write(descriptor_.get(), data.data(), offered); });
      if (written < 0) raiseFileFailure(target_.shownName(), errno);
      if (written == 0) raiseFileFailure(target_.shownName(), ENOSPC);
      data = data.subspan(static_cast<std::size_t>(written));
    }
  }

  std::uint64_t copyFrom(ReadableFile& source, std::uint64_t count) override {
    const std::uint64_t copied = copyInKernel(source, count);
    return copied + streamBlocks(source, count - copied,
                                 [this](std::span<const std::byte> block) { append(block); });
  }

  // The new file is its creator's, readable and writable by them alone.
  // A change of owner, like a write, clears the set-user-ID and
  // set-group-ID bits, and an access control list changes the group bits:
  // the mode comes last.
  std::vector<std::string> keepAttributes() override {
    const std::optional<Target> target = openTarget();
    if (!isTargetAtCreation(target ? &target->status : nullptr)) {
      // Another file, or none where there was one: the commit fails, so
      // nothing of it is copied.
      changedMeanwhile_ = true;
      return {};
    }
    if (!target) {
      setMode(defaultFileMode());
      return {};
    }
    const KeptOwnership kept = takeOwnerOf(target->status);
    std::vector<std::string> targetNames;
    std::vector<std::string> warnings = copyAttributes(*target->attributes, targetNames);
    removeAttributesTheTargetLacks(targetNames, warnings);
    mode_t mode = target->status.st_mode & 07777;
    // A group the user is not in would have the old group's access to a
    // file of another group: it gets none. A file that cannot keep its
    // owner keeps no set-user-ID either: it would run as its new owner.
    if (!kept.group) mode &= ~static_cast<mode_t>(S_IRWXG | S_ISGID);
    if (!kept.owner) mode &= ~static_cast<mode_t>(S_ISUID);
    setMode(mode);
    return warnings;
  }

  void sync() override {
    if (::fsync(descriptor_.get()) != 0) raiseFileFailure(target_.shownName(), errno);
  }

  // The signals stay held from the naming of an unnamed file to the rename,
  // so that none ends the program with the name in place. Where there was
  // no target, the new file takes its name without replacing anything, an
  // unnamed one straight from its descriptor, so that nothing is ever left
  // behind and another file put there meanwhile stays. Where there was one,
  // an unnamed file needs a name of its own for the rename, since a link
  // cannot replace a name: SIGKILL between the two leaves that name.
  void commit() override {
    const RemovingSignalsHeld held;
    if (changedMeanwhile_) raiseChangedMeanwhile();
    if (seen_ == Seen::kNoTarget) {
      placeWithoutReplacing();
    } else {
      if (seen_ == Seen::kTarget) refuseAnotherTarget();
      if (unnamed_) giveName();
      closeBeforePlacing();
      if (::renameat(folder(), name_.c_str(), folder(), target_.leaf.c_str()) != 0) {
        const int code = errno;
        // A name given only for the rename goes with it; one that cannot be
        // removed stays for discard() to report.
        if (unnamed_) static_cast<void>(removeName());
        raiseFileFailure(target_.shownName(), code);
      }
    }
    committed_ = true;
    forgetRemoval();
    // A failure changes nothing for the caller: the new file is in place.
    if (target_.flushable) static_cast<void>(::fsync(folder()));
  }

  std::optional<FileFault> discard() override {
    descriptor_.reset();
    const int code = removeName();
    if (code == 0) return std::nullopt;
    FileFault fault{target_.folderName + name_, systemErrorText(code)};
    name_.clear();  // reported once, and not tried again
    return fault;
  }

 private:
  [[nodiscard]] int folder() const { return target_.folder.get(); }

  // An unnamed file in the folder, where the file system makes one and
  // /proc can name it; false to fall back to a named file.
  bool openUnnamed() {
#ifdef O_TMPFILE
    UniqueFd unnamed(retryInterrupted(
        [&] { return ::openat(folder(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); }));
    if (!unnamed.valid()) {
      // Refused by the file system, or, as EISDIR, by a kernel that does
      // not know the flag.
      if (errno == EOPNOTSUPP || errno == ENOTSUP || errno == EISDIR || errno == EINVAL) {
        return false;
      }
      raiseFileFailure(target_.shownName(), errno);
    }
    if (!procNames(unnamed.get())) return false;
    descriptor_ = std::move(unnamed);
    unnamed_ = true;
    return true;
#else
    return false;
#endif
  }

  void createNamed() {
    const RemovingSignalsHeld held;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      std::string name = prefix_ + randomPart();
      descriptor_ = UniqueFd(retryInterrupted([&] {
        return ::openat(folder(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      }));
      if (descriptor_.valid()) {
        name_ = std::move(name);
        recordForRemoval(folder(), name_);
        return;
      }
      if (errno != EEXIST) break;
    }
    raiseFileFailure(target_.shownName(), errno);
  }

  // Links the complete unnamed file into the folder under a temporary
  // name, for the rename. Called with the signals held.
  void giveName() {
    const std::string source = procNameOf(descriptor_.get());
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      std::string name = prefix_ + randomPart();
      if (::linkat(AT_FDCWD, source.c_str(), folder(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        name_ = std::move(name);
        recordForRemoval(folder(), name_);
        return;
      }
      if (errno != EEXIST) break;
    }
    raiseFileFailure(target_.shownName(), errno);
  }

  // A close can report what a write did not, on some network file
  // systems; heard before the file is put in place.
  void closeBeforePlacing() {
    if (descriptor_.close() != 0 && errno != EINTR) raiseFileFailure(target_.shownName(), errno);
  }

  // What the target's name leads to as the new file is made, before any
  // piece is read: the file the pack replaces, or none.
  void noteTargetAtCreation() {
    struct stat status {};
    if (::fstatat(folder(), target_.leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      seen_ = Seen::kTarget;
      seenDevice_ = status.st_dev;
      seenInode_ = status.st_ino;
    } else if (errno == ENOENT) {
      seen_ = Seen::kNoTarget;
    }
  }

  // Whether status, nullptr for no file, is what the name led to then.
  [[nodiscard]] bool isTargetAtCreation(const struct stat* status) const {
    switch (seen_) {
      case Seen::kUnknown:
        return true;
      case Seen::kNoTarget:
        return status == nullptr;
      case Seen::kTarget:
        return status != nullptr && status->st_dev == seenDevice_ && status->st_ino == seenInode_;
    }
    return false;
  }

  // The target's name must still lead to the file the new one replaces,
  // whose attributes it took: another program may have put another file
  // there since, which the rename would replace unseen.
  void refuseAnotherTarget() const {
    struct stat now {};
    if (::fstatat(folder(), target_.leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) raiseFileFailure(target_.shownName(), errno);
      raiseChangedMeanwhile();
    }
    if (!isTargetAtCreation(&now)) raiseChangedMeanwhile();
  }

  [[noreturn]] void raiseChangedMeanwhile() const {
    throw FileException(target_.shownName(),
                        seen_ == Seen::kNoTarget ? kCreatedMeanwhile : kReplacedMeanwhile);
  }

  [[noreturn]] void raiseCreatedMeanwhile() const {
    throw FileException(target_.shownName(), kCreatedMeanwhile);
  }

  // Called with the signals held.
  void placeWithoutReplacing() {
    if (unnamed_) {
      const std::string source = procNameOf(descriptor_.get());
      if (::linkat(AT_FDCWD, source.c_str(), folder(), target_.leaf.c_str(), AT_SYMLINK_FOLLOW) !=
          0) {
        if (errno == EEXIST) raiseCreatedMeanwhile();
        raiseFileFailure(target_.shownName(), errno);
      }
      // In place: what the close reports no longer matters to the target.
      static_cast<void>(descriptor_.close());
      return;
    }
    closeBeforePlacing();
#ifdef RENAME_NOREPLACE
    if (::renameat2(folder(), name_.c_str(), folder(), target_.leaf.c_str(), RENAME_NOREPLACE) ==
        0) {
      return;
    }
    if (errno == EEXIST) raiseCreatedMeanwhile();
    // A file system or a kernel without the flag falls back on a link.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      raiseFileFailure(target_.shownName(), errno);
    }
#endif
    if (::linkat(folder(), name_.c_str(), folder(), target_.leaf.c_str(), 0) == 0) {
      // The new file has both names; the temporary one goes, or is
      // reported by name should it stay.
      static_cast<void>(removeName());
      return;
    }
    if (errno == EEXIST) raiseCreatedMeanwhile();
    if (errno != EPERM && errno != EOPNOTSUPP) raiseFileFailure(target_.shownName(), errno);
    // A file system without links either: a rename after a look, which
    // leaves a moment in which another file put there would be replaced.
    struct stat there {};
    if (::fstatat(folder(), target_.leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
      raiseCreatedMeanwhile();
    }
    if (::renameat(folder(), name_.c_str(), folder(), target_.leaf.c_str()) != 0) {
      raiseFileFailure(target_.shownName(), errno);
    }
  }

  // Removes the file's name, if it has one and was not put in place: 0, or
  // the error number when the name stays.
  int removeName() noexcept {
    if (committed_ || name_.empty()) return 0;
    const RemovingSignalsHeld held;
    forgetRemoval();
    if (::unlinkat(folder(), name_.c_str(), 0) != 0 && errno != ENOENT) return errno;
    name_.clear();
    return 0;
  }

  // The target's status and attributes; empty when there is no target. It
  // is opened without following a link and without waiting, as a FIFO put
  // in its place meanwhile would make an open wait.
  [[nodiscard]] std::optional<Target> openTarget() const {
    UniqueFd opened(retryInterrupted([&] {
      return ::openat(folder(), target_.leaf.c_str(),
                      O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    }));
    Target target;
    if (opened.valid()) {
      if (::fstat(opened.get(), &target.status) != 0) raiseFileFailure(target_.shownName(), errno);
      target.attributes.emplace(std::move(opened));
    } else if (errno == ENOENT) {
      return std::nullopt;
    } else if (errno == EACCES) {
      // A target the user may replace but not read.
      if (::fstatat(folder(), target_.leaf.c_str(), &target.status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::nullopt;
        raiseFileFailure(target_.shownName(), errno);
      }
      target.attributes.emplace(attributePathOfTarget());
    } else {
      raiseFileFailure(target_.shownName(), errno);
    }
    if (!S_ISREG(target.status.st_mode)) {
      throw FileException(target_.shownName(), kNotRegularFileText);
    }
    return target;
  }

  // The target's name from the held folder: through /proc where it names
  // the folder, as the user would name it otherwise.
  [[nodiscard]] std::string attributePathOfTarget() const {
    if (procNames(folder())) return procNameOf(folder()) + "/" + target_.leaf;
    return target_.shownName();
  }

  // Whether the new file has the target's owner and its group.
  struct KeptOwnership {
    bool owner;
    bool group;
  };

  // An owner or group that the user may not give the file is left as it
  // is: an ordinary user keeps the file, and takes the target's group only
  // where they belong to it. EINVAL: an owner that this user namespace
  // cannot name.
  KeptOwnership takeOwnerOf(const struct stat& target) {
    if (changeOwner(target.st_uid, target.st_gid)) return {true, true};
    const bool group = changeOwner(static_cast<uid_t>(-1), target.st_gid);
    return {::geteuid() == target.st_uid, group};
  }

  bool changeOwner(uid_t owner, gid_t group) {
    if (::fchown(descriptor_.get(), owner, group) == 0) return true;
    if (errno == EPERM || errno == EINVAL) return false;
    raiseFileFailure(target_.shownName(), errno);
  }

  void setMode(mode_t mode) {
    if (::fchmod(descriptor_.get(), mode) != 0) raiseFileFailure(target_.shownName(), errno);
  }

  // Access control lists and security labels are kept or the pack fails;
  // every other attribute is kept where the file system takes it, and a
  // warning says so where it does not.
  // The target's attribute names go to names.
  std::vector<std::string> copyAttributes(const AttributeSource& source,
                                          std::vector<std::string>& names) {
    std::vector<std::string> warnings;
    names = attributeNames(source.names());
    for (const std::string& name : names) {
      if (name == kFileCapabilities) {
        warnings.push_back("extended attribute " + name +
                           " not kept: a container needs no file capabilities");
        continue;
      }
      if (const std::optional<int> code = copyAttribute(source, name)) {
        if (mustBeKept(name)) raiseFileFailure(name, *code);
        warnings.push_back("extended attribute " + quotedName(name) +
                           " not kept: " + systemErrorText(*code));
      }
    }
    return warnings;
  }

  // The names in a list of zero-ended names; none where the file system
  // has no extended attributes.
  [[nodiscard]] std::vector<std::string> attributeNames(
      const std::optional<std::vector<char>>& list) const {
    std::vector<std::string> names;
    if (!list) {
      if (errno == ENOTSUP || errno == EOPNOTSUPP) return names;
      raiseFileFailure(target_.shownName(), errno);
    }
    for (auto at = list->begin(); at != list->end();) {
      const auto end = std::find(at, list->end(), '\0');
      if (end != at) names.emplace_back(at, end);
      at = end == list->end() ? end : end + 1;
    }
    return names;
  }

  // What the new file was given at its creation and the target lacks goes,
  // above all the access control list that a folder's default one gives
  // every new file: the new container is to be no more open than the old.
  // Such a list that stays fails the pack; an ordinary attribute that stays
  // is warned of. Called before the mode is set, which a removed list
  // would otherwise change.
  void removeAttributesTheTargetLacks(const std::vector<std::string>& targetNames,
                                      std::vector<std::string>& warnings) {
#ifdef __linux__
    const std::vector<std::string> given = attributeNames(sizedQuery(
        [&](char* into, std::size_t size) { return ::flistxattr(descriptor_.get(), into, size); }));
    for (const std::string& name : given) {
      if (std::find(targetNames.begin(), targetNames.end(), name) != targetNames.end()) continue;
      if (::fremovexattr(descriptor_.get(), name.c_str()) == 0 || errno == ENODATA) continue;
      const int code = errno;
      if (cannotBeRemoved(name)) continue;
      if (mustBeKept(name)) raiseFileFailure(name, code);
      warnings.push_back("extended attribute " + quotedName(name) +
                         " given to the new file not removed: " + systemErrorText(code));
    }
#else
    static_cast<void>(targetNames);
    static_cast<void>(warnings);
#endif
  }

  // The error number when the attribute could not be copied; an attribute
  // that went away meanwhile needs no copy.
  std::optional<int> copyAttribute(const AttributeSource& source, const std::string& name) {
    const std::optional<std::vector<char>> value = source.value(name.c_str());
    if (!value) {
      if (errno == ENODATA) return std::nullopt;
      return errno;
    }
#ifdef __linux__
    if (::fsetxattr(descriptor_.get(), name.c_str(), value->data(), value->size(), 0) != 0) {
      return errno;
    }
#endif
    return std::nullopt;
  }

  // Moves bytes inside the kernel while the file systems allow it, which
  // makes shared extents where they can (reflinks). Returns how many bytes
  // it moved; the rest, if the source has not ended, goes through memory.
  std::uint64_t copyInKernel(ReadableFile& source, std::uint64_t count);

  PosixPlace target_;
  std::string prefix_;
  UniqueFd descriptor_;
  // The file's name in the folder; empty while it has none.
  std::string name_;
  bool unnamed_ = false;
  bool committed_ = false;
  // What the target's name led to when the file was made: nothing, or the
  // file of that device and inode. Unknown where the system could not
  // tell, and then the commit replaces whatever is there.
  enum class Seen { kUnknown, kNoTarget, kTarget };
  Seen seen_ = Seen::kUnknown;
  dev_t seenDevice_ = 0;
  ino_t seenInode_ = 0;
  // keepAttributes() found another file at the name, or none.
  bool changedMeanwhile_ = false;
  bool kernelCopyWorks_ = true;
};

std::uint64_t PosixTemporaryFile::copyInKernel(ReadableFile& source, std::uint64_t count) {
  std::uint64_t copied = 0;
#ifdef __linux__
  auto* posixSource = dynamic_cast<PosixReadableFile*>(&source);
  if (posixSource == nullptr) return 0;
  while (kernelCopyWorks_ && copied < count) {
    const auto asked =
        static_cast<std::size_t>(std::min<std::uint64_t>(count - copied, kLargestTransfer));
    const ssize_t moved = retryInterrupted([&] {
      return ::copy_file_range(posixSource->descriptor(), nullptr, descriptor_.get(), nullptr,
                               asked, 0);
    });
    if (moved == 0) break;
    if (moved > 0) {
      copied += static_cast<std::uint64_t>(moved);
      continue;
    }
    // Some pairs of files cannot be copied between in the kernel. Whatever
    // the reason, the reads and writes through memory then either work or
    // report the fault under the name of the file at fault.
    kernelCopyWorks_ = false;
  }
#else
  static_cast<void>(source);
  static_cast<void>(count);
#endif
  return copied;
}

}  // namespace

std::unique_ptr<TemporaryFile> createPosixTemporaryBeside(const std::string& target) {
  return std::make_unique<PosixTemporaryFile>(resolvePosixLinks(target));
}

}  // namespace dolmer
