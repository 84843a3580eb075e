#include "driver.h"

#include <new>
#include <optional>
#include <utility>

#include "failures.h"
#include "offset_table.h"
#include "piece_file.h"

namespace dolmer {
namespace {

constexpr unsigned kEmptyArgumentList = 7;
constexpr std::uint64_t kContainerSizeLimit = std::uint64_t{1} << 32;

// Closes the container file on every path out of readWhole.
class ReadingFile final {
 public:
  ReadingFile(Platform& platform, const std::string& name)
      : platform_(platform), name_(name), handle_(platform.openForReading(name)) {}
  ReadingFile(const ReadingFile&) = delete;
  ReadingFile& operator=(const ReadingFile&) = delete;
  ~ReadingFile() {
    if (open_) platform_.discardReading(handle_);
  }

  std::uint64_t size() { return platform_.sizeOfOpenFile(handle_, name_); }

  // Fills the whole span: the system may deliver a large file in several
  // reads. End of file before the span is full means the file shrank.
  void readAll(std::span<std::byte> into) {
    while (!into.empty()) {
      const std::size_t got = platform_.readSome(handle_, into.data(), into.size(), name_);
      if (got == 0) throw FileException(name_, "file shrank while being read");
      into = into.subspan(got);
    }
  }

  void close() {
    open_ = false;
    platform_.closeReading(handle_, name_);
  }

 private:
  Platform& platform_;
  const std::string& name_;
  FileHandle handle_;
  bool open_ = true;
};

void processPieces(Platform& platform, Console& console, const std::string& name,
                   const ContainerBytes& container) {
  const std::string baseName = baseNameOf(name);
  std::uint64_t start = decodeEntry(container.bytes(), 0);
  for (int k = 1; k <= kPieceCount; ++k) {
    const std::uint64_t end =
        k < kPieceCount ? decodeEntry(container.bytes(), k) : container.size();
    const std::uint64_t length = end - start;
    printLine(console, formatReportLine(start, end, length));
    PieceFile file = createPieceFile(platform, pieceFileName(baseName, k));
    checkPieceStart(start, container.size());
    const PieceSpan span = pieceSpan(start, length, container.size());
    writePiece(file, container.bytes().subspan(span.offset, span.count));
    closePieceFile(file);
    start = end;
  }
}

void processContainer(Platform& platform, Console& console, const std::string& name) {
  if (querySize(platform, name) <= kOffsetTableSize) {
    printLine(console, "length too short!");
    return;
  }
  const ContainerBytes container = readWhole(platform, name);
  processPieces(platform, console, name, container);
}

// The failure boundary: runs one container's turn and returns the message of
// the failure that ended it, if any. Memory refused anywhere in the turn is
// an OutOfMemoryException, whose message is empty.
std::optional<std::string> failureOfContainer(Platform& platform, Console& console,
                                              const std::string& name) {
  try {
    processContainer(platform, console, name);
  } catch (const Exception& failure) {
    return failure.message();
  } catch (const std::bad_alloc&) {
    return std::string();
  }
  return std::nullopt;
}

void runArgumentLoop(const std::vector<std::string>& arguments, Platform& platform,
                     Console& console) {
  if (arguments.empty()) throw ArrayBoundsError(kEmptyArgumentList);
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    // The catch line is printed outside the boundary: a failure while
    // printing it leaves the loop for the last-resort handler.
    if (auto message = failureOfContainer(platform, console, arguments[i])) {
      printLine(console, "catch " + *message);
    }
  }
}

}  // namespace

ContainerBytes::ContainerBytes(Platform& platform, std::size_t size)
    : platform_(&platform), size_(size) {
  if (size_ == 0) return;
  data_ = platform.allocateBuffer(size_);
  if (data_ == nullptr) throw OutOfMemoryException();
}

ContainerBytes::ContainerBytes(ContainerBytes&& other) noexcept
    : platform_(other.platform_),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

ContainerBytes::~ContainerBytes() {
  if (data_ != nullptr) platform_->releaseBuffer(data_, size_);
}

std::uint64_t querySize(Platform& platform, const std::string& name) {
  return platform.entrySize(name);
}

ContainerBytes readWhole(Platform& platform, const std::string& name) {
  ReadingFile file(platform, name);
  const std::uint64_t size = file.size();
  if (size >= kContainerSizeLimit) throw FileException(name, platform.fileTooLargeText());
  ContainerBytes container(platform, static_cast<std::size_t>(size));
  file.readAll(container.writable());
  file.close();
  return container;
}

void printLine(Console& console, std::string_view text) { console.writeLine(text); }

int runProgram(const std::vector<std::string>& arguments, Platform& platform, Console& console) {
  int status = 0;
  try {
    runArgumentLoop(arguments, platform, console);
  } catch (const Exception& failure) {
    console.writeErrorLine("Error: " + failure.description());
    status = 1;
  } catch (const std::bad_alloc&) {
    console.writeErrorLine("Error: Out of memory");
    status = 1;
  }
  console.flush();
  return status;
}

}  // namespace dolmer
