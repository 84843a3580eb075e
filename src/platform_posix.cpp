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
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <utility>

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
