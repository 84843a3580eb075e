#include "file_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <string_view>

#include "unique_fd.h"

namespace dolmer::testing {

namespace {

// FNV-1a, 64 bits.
class Digest final {
 public:
  void add(std::string_view bytes) {
    for (const char byte : bytes) addByte(static_cast<unsigned char>(byte));
  }
  void add(std::uint64_t number) {
    for (int shift = 0; shift < 64; shift += 8) {
      addByte(static_cast<unsigned char>(number >> shift));
    }
  }
  [[nodiscard]] std::uint64_t value() const { return value_; }

 private:
  void addByte(unsigned char byte) { value_ = (value_ ^ byte) * 0x100000001b3; }

  std::uint64_t value_ = 0xcbf29ce484222325;
};

constexpr off_t kDigestBlock = off_t{64} * 1024;

// The bytes of one digest block, shorter at the end of the file.
std::string blockAt(int fd, off_t start, off_t fileSize) {
  std::string block(static_cast<std::size_t>(std::min(kDigestBlock, fileSize - start)), '\0');
  std::size_t done = 0;
  while (done < block.size()) {
    const ssize_t got =
        ::pread(fd, block.data() + done, block.size() - done, start + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error("short read while taking a digest");
    done += static_cast<std::size_t>(got);
  }
  return block;
}

// Digests every block that holds a byte other than zero, with its place,
// so the value depends on the bytes alone and not on where the file system
// keeps holes. Blocks in holes are skipped without being read.
std::uint64_t digestOf(int fd, off_t size) {
  Digest digest;
  off_t next = 0;
  while (next < size) {
    const off_t data = size <= kDigestBlock ? 0 : ::lseek(fd, next, SEEK_DATA);
    if (data < 0) break;  // ENXIO: nothing but a hole up to the end
    const off_t hole = size <= kDigestBlock ? size : ::lseek(fd, data, SEEK_HOLE);
    for (off_t at = std::max(next, data / kDigestBlock * kDigestBlock); at < hole;
         at += kDigestBlock) {
      const std::string block = blockAt(fd, at, size);
      if (block.find_first_not_of('\0') != std::string::npos) {
        digest.add(static_cast<std::uint64_t>(at));
        digest.add(block);
      }
      next = at + kDigestBlock;
    }
  }
  return digest.value();
}

// 2000-01-01, with nanoseconds no clock tick lands on by chance.
constexpr std::timespec kLongAgo{946684800, 123456789};

}  // namespace

std::optional<FileSnapshot::State> FileSnapshot::stateOf(const std::filesystem::path& path,
                                                         Backdate backdate) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0 && errno == ENOENT) return std::nullopt;
  if (file.get() < 0) throwSystemError("open for a snapshot");
  if (backdate == Backdate::kFirst) {
    const std::array<std::timespec, 2> times{std::timespec{0, UTIME_OMIT}, kLongAgo};
    if (::futimens(file.get(), times.data()) != 0) throwSystemError("futimens");
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) throwSystemError("fstat");
  return State{static_cast<std::uintmax_t>(status.st_size), status.st_mtim.tv_sec,
               status.st_mtim.tv_nsec, digestOf(file.get(), status.st_size)};
}

}  // namespace dolmer::testing
