// Piece files: the writing of one piece of a container into a file of its
// own, named by pieceFileName.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/platform.h"

namespace dolmer {

// One open piece file. It owns the platform's file: releasing a PieceFile
// closes it if it is still open, so a failing piece step never leaks it.
class PieceFile final {
 public:
  explicit PieceFile(std::unique_ptr<WritableFile> file) : file_(std::move(file)) {}

 private:
  // The steps below are the only ones that touch the file.
  friend void writePiece(PieceFile& file, std::span<const std::byte> piece);
  friend void closePieceFile(PieceFile& file) noexcept;

  std::unique_ptr<WritableFile> file_;
};

// Creates the named file for writing, or empties it when it exists. Raises
// OpenException "Cannot open or create file 'NAME'" when the platform
// refuses, and when the name leads to the container, which is left as it was.
PieceFile createPieceFile(Platform& platform, const std::string& name,
                          const std::optional<FileIdentity>& container = std::nullopt);

// Writes every byte of the piece, straight from the container's buffer, with
// as many block writes as the platform needs. An empty piece makes no write.
// A block write that fails, whatever the system said, raises
// WriteException; the bytes written before it stay in the file.
void writePiece(PieceFile& file, std::span<const std::byte> piece);

// Closes the file if it is open; closing twice does nothing.
void closePieceFile(PieceFile& file) noexcept;

}  // namespace dolmer
