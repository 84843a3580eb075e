#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <libintl.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "core/platform.h"
#include "platform/posix/container_lock_posix.h"
#include "platform/posix/container_memory_posix.h"
#include "platform/posix/creation_look_posix.h"
#include "platform/posix/files_posix.h"
#include "platform/posix/links_posix.h"
#include "platform/posix/posix_system.h"
#include "platform/posix/replacement_posix.h"
#include "platform/posix/stream_posix.h"
#include "platform/posix/temporary_file_posix.h"
#include "platform/posix/unique_fd.h"

namespace dolmer {
namespace {

// Whether standard output was closed when the program started. A closed
// standard stream is opened on /dev/null at once: otherwise the first file
// the program opens would take its number, and lines meant for standard
// output would land in a piece or a new container.
bool standardOutputWasClosed() {
  static const bool closed = [] {
    bool outputClosed = false;
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
      outputClosed = outputClosed || stream == STDOUT_FILENO;
      UniqueFd opened(::open("/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY));
      // The lowest free number is the stream's own, and it stays open for
      // good; anything else is given back.
      if (opened.get() == stream) static_cast<void>(opened.release());
    }
    return outputClosed;
  }();
  return closed;
}

// The name's own entry, by one look that follows no link at the name; the
// write check for a regular file is the kernel's, by the IDs it checks an
// open with.
NameEntry entryAt(const std::string& name) {
  struct stat status {};
  NameEntry entry;
  if (::lstat(name.c_str(), &status) != 0) {
    if (errno == ENOENT) return entry;
    raiseSystemFailure(errno);
  }
  entry.identity = fileIdentityOf(status);
  entry.linkCount = static_cast<std::uint64_t>(status.st_nlink);
  if (S_ISREG(status.st_mode)) {
    entry.kind = NameEntry::Kind::kRegular;
    entry.writable = ::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) == 0;
  } else {
    entry.kind = S_ISLNK(status.st_mode) ? NameEntry::Kind::kLink : NameEntry::Kind::kOther;
  }
  return entry;
}

// What the name leads to. A link is followed by the program's own reading
// of the kernel's rules (fs.protected_symlinks as the program reads it),
// so that a link refused when the file is replaced is refused here too.
// Root's own refusal of other users' links is dolmer-pack's, told apart
// (NameLook::foreignLinkOwner): here they are followed as the kernel follows them.
bool statFollowingLinks(const std::string& name, struct stat& entry) {
  if (::lstat(name.c_str(), &entry) != 0) return false;
  if (!S_ISLNK(entry.st_mode)) return true;
  const PosixPlace place = resolvePosixLinksAsTheKernel(name);
  return ::fstatat(place.folder.get(), place.leaf.c_str(), &entry, 0) == 0;
}

class PosixPlatform final : public Platform {
 public:
  PosixPlatform() {
    static_cast<void>(standardOutputWasClosed());
    // System texts come in the user's language, written as UTF-8.
    static_cast<void>(std::setlocale(LC_MESSAGES, ""));
#ifdef __GLIBC__
    bind_textdomain_codeset("libc", "UTF-8");
#endif
    // A closed standard output must not end the program: its writes fail
    // and are ignored instead. Likewise a piece file that reaches the file
    // size limit: the write fails and costs the container one catch line.
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
    static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
  }

  std::uint64_t querySize(const std::string& name) override {
    struct stat entry {};
    if (::stat(name.c_str(), &entry) != 0) raiseSystemFailure(errno);
    return static_cast<std::uint64_t>(entry.st_size);
  }

  // Sharing modes do not exist here, nor a limit on the length of names
  // that a full path would lift.
  std::unique_ptr<ReadableFile> openForReading(const std::string& name,
                                               const ReadOptions& options) override {
    if (options.asStream) return PosixStream::open(name, options.followLinks);
    if (options.keepAccessTime) return PosixReadableFile::openUntouched(name, options.followLinks);
    if (options.regularOnly) return PosixReadableFile::openRegular(name, options.followLinks);
    return PosixReadableFile::open(name, options.followLinks);
  }

  [[nodiscard]] SystemFailure tooLargeFailure() const noexcept override {
    return systemFailure(EFBIG);
  }

  ContainerBuffer allocateBuffer(std::size_t size) noexcept override {
    return memory_.allocate(size);
  }

  std::unique_ptr<WritableFile> createForWriting(const std::string& name,
                                                 const CreateOptions& options) override {
    if (!options.apartFrom) return PosixWritableFile::create(name);
    return PosixWritableFile::createApartFrom(name, *options.apartFrom, piecesExpectedNew_);
  }

  // The processors this process may run on, which a CPU set or taskset
  // may make fewer than the machine's.
  [[nodiscard]] unsigned threadsAtOnce() const noexcept override {
#ifdef __linux__
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
      return std::max(1U, static_cast<unsigned>(CPU_COUNT(&allowed)));
    }
#endif
    return std::max(1U, std::thread::hardware_concurrency());
  }

  // The entry on its own look; the link owner first, then the kind, whose
  // look tells the identity as well; asked for alone, the identity is the
  // kernel's own stat. The place costs no call: no name here names a part
  // of a file, nor one that the system looks for on another machine.
  NameLook lookAtName(const std::string& name, const LookFor& what) override {
    NameLook look;
    if (what.entry) look.entry = entryAt(name);
    if (what.foreignLinkOwner) {
      look.foreignLinkOwner = foreignLinkOwnerOf(name);
      if (look.foreignLinkOwner) return look;
    }
    struct stat entry {};
    if (what.kind) {
      if (statFollowingLinks(name, entry)) {
        look.kind = S_ISREG(entry.st_mode) ? FileKind::kRegular : FileKind::kOther;
        look.identity = fileIdentityOf(entry);
      } else if (errno == ENOENT) {
        look.kind = FileKind::kMissing;
      } else {
        raiseSystemFailure(errno);
      }
    } else if (what.identity && look.entry && look.entry->kind != NameEntry::Kind::kLink) {
      // No link at the name: what it leads to is the entry itself, or
      // nothing, and a second look would only tell the same again.
      look.identity = look.entry->identity;
    } else if (what.identity && ::stat(name.c_str(), &entry) == 0) {
      look.identity = fileIdentityOf(entry);
    }
    return look;
  }

  std::unique_ptr<TemporaryFile> createTemporaryBeside(const std::string& target) override {
    return createPosixTemporaryBeside(target);
  }

  std::unique_ptr<ContainerLock> lockContainer(const std::string& container) override {
    return lockPosixContainer(container);
  }

  std::vector<CreationOutlook> lookBeforeCreating(const std::vector<std::string>& names) override {
    return lookBeforeCreatingPosix(names);
  }

  std::unique_ptr<TemporaryFile> createReplacement(const std::string& name,
                                                   const ReplacementOptions& options) override {
    return createPosixReplacement(name, options);
  }

  void createReplacements(std::span<const std::string> names, const ReplacementOptions& options,
                          std::vector<std::unique_ptr<TemporaryFile>>& made) override {
    createPosixReplacements(names, options, made);
  }

  void syncFolderOf(const std::string& name) override {
    const std::size_t slash = name.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : name.substr(0, slash == 0 ? 1 : slash);
    const UniqueFd opened(retryInterrupted(
        [&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!opened.valid() || ::fsync(opened.get()) != 0) raiseSystemFailure(errno);
  }

  std::unique_ptr<ReadableFile> openStandardInput() override {
    return PosixReadableFile::openStandardInput();
  }

 private:
  PosixContainerMemory memory_;
  // Whether the next piece file is most likely not there yet.
  std::atomic<bool> piecesExpectedNew_{true};
};

// Standard output through C stdio: line-buffered on a terminal and
// block-buffered otherwise, as stdio sets it up; standard error unbuffered.
// Write errors neither stop the program nor change dolmer's exit status;
// the first one of standard output is kept for closeOutput. A standard
// output closed at the start has /dev/null in its place: a line written
// there is lost, and so counts as a write error.
class StdioConsole final : public Console {
 public:
  StdioConsole() : startedClosed_(standardOutputWasClosed()), toPipe_(outputIsPipe()) {}

  void writeLine(std::string_view text) noexcept override {
    if (closed_) return;
    if (startedClosed_) return keep(EBADF);
    if (!writeTo(stdout, text)) keep(errno);
  }
  void writeErrorLine(std::string_view prefix, std::string_view text) noexcept override {
    static_cast<void>(std::fwrite(prefix.data(), 1, prefix.size(), stderr));
    static_cast<void>(writeTo(stderr, text));
  }
  void flush() noexcept override {
    if (!closed_ && std::fflush(stdout) != 0) keep(errno);
  }
  bool passLinesOn() noexcept override {
    if (toPipe_) flush();
    return firstError_ == 0;
  }
  std::string_view closeOutput() noexcept override {
    if (closed_) return {};
    flush();
    closed_ = true;
    if (std::fclose(stdout) != 0) keep(errno);
    return firstError_ == 0 ? std::string_view() : std::string_view(std::strerror(firstError_));
  }
  // stdio on POSIX writes bytes as they are: there is no text mode.
  void writeOutputBytes(std::span<const std::byte> bytes) noexcept override {
    if (closed_) return;
    if (startedClosed_) return keep(EBADF);
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) keep(errno);
  }
  void writeErrorText(std::string_view text) noexcept override {
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), stderr));
  }
  bool errorIsTerminal() noexcept override { return ::isatty(STDERR_FILENO) == 1; }

 private:
  static bool writeTo(std::FILE* stream, std::string_view text) noexcept {
    const bool whole = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    return std::fputc('\n', stream) != EOF && whole;
  }

  static bool outputIsPipe() noexcept {
    struct stat status {};
    return ::fstat(STDOUT_FILENO, &status) == 0 &&
           (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
  }

  void keep(int error) noexcept {
    if (firstError_ == 0) firstError_ = error;
  }

  bool startedClosed_;
  bool toPipe_;
  int firstError_ = 0;
  bool closed_ = false;
};

}  // namespace

Platform& systemPlatform() {
  static PosixPlatform platform;
  return platform;
}

Console& systemConsole() {
  static StdioConsole console;
  return console;
}

}  // namespace dolmer
