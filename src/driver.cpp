#include "driver.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

#include "failures.h"
#include "offset_table.h"
#include "piece_file.h"

namespace dolmer {
namespace {

constexpr unsigned kEmptyArgumentList = 7;

// Fills the whole span: the system may deliver a large file in several
// reads. End of file before the span is full means the file shrank.
void readAll(ReadableFile& file, const std::string& name, std::span<std::byte> into) {
  while (!into.empty()) {
    const std::size_t got = file.read(into);
    if (got == 0) throw FileException(name, "file shrank while being read");
    into = into.subspan(got);
  }
}

void processPieces(Platform& platform, Console& console, const std::string& name,
                   const ContainerBytes& container) {
  const std::string baseName = baseNameOf(name);
  std::uint64_t start = decodeEntry(container.bytes(), 0);
  for (int k = 1; k <= kPieceCount; ++k) {
    const std::uint64_t end = pieceEnd(container.bytes(), k, container.size());
    const std::uint64_t length = end - start;
    // The order is the program's contract: the report line comes first, and
    // the piece file is created (an old one emptied) before the start check,
    // so a piece that fails the check leaves its file empty.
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

// The last-resort line: standard output goes first, so that with both
// streams on one file the lines keep their order. Prefix and text are
// written apart, so the line needs no memory.
int reportLastResort(Console& console, std::string_view text) {
  console.flush();
  console.writeErrorLine("Error: ", text);
  return 1;
}

}  // namespace

ContainerBytes::ContainerBytes(Platform& platform, std::uint32_t size) : size_(size) {
  if (size_ == 0) return;
  data_ = {platform.allocateBuffer(size_), BufferRelease(platform, size_)};
  if (data_ == nullptr) throw OutOfMemoryException();
}

std::vector<std::string> MainArguments::take() const {
  return {values_, values_ + std::max(count_, 0)};
}

std::uint64_t querySize(Platform& platform, const std::string& name) {
  return platform.querySize(name);
}

ContainerBytes readWhole(Platform& platform, const std::string& name) {
  const std::unique_ptr<ReadableFile> file = platform.openForReading(name);
  const std::uint64_t size = file->size();
  if (size >= kContainerSizeLimit) throw FileException(name, platform.fileTooLargeText());
  ContainerBytes container(platform, static_cast<std::uint32_t>(size));
  readAll(*file, name, container.writable());
  file->close();
  return container;
}

void printLine(Console& console, std::string_view text) { console.writeLine(text); }

int runProgram(const ArgumentSource& arguments, Platform& platform, Console& console) {
  int status = 0;
  try {
    runArgumentLoop(arguments.take(), platform, console);
  } catch (const Exception& failure) {
    status = reportLastResort(console, failure.description());
  } catch (const std::bad_alloc&) {
    status = reportLastResort(console, OutOfMemoryException().description());
  }
  console.flush();
  return status;
}

int runProgram(const std::vector<std::string>& arguments, Platform& platform, Console& console) {
  return runProgram(ListedArguments(arguments), platform, console);
}

}  // namespace dolmer
