// The failure kinds of the project's programs. Every failure is one of these
// exceptions; each program catches them at its one failure boundary around a
// container's turn (failureOfTurn) and prints their message.
//
//   Exception
//   ├── Error
//   │   └── ArrayBoundsError        an index check failed
//   ├── FileException               a file could not be sized, opened, read,
//   │                               written, flushed or replaced
//   ├── OutOfMemoryException        a memory request was refused
//   ├── CommandLineException        a wrong command line
//   ├── PackingException            pieces that make no container to pack
//   └── StreamException
//       ├── WriteException          a piece was not written in full
//       └── StreamFileException
//           └── OpenException       a piece file cannot be created
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dolmer {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}

  // The text that follows "catch " at the failure boundary.
  [[nodiscard]] const std::string& message() const { return message_; }

  // The text the last-resort handler prints after "Error: ". A view, so
  // that printing it needs no memory.
  [[nodiscard]] virtual std::string_view description() const { return message_; }

  [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

class Error : public Exception {
 public:
  using Exception::Exception;
};

// An index check that failed, identified by its number:
// "ArrayBoundsError dolmer(36)".
class ArrayBoundsError final : public Error {
 public:
  explicit ArrayBoundsError(unsigned checkNumber)
      : Error("ArrayBoundsError dolmer(" + std::to_string(checkNumber) + ")") {}
};

// The text of a failure on a name that is there but no regular file (a
// folder, a device, a FIFO), worded alike on every platform.
inline constexpr const char* kNotRegularFileText = "not a regular file";

// "NAME: system error text". Made by the program that named the file, from
// the seam's failure (fileFailure), where it makes the call; whose fault it
// is was decided there, by the failure's kind and side.
class FileException final : public Exception {
 public:
  FileException(const std::string& name, const std::string& systemText)
      : Exception(name + ": " + systemText), name_(name) {}

  // A failure whose message is the given text alone, with no name in front:
  // a name that cannot even be handed to the system.
  static FileException withMessage(std::string message) {
    return FileException(std::move(message));
  }

  // The file's name, empty for a failure made withMessage.
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  explicit FileException(std::string message) : Exception(std::move(message)) {}

  std::string name_;
};

// Its message is empty; the last-resort handler calls it "Out of memory".
class OutOfMemoryException final : public Exception {
 public:
  OutOfMemoryException() : Exception(std::string()) {}
  [[nodiscard]] std::string_view description() const override { return "Out of memory"; }
};

// A command line that dolmer-pack cannot run: the message says what is
// wrong with it, "invalid option -- 'x'".
class CommandLineException final : public Exception {
 public:
  using Exception::Exception;
};

// A container that dolmer-pack refuses to pack, with the faults it found,
// one line each, in the order found. dolmer-pack prints lines(), one a line;
// the message is empty, since no single text says it all.
class PackingException final : public Exception {
 public:
  explicit PackingException(std::string fault) : Exception(std::string()) {
    lines_.push_back(std::move(fault));
  }
  explicit PackingException(std::vector<std::string> faults)
      : Exception(std::string()), lines_(std::move(faults)) {}

  [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

class StreamException : public Exception {
 public:
  using Exception::Exception;
};

class WriteException final : public StreamException {
 public:
  WriteException() : StreamException("unable to write to stream") {}
};

class StreamFileException : public StreamException {
 public:
  using StreamException::StreamException;
};

class OpenException final : public StreamFileException {
 public:
  explicit OpenException(const std::string& pieceFileName)
      : StreamFileException("Cannot open or create file '" + pieceFileName + "'") {}
};

}  // namespace dolmer
