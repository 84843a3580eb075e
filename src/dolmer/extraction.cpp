#include "dolmer/extraction.h"

#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "core/container_reading.h"
#include "core/failures.h"
#include "core/offset_table.h"
#include "core/piece_names.h"
#include "core/system_failure.h"
#include "dolmer/piece_file.h"

namespace dolmer {
namespace {

constexpr unsigned kEmptyArgumentList = 7;

void processPieces(Platform& platform, Console& console, const std::string& name,
                   const ContainerBytes& container) {
  const std::string baseName = baseNameOf(name);
  OffsetTableWalker table(container.bytes(), container.size());
  while (const std::optional<PieceBounds> piece = table.next()) {
    // The order is the program's contract: the report line comes first, and
    // the piece file is created (an old one emptied) before the start check,
    // so a piece that fails the check leaves its file empty. A piece name
    // that leads to the container itself fails as a piece file that cannot
    // be created, before anything is done to the container.
    printLine(console, formatReportLine(piece->start, piece->end, piece->length));
    PieceFile file =
        createPieceFile(platform, pieceFileName(baseName, piece->index), container.identity());
    const PieceSpan span = checkedPieceSpan(*piece, container.size());
    writePiece(file, container.bytes().subspan(span.offset, span.count));
    closePieceFile(file);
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

void runArgumentLoop(const std::vector<std::string>& arguments, Platform& platform,
                     Console& console) {
  if (arguments.empty()) throw ArrayBoundsError(kEmptyArgumentList);
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    // The catch line is printed outside the boundary: a failure while
    // printing it leaves the loop for the last-resort handler. Memory
    // refused in the turn is an OutOfMemoryException, whose message is empty.
    if (auto message = failureOfTurn([&] { processContainer(platform, console, name); }, "")) {
      printLine(console, "catch " + *message);
    }
  }
}

int reportLastResort(Console& console, std::string_view text) {
  printErrorLine(console, "Error: ", text);
  return 1;
}

}  // namespace

ContainerBytes::ContainerBytes(Platform& platform, std::uint32_t size)
    : buffer_(platform.allocateBuffer(size)), size_(size) {
  if (size_ != 0 && buffer_.bytes().empty()) throw OutOfMemoryException();
}

std::uint64_t querySize(Platform& platform, const std::string& name) {
  return aboutFile(name, [&] { return platform.querySize(name); });
}

ContainerBytes readWhole(Platform& platform, const std::string& name) {
  // Every failure of the seam here is the container's.
  return aboutFile(name, [&] {
    // The name exactly as formed, whatever it names.
    const std::unique_ptr<ReadableFile> file = platform.openForReading(name, {});
    ContainerBytes container(platform, checkedContainerSize(platform, file->size()));
    container.setIdentity(file->identity());
    readExactly(*file, container.writable());
    file->close();
    return container;
  });
}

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

}  // namespace dolmer
