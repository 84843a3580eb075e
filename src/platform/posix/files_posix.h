// The POSIX platform's files: a container or piece open for reading, and a
// piece file open for writing. POSIX only.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/platform.h"
#include "platform/posix/unique_fd.h"

namespace dolmer {

class PosixReadableFile final : public ReadableFile {
 public:
  // Opens the file. Made before the open, so no descriptor is left behind
  // when memory for the object is refused. Every failure here and in the
  // calls of the file is SystemFailure, of the system's error number.
  // Without followLinks, a name that is itself a symbolic link is refused
  // with ELOOP, here and in the opens below.
  static std::unique_ptr<PosixReadableFile> open(const std::string& name, bool followLinks = true);
  // Opens a regular file. Any other file, a FIFO, a socket, a device or a
  // folder, is refused before it is opened, and again after the open, which
  // does not wait, should one have taken the name's place meanwhile:
  // ownFailure(OwnReason::kNotRegular).
  static std::unique_ptr<PosixReadableFile> openRegular(const std::string& name,
                                                        bool followLinks = true);

  // Opens the file keeping its access time, as ReadOptions::keepAccessTime
  // says (look_posix.cpp).
  static std::unique_ptr<PosixReadableFile> openUntouched(const std::string& name,
                                                          bool followLinks = true);

  // Standard input, through a descriptor of its own: closing the file
  // leaves the program's standard input open.
  static std::unique_ptr<PosixReadableFile> openStandardInput();

  PosixReadableFile() = default;

  std::uint64_t size() override;
  std::size_t read(std::span<std::byte> into) override;
  // The device and inode that the latest size() found, or fstat's now.
  std::optional<FileIdentity> identity() override;
  void close() override;
  // Inside the kernel, where the file systems allow it.
  std::uint64_t copyWithinSystem(SystemCopyTarget& target, std::uint64_t count) override;
  // An offset beyond what the system's offsets hold raises EOVERFLOW.
  void seekTo(std::uint64_t offset) override;
  // The mode that the latest size() found, or fstat's now.
  std::optional<std::uint32_t> permissionBits() override;

 private:
  // The file's position where the calls of this file have told it, so
  // that a seek to it is left out; nothing where it is not known.
  std::optional<std::uint64_t> position_;
  // Keeps what a look at the open file found.
  void note(const struct stat& status);

  UniqueFd descriptor_;
  // The size an open that looked at the file found, given by size() in
  // place of asking again.
  std::optional<std::uint64_t> sizeAtOpen_;
  std::optional<FileIdentity> identity_;
  std::optional<std::uint32_t> permissionBits_;
};

class PosixWritableFile final : public WritableFile {
 public:
  // Creates or empties the file. Raises SystemFailure when the system
  // refuses.
  static std::unique_ptr<PosixWritableFile> create(const std::string& name);
  // Creates the file, or opens it and empties it unless it is the file kept:
  // ownFailure(OwnReason::kContainerItself) for that one, with nothing done
  // to it, and SystemFailure when the system refuses. expectNew says whether
  // to try creating it first; it is updated for the next call, true after a
  // file found empty.
  static std::unique_ptr<PosixWritableFile> createApartFrom(const std::string& name,
                                                            const FileIdentity& kept,
                                                            std::atomic<bool>& expectNew);

  PosixWritableFile() = default;

  // Raises SystemFailure when the system refuses the write, and of ENOSPC
  // when it writes nothing.
  std::size_t write(std::span<const std::byte> data) override;

 private:
  UniqueFd descriptor_;
};

}  // namespace dolmer
