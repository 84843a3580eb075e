// Piece files: their names, formed from the container's argument text, and
// the writing of one piece into a file of its own.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "platform.h"

namespace dolmer {

// The argument text in front of its first "." (the whole text when it has
// none, empty when it starts with "."). Every character counts, directory
// parts included. Raises ArrayBoundsError 20 for an empty text.
std::string baseNameOf(const std::string& argumentText);

// The piece index in decimal, at least two digits: "01" to "12".
std::string pieceIndexText(int pieceIndex);

// base name + piece index text + ".m", used as a file name exactly as formed.
std::string pieceFileName(const std::string& baseName, int pieceIndex);

// One open piece file. It owns its handle: releasing a PieceFile closes the
// file if it is still open, so a failing piece step never leaks it.
class PieceFile final {
 public:
  PieceFile(Platform& platform, FileHandle handle) : platform_(&platform), handle_(handle) {}
  PieceFile(PieceFile&& other) noexcept;
  PieceFile& operator=(PieceFile&& other) noexcept;
  PieceFile(const PieceFile&) = delete;
  PieceFile& operator=(const PieceFile&) = delete;
  ~PieceFile() { closePieceFile(*this); }

  [[nodiscard]] bool isOpen() const { return open_; }

 private:
  friend void writePiece(PieceFile& file, std::span<const std::byte> piece);
  friend void closePieceFile(PieceFile& file) noexcept;

  Platform* platform_;
  FileHandle handle_;
  bool open_ = true;
};

// Creates the named file for writing, or empties it when it exists. Raises
// OpenException "Cannot open or create file 'NAME'" when the platform refuses.
PieceFile createPieceFile(Platform& platform, const std::string& name);

// Writes every byte of the piece, straight from the container's buffer, with
// as many block writes as the platform needs. An empty piece makes no write.
// A block write that writes nothing raises WriteException; the bytes written
// before it stay in the file.
void writePiece(PieceFile& file, std::span<const std::byte> piece);

// Closes the file if it is open; closing twice does nothing.
void closePieceFile(PieceFile& file) noexcept;

}  // namespace dolmer
