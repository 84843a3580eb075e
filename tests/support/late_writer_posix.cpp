#include "late_writer_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "unique_fd.h"

namespace dolmer::testing {

bool writeOnceTheReaderIsThere(const std::filesystem::path& fifo, const std::string& bytes,
                               const std::stop_token& stop, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  UniqueFd writer;
  for (;;) {
    // ENXIO while no reader has the FIFO open.
    writer = UniqueFd(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (writer.valid()) break;
    if (stop.stop_requested()) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      const UniqueFd both(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The bytes go out as any writer's do, waiting for room.
  const int flags = ::fcntl(writer.get(), F_GETFL);
  if (flags < 0 || ::fcntl(writer.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t written = ::write(writer.get(), bytes.data() + at, bytes.size() - at);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    at += static_cast<std::size_t>(written);
  }
  return writer.close() == 0;
}

}  // namespace dolmer::testing
