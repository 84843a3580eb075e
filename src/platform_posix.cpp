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
#include <new>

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

int descriptorOf(FileHandle file) { return static_cast<int>(file); }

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

  std::uint64_t entrySize(const std::string& name) override {
    struct stat entry {};
    if (::stat(name.c_str(), &entry) != 0) raiseFileFailure(name, errno);
    return static_cast<std::uint64_t>(entry.st_size);
  }

  FileHandle openForReading(const std::string& name) override {
    int fd = -1;
    do {
      fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) raiseFileFailure(name, errno);
    return fd;
  }

  std::uint64_t sizeOfOpenFile(FileHandle file, const std::string& name) override {
    struct stat status {};
    if (::fstat(descriptorOf(file), &status) != 0) raiseFileFailure(name, errno);
    return static_cast<std::uint64_t>(status.st_size);
  }

  std::size_t readSome(FileHandle file, std::byte* into, std::size_t count,
                       const std::string& name) override {
    const std::size_t asked = std::min(count, kLargestTransfer);
    for (;;) {
      const ssize_t got = ::read(descriptorOf(file), into, asked);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) raiseFileFailure(name, errno);
    }
  }

  void closeReading(FileHandle file, const std::string& name) override {
    // The descriptor is gone after close, even when it reports EINTR.
    if (::close(descriptorOf(file)) != 0 && errno != EINTR) raiseFileFailure(name, errno);
  }

  void discardReading(FileHandle file) noexcept override { ::close(descriptorOf(file)); }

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

  std::optional<FileHandle> createForWriting(const std::string& name) override {
    int fd = -1;
    do {
      fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    return fd;
  }

  std::size_t writeSome(FileHandle file, const std::byte* data,
                        std::size_t count) noexcept override {
    const std::size_t offered = std::min(count, kLargestTransfer);
    for (;;) {
      const ssize_t written = ::write(descriptorOf(file), data, offered);
      if (written >= 0) return static_cast<std::size_t>(written);
      if (errno != EINTR) return 0;
    }
  }

  void closeWriting(FileHandle file) noexcept override { ::close(descriptorOf(file)); }
};

// Standard output through C stdio: line-buffered on a terminal and
// block-buffered otherwise, as stdio sets it up; standard error unbuffered.
class StdioConsole final : public Console {
 public:
  void writeLine(std::string_view text) noexcept override { writeTo(stdout, text); }
  void writeErrorLine(std::string_view text) noexcept override { writeTo(stderr, text); }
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
