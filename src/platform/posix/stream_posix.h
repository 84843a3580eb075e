// A file read once from its start to its end, as a list of names is: a
// regular file, a FIFO or a pipe, or a character device, opened as any
// reader of a list opens it. POSIX only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/platform.h"
#include "platform/posix/unique_fd.h"

namespace dolmer {

class PosixStream final : public ReadableFile {
 public:
  // Opens the file as ReadOptions::asStream says: a FIFO's open waits for
  // a writer, as a plain open does. A folder, a socket or a block device is
  // refused before it is opened, and again after the open should one have
  // taken the name's place meanwhile: ownFailure(OwnReason::kNotAStream).
  // Without followLinks, a name that is itself a symbolic link is refused
  // with ELOOP. Every other failure is SystemFailure of the system's error
  // number.
  static std::unique_ptr<PosixStream> open(const std::string& name, bool followLinks);

  PosixStream() = default;

  // A regular file's size as fstat tells it now; 0 for anything else.
  std::uint64_t size() override;
  std::size_t read(std::span<std::byte> into) override;
  std::optional<FileIdentity> identity() override;
  // Raises ESPIPE where the file is no regular file, as the system does
  // for a pipe.
  void seekTo(std::uint64_t offset) override;
  void close() override;

 private:
  UniqueFd descriptor_;
  bool regular_ = false;
};

}  // namespace dolmer
