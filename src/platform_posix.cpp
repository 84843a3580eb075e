// The platform on POSIX systems: file descriptors, stat and strerror, with
// the console on C standard I/O.
#include <fcntl.h>
#ifdef __GLIBC__
#include <libintl.h>
#endif
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "block_stream.h"
#include "failures.h"
#include "platform.h"

namespace dolmer {
namespace {

// Linux moves at most this much in one read or write; asking for less keeps
// other systems, which reject counts above SSIZE_MAX, on the same path.
constexpr std::size_t kLargestTransfer = 0x7ffff000;

// strerror_r comes in two forms: XSI returns an int and fills the buffer,
// GNU returns the text, which may or may not be the buffer.
[[maybe_unused]] const char* errorTextOf(int /*xsiResult*/, const char* buffer) { return buffer; }
[[maybe_unused]] const char* errorTextOf(const char* gnuResult, const char* /*buffer*/) {
  return gnuResult;
}

std::string systemErrorText(int code) {
  std::array<char, 256> buffer{};
  return errorTextOf(strerror_r(code, buffer.data(), buffer.size()), buffer.data());
}

[[noreturn]] void raiseFileFailure(const std::string& name, int code) {
  throw FileException(name, systemErrorText(code));
}

// A heap buffer filled by one read costs a page fault for every 4 KiB page
// inside the read, and the heap hands out large blocks 16 bytes past a page
// boundary, which slows the copy down further. From one huge page on, a
// mapping of huge pages, filled before the read, is several times faster
// (bench/README.md has the figures). Below that the mapping would clear a
// whole huge page for less, and the heap hands the same memory from one
// container to the next, which a batch of smaller containers gains more from.
constexpr std::size_t kHugePageSize = std::size_t{2} << 20;
constexpr std::size_t kMappedBufferThreshold = kHugePageSize;

bool isMappedBuffer(std::size_t size) { return size >= kMappedBufferThreshold; }

// Whole huge pages, so that the system can place the mapping on a huge page
// boundary.
std::size_t mappedLengthOf(std::size_t size) {
  return (size + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
}

// Asks for huge pages and has the pages of the first `size` bytes there
// before the read. Systems that offer neither still give a working buffer;
// only memory refused while the pages are put in place counts as a failure.
bool populateMapping(void* mapping, std::size_t length, std::size_t size) {
#if defined(MADV_HUGEPAGE)
  ::madvise(mapping, length, MADV_HUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
  if (::madvise(mapping, size, MADV_POPULATE_WRITE) != 0 && errno == ENOMEM) return false;
#endif
  return true;
}

std::byte* mapBuffer(std::size_t size) noexcept {
  // Rounding up must not wrap around where std::size_t is 32 bits wide.
  if (size > std::numeric_limits<std::size_t>::max() - kHugePageSize) return nullptr;
  const std::size_t length = mappedLengthOf(size);
  void* mapping =
      ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  if (!populateMapping(mapping, length, size)) {
    ::munmap(mapping, length);
    return nullptr;
  }
  return static_cast<std::byte*>(mapping);
}

void unmapBuffer(std::byte* buffer, std::size_t size) noexcept {
  ::munmap(buffer, mappedLengthOf(size));
}

// Retries a system call that a signal interrupted before it did anything.
template <typename Call>
auto retryInterrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

class PosixReadableFile final : public ReadableFile {
 public:
  // Opens the file; the object exists first, so no descriptor is left
  // behind when memory for it is refused.
  explicit PosixReadableFile(std::string name)
      : name_(std::move(name)),
        descriptor_(retryInterrupted([&] { return ::open(name_.c_str(), O_RDONLY | O_CLOEXEC); })) {
    if (descriptor_ < 0) raiseFileFailure(name_, errno);
  }
  PosixReadableFile(const PosixReadableFile&) = delete;
  PosixReadableFile& operator=(const PosixReadableFile&) = delete;
  ~PosixReadableFile() override {
    if (descriptor_ >= 0) ::close(descriptor_);
  }

  std::uint64_t size() override {
    struct stat status {};
    if (::fstat(descriptor_, &status) != 0) raiseFileFailure(name_, errno);
    return static_cast<std::uint64_t>(status.st_size);
  }

  std::size_t read(std::span<std::byte> into) override {
    const std::size_t asked = std::min(into.size(), kLargestTransfer);
    const ssize_t got = retryInterrupted([&] { return ::read(descriptor_, into.data(), asked); });
    if (got < 0) raiseFileFailure(name_, errno);
    return static_cast<std::size_t>(got);
  }

  [[nodiscard]] int descriptor() const { return descriptor_; }

  void close() override {
    // Marked closed first: the descriptor is gone after close, even when
    // close reports an error, so the destructor must not close it again.
    const int descriptor = std::exchange(descriptor_, -1);
    if (::close(descriptor) != 0 && errno != EINTR) raiseFileFailure(name_, errno);
  }

 private:
  std::string name_;
  int descriptor_;
};

class PosixWritableFile final : public WritableFile {
 public:
  // Opens the file; isOpen() tells whether the system refused.
  explicit PosixWritableFile(const std::string& name)
      : descriptor_(retryInterrupted([&] {
          return ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        })) {}
  PosixWritableFile(const PosixWritableFile&) = delete;
  PosixWritableFile& operator=(const PosixWritableFile&) = delete;
  ~PosixWritableFile() override {
    if (isOpen()) ::close(descriptor_);
  }

  [[nodiscard]] bool isOpen() const { return descriptor_ >= 0; }

  std::size_t write(std::span<const std::byte> data) noexcept override {
    const std::size_t offered = std::min(data.size(), kLargestTransfer);
    const ssize_t written =
        retryInterrupted([&] { return ::write(descriptor_, data.data(), offered); });
    return written < 0 ? 0 : static_cast<std::size_t>(written);
  }

 private:
  int descriptor_;
};

// The folder part of a name with its final "/", empty for a name in the
// current folder.
std::string folderOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// The permission bits a new file gets: everything the umask lets through.
mode_t defaultFileMode() {
  const mode_t mask = ::umask(0);
  static_cast<void>(::umask(mask));
  return 0666 & ~mask;
}

// The target of a symbolic link; empty when the name is no link or cannot
// be read as one, which the operations on the name itself then report.
std::string linkTargetOf(const std::string& name) {
  std::vector<char> target(256);
  for (;;) {
    const ssize_t length = ::readlink(name.c_str(), target.data(), target.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < target.size()) {
      return {target.data(), static_cast<std::size_t>(length)};
    }
    target.resize(target.size() * 2);
  }
}

// As many links as the system itself follows in one name.
constexpr int kMostLinksFollowed = 40;

// Makes sure a rename in the folder reaches stable storage too. A failure
// changes nothing for the caller: the new file is in place by then.
void syncFolderOf(const std::string& name) {
  const std::string folder = folderOf(name);
  const int descriptor =
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  static_cast<void>(::fsync(descriptor));
  static_cast<void>(::close(descriptor));
}

// The name of the temporary file being written, for a signal that ends the
// program to remove. dolmer-pack writes one at a time. A signal handler may
// not allocate, so the name is copied into memory of its own; it changes only
// while those signals are held back, so a handler sees either a whole name
// of a file that exists or none.
constexpr std::array kRemovingSignals = {SIGHUP, SIGINT, SIGTERM};

#ifdef PATH_MAX
constexpr std::size_t kLongestPath = PATH_MAX;
#else
constexpr std::size_t kLongestPath = 4096;
#endif

std::array<char, kLongestPath> nameToRemove{};
volatile std::sig_atomic_t hasNameToRemove = 0;

extern "C" void removeTemporaryAndEnd(int signal) {
  if (hasNameToRemove != 0) static_cast<void>(::unlink(nameToRemove.data()));
  static_cast<void>(::signal(signal, SIG_DFL));
  static_cast<void>(::raise(signal));
}

sigset_t removingSignalSet() {
  sigset_t signals;
  ::sigemptyset(&signals);
  for (const int signal : kRemovingSignals) ::sigaddset(&signals, signal);
  return signals;
}

// Installed with the first temporary file, so that dolmer, which makes
// none, keeps the dispositions it started with. A signal that is not at its
// default, ignored under nohup or in a background job, is left as it is.
void installRemovalHandlers() {
  struct sigaction removal {};
  removal.sa_handler = removeTemporaryAndEnd;
  removal.sa_mask = removingSignalSet();
  for (const int signal : kRemovingSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    static_cast<void>(::sigaction(signal, &removal, nullptr));
  }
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

// A name too long for the memory cannot have been created: the system
// refuses longer names.
void recordForRemoval(const std::string& name) {
  if (name.size() >= nameToRemove.size()) return;
  std::copy(name.begin(), name.end(), nameToRemove.begin());
  nameToRemove.at(name.size()) = '\0';
  hasNameToRemove = 1;
}

void forgetRemoval() { hasNameToRemove = 0; }

constexpr std::string_view kRandomPart = "XXXXXX";
constexpr std::size_t kUsualLongestName = 255;

// How long one name in the folder may be, in bytes.
std::size_t longestNameIn(const std::string& folder) {
  const long longest = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return longest > 0 ? static_cast<std::size_t>(longest) : kUsualLongestName;
}

bool isUtf8Continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xc0U) == 0x80U; }

// The target's own name, "." and the random part for mkostemp. The target's
// name is cut short where the whole would be longer than the file system
// allows, between two UTF-8 characters.
std::string temporaryTemplateFor(const std::string& target) {
  std::string name = folderOf(target);
  const std::string_view leaf = std::string_view(target).substr(name.size());
  const std::size_t suffix = kRandomPart.size() + 1;
  const std::size_t room = std::max(longestNameIn(name), suffix) - suffix;
  std::size_t kept = std::min(leaf.size(), room);
  while (kept > 0 && kept < leaf.size() && isUtf8Continuation(leaf[kept])) --kept;
  return name.append(leaf.substr(0, kept)).append(".").append(kRandomPart);
}

// A temporary file made by mkostemp in the target's folder, under the
// target's name and six random characters.
class PosixTemporaryFile final : public TemporaryFile {
 public:
  // A failure names the template: mkostemp leaves the last name it tried
  // in it, a file that never existed.
  explicit PosixTemporaryFile(std::string target)
      : target_(std::move(target)), name_(temporaryTemplateFor(target_)) {
    removeTemporaryOnSignals();
    const RemovingSignalsHeld held;
    descriptor_ = ::mkostemp(name_.data(), O_CLOEXEC);
    if (descriptor_ < 0) {
      const int code = errno;
      name_.replace(name_.size() - kRandomPart.size(), kRandomPart.size(), kRandomPart);
      raiseFileFailure(name_, code);
    }
    recordForRemoval(name_);
  }
  PosixTemporaryFile(const PosixTemporaryFile&) = delete;
  PosixTemporaryFile& operator=(const PosixTemporaryFile&) = delete;
  ~PosixTemporaryFile() override {
    if (descriptor_ >= 0) ::close(descriptor_);
    if (committed_) return;
    const RemovingSignalsHeld held;
    ::unlink(name_.c_str());
    forgetRemoval();
  }

  // mkostemp makes the file its creator's, readable and writable by them
  // alone. The owner goes first, since a change of owner may clear the
  // set-user-ID and set-group-ID bits.
  void takeOwnerAndPermissions() {
    struct stat target {};
    if (::stat(target_.c_str(), &target) != 0) {
      setMode(defaultFileMode());
      return;
    }
    takeOwnerOf(target);
    setMode(target.st_mode & 07777);
  }

  void append(std::span<const std::byte> data) override {
    while (!data.empty()) {
      const std::size_t offered = std::min(data.size(), kLargestTransfer);
      const ssize_t written =
          retryInterrupted([&] { return ::write(descriptor_, data.data(), offered); });
      if (written < 0) raiseFileFailure(name_, errno);
      if (written == 0) raiseFileFailure(name_, ENOSPC);
      data = data.subspan(static_cast<std::size_t>(written));
    }
  }

  std::uint64_t copyFrom(ReadableFile& source, std::uint64_t count) override {
    const std::uint64_t copied = copyInKernel(source, count);
    return copied + streamBlocks(source, count - copied,
                                 [this](std::span<const std::byte> block) { append(block); });
  }

  void sync() override {
    if (::fsync(descriptor_) != 0) raiseFileFailure(name_, errno);
  }

  // A failed rename names the target: it is the file that could not be
  // replaced.
  void commit() override {
    const int descriptor = std::exchange(descriptor_, -1);
    if (::close(descriptor) != 0 && errno != EINTR) raiseFileFailure(name_, errno);
    {
      const RemovingSignalsHeld held;
      if (::rename(name_.c_str(), target_.c_str()) != 0) raiseFileFailure(target_, errno);
      committed_ = true;
      forgetRemoval();
    }
    syncFolderOf(target_);
  }

 private:
  // An owner or group that the user may not give the file is left as it
  // is: an ordinary user keeps the file, and takes the target's group only
  // where they belong to it. EINVAL: an owner that this user namespace
  // cannot name.
  void takeOwnerOf(const struct stat& target) {
    if (changeOwner(target.st_uid, target.st_gid)) return;
    static_cast<void>(changeOwner(static_cast<uid_t>(-1), target.st_gid));
  }

  bool changeOwner(uid_t owner, gid_t group) {
    if (::fchown(descriptor_, owner, group) == 0) return true;
    if (errno == EPERM || errno == EINVAL) return false;
    raiseFileFailure(name_, errno);
  }

  void setMode(mode_t mode) {
    if (::fchmod(descriptor_, mode) != 0) raiseFileFailure(name_, errno);
  }

  // Moves bytes inside the kernel while the file systems allow it, which
  // makes shared extents where they can (reflinks). Returns how many bytes
  // it moved; the rest, if the source has not ended, goes through memory.
  std::uint64_t copyInKernel(ReadableFile& source, std::uint64_t count);

  std::string target_;
  std::string name_;
  int descriptor_ = -1;
  bool committed_ = false;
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
      return ::copy_file_range(posixSource->descriptor(), nullptr, descriptor_, nullptr, asked, 0);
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

class PosixPlatform final : public Platform {
 public:
  PosixPlatform() {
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
    if (::stat(name.c_str(), &entry) != 0) raiseFileFailure(name, errno);
    return static_cast<std::uint64_t>(entry.st_size);
  }

  std::unique_ptr<ReadableFile> openForReading(const std::string& name) override {
    return std::make_unique<PosixReadableFile>(name);
  }

  std::string fileTooLargeText() override { return systemErrorText(EFBIG); }

  std::byte* allocateBuffer(std::size_t size) noexcept override {
    if (isMappedBuffer(size)) return mapBuffer(size);
    // Default-initialised: the read fills every byte, so no zero fill.
    return new (std::nothrow) std::byte[size];
  }

  void releaseBuffer(std::byte* buffer, std::size_t size) noexcept override {
    if (isMappedBuffer(size)) {
      unmapBuffer(buffer, size);
    } else {
      delete[] buffer;
    }
  }

  std::unique_ptr<WritableFile> createForWriting(const std::string& name) override {
    auto file = std::make_unique<PosixWritableFile>(name);
    if (!file->isOpen()) return nullptr;
    return file;
  }

  std::string followLinks(const std::string& name) override {
    std::string current = name;
    for (int hop = 0; hop <= kMostLinksFollowed; ++hop) {
      const std::string target = linkTargetOf(current);
      if (target.empty()) return current;
      current = target.front() == '/' ? target : folderOf(current).append(target);
    }
    raiseFileFailure(name, ELOOP);
  }

  std::unique_ptr<TemporaryFile> createTemporaryBeside(const std::string& target) override {
    auto file = std::make_unique<PosixTemporaryFile>(target);
    file->takeOwnerAndPermissions();
    return file;
  }
};

// Standard output through C stdio: line-buffered on a terminal and
// block-buffered otherwise, as stdio sets it up; standard error unbuffered.
class StdioConsole final : public Console {
 public:
  void writeLine(std::string_view text) noexcept override { writeTo(stdout, text); }
  void writeErrorLine(std::string_view prefix, std::string_view text) noexcept override {
    static_cast<void>(std::fwrite(prefix.data(), 1, prefix.size(), stderr));
    writeTo(stderr, text);
  }
  void flush() noexcept override { static_cast<void>(std::fflush(stdout)); }

 private:
  static void writeTo(std::FILE* stream, std::string_view text) noexcept {
    // Console write errors are ignored: they neither stop the program nor
    // change its exit status.
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), stream));
    static_cast<void>(std::fputc('\n', stream));
  }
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
