// A FIFO's writer that comes only once its reader is there, for the tests
// of a list read from a FIFO: the reader's open must wait for the writer,
// as a plain open does. POSIX only.
#pragma once

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>

namespace dolmer::testing {

// Writes bytes into the FIFO at fifo and closes it, once a reader holds
// the FIFO open or waits in its open: the writer's open, which does not
// wait, succeeds only then, so the reader was there first. True when the
// bytes went out. Tries again every millisecond until stop is asked for or
// the bound passes; at the bound it opens the FIFO for reading and writing
// for a moment, which ends a reader's wait with an empty FIFO, so that a
// reader that waits for ever does not keep a test from ending; false then.
bool writeOnceTheReaderIsThere(const std::filesystem::path& fifo, const std::string& bytes,
                               const std::stop_token& stop,
                               std::chrono::milliseconds bound = std::chrono::seconds(20));

}  // namespace dolmer::testing
