// The seam between the programs and the operating system. The rest of the program
// talks to the file system and the console only through these interfaces;
// each platform implements them in a source file of its own, and the tests
// replace them with an in-memory fake.
//
// The platform hands out objects that own what they open: a ReadableFile
// keeps its handle and its name, and words its own failures; a WritableFile
// closes itself when it is released; a TemporaryFile removes itself unless it
// was put in place. Callers never see a handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dolmer {

// Which file a name leads to, as the system tells files apart after links:
// the device and inode on POSIX, the volume serial number and the 128-bit
// file ID on Windows.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t fileHigh = 0;
  std::uint64_t fileLow = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A file open for reading. Its failures are FileException "NAME: system
// text", with the name it was opened under.
class ReadableFile {
 public:
  ReadableFile() = default;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  // Releases the handle if close() has not, ignoring any error.
  virtual ~ReadableFile() = default;

  // The file's current size.
  virtual std::uint64_t size() = 0;
  // Reads up to into.size() bytes and returns how many arrived; 0 means end
  // of file. Interrupted reads are repeated.
  virtual std::size_t read(std::span<std::byte> into) = 0;
  // Closes the file, raising FileException when the system reports an
  // error; the handle is released either way.
  virtual void close() = 0;
  // Which file is open; empty where the platform cannot tell.
  [[nodiscard]] virtual std::optional<FileIdentity> identity() const { return std::nullopt; }
};

// A file open for writing only. Releasing it closes it; nothing is written
// on closing and errors on closing are ignored.
class WritableFile {
 public:
  WritableFile() = default;
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;
  virtual ~WritableFile() = default;

  // One block write of up to data.size() bytes; returns how many were
  // written, 0 when the platform reports failure. A write interrupted before
  // it wrote anything is repeated.
  virtual std::size_t write(std::span<const std::byte> data) noexcept = 0;
};

// A file system fault that is reported rather than raised: the name of the
// file at fault and the system's text.
struct FileFault {
  std::string name;
  std::string reason;
};

// A new file beside the file it will replace (the target), written in full,
// given the target's attributes, flushed to stable storage and only then put
// in the target's place in one step, so that readers of the target see
// either its old bytes or all of the new ones. Where the system allows, the
// file has no name until it is put in place, so that nothing is left behind
// whatever ends the program. Its failures are FileException "TARGET: system
// text", TARGET as the user names the file that target leads to; reason()
// is the system text alone. Only discard() names the temporary file.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  // Removes the file unless commit() has put it in place, as discard() does
  // but silently; the target is left as it was.
  virtual ~TemporaryFile() = default;

  // Writes all of data at the end of the file.
  virtual void append(std::span<const std::byte> data) = 0;
  // Copies up to count bytes from the source's current position to the end
  // of the file and returns how many were copied: fewer only when the
  // source ended first. The source's failures are its own.
  virtual std::uint64_t copyFrom(ReadableFile& source, std::uint64_t count) = 0;
  // After the last write: gives the file the target's owner and group, its
  // extended attributes and its permission bits, set-user-ID and
  // set-group-ID included, in that order, since a write or a change of
  // owner clears those bits. A new target gets the default bits. What cannot
  // be kept without widening access fails: a group the user is not in
  // leaves the group no permission bits and no set-group-ID, an owner that
  // cannot be kept takes set-user-ID with it; an access control list or
  // security label that cannot be set raises FileException "ATTRIBUTE:
  // system text", and a target that is no longer a regular file "TARGET:
  // not a regular file". Returns one warning line for each attribute
  // that was left out, ordinary ones the file system does not take and
  // file capabilities, which a container never needs.
  virtual std::vector<std::string> keepAttributes() = 0;
  // Has the system put everything written on stable storage.
  virtual void sync() = 0;
  // Puts the file in the target's place at once, replacing the target, and
  // has the folder's entry reach stable storage. Raises FileException
  // "TARGET: system text" when the target cannot be replaced.
  virtual void commit() = 0;
  // Removes the file now, unless it was put in place; the name and the
  // system's text when it could not be removed, and the file stays.
  virtual std::optional<FileFault> discard() = 0;
};

// What a name leads to, by the system's own rules for symbolic links.
enum class FileKind {
  kMissing,  // nothing: no file, or a link to nothing
  kRegular,  // a regular file
  kOther,    // a folder, a FIFO, a socket, a device
};

// Memory for one container's bytes, as a platform hands it out, not
// initialised. It owns the memory and gives it back to the platform when it
// goes. Empty when the memory was refused.
class ContainerBuffer final {
 public:
  // How a platform takes its memory back.
  class Release {
   public:
    virtual void release(std::byte* data, std::size_t size) noexcept = 0;

   protected:
    Release() = default;
    Release(const Release&) = default;
    Release& operator=(const Release&) = default;
    ~Release() = default;
  };

  ContainerBuffer() = default;
  // Takes data, size bytes handed out by the platform that release belongs
  // to; nullptr data makes an empty buffer.
  ContainerBuffer(std::byte* data, std::size_t size, Release& release) noexcept
      : data_(data, Giver{&release, size}), size_(data == nullptr ? 0 : size) {}

  [[nodiscard]] bool empty() const { return data_ == nullptr; }
  [[nodiscard]] std::span<std::byte> bytes() const { return {data_.get(), size_}; }

 private:
  struct Giver {
    Release* release;
    std::size_t size;
    void operator()(std::byte* data) const noexcept { release->release(data, size); }
  };
  // An array of unknown size, as the platform hands it out.
  std::unique_ptr<std::byte[], Giver> data_;  // NOLINT(modernize-avoid-c-arrays)
  std::size_t size_ = 0;
};

// What createForWriting would meet at a name, told without opening,
// creating or changing anything.
struct CreationOutlook {
  enum class Kind {
    kNew,         // nothing there, and the folder takes a new file
    kExisting,    // a regular file the user may write
    kRefused,     // the system would refuse the open; reason says why
    kNotRegular,  // a FIFO, a socket or a device: what its open does is its own
  };
  Kind kind = Kind::kRefused;
  // The system's text, for kRefused.
  std::string reason;
  // The file the name leads to, for kExisting where the platform tells it.
  std::optional<FileIdentity> identity;
};

// The most symbolic links followed in a row, as many as the Linux kernel
// follows in resolving one name.
inline constexpr int kMostLinksFollowed = 40;

class Platform {
 public:
  Platform() = default;
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;
  virtual ~Platform() = default;

  // The size recorded in the name's directory entry; the file is not
  // opened. Raises FileException "NAME: system text".
  virtual std::uint64_t querySize(const std::string& name) = 0;

  // Opens an existing file for reading, letting others read it meanwhile,
  // and remove it or put another file in its place, but not write it where
  // the platform has sharing modes. Raises
  // FileException "NAME: system text".
  virtual std::unique_ptr<ReadableFile> openForReading(const std::string& name) = 0;

  // The system's text for "file too large", used to refuse containers whose
  // size does not fit the 32-bit container size.
  virtual std::string fileTooLargeText() = 0;

  // Memory for one container's bytes, not initialised; an empty buffer when
  // the memory is refused.
  virtual ContainerBuffer allocateBuffer(std::size_t size) noexcept = 0;

  // Opens the named file for writing only, creating it when absent and
  // truncating it when present, shared with no other opener where the
  // platform has sharing modes. nullptr when the platform refuses.
  virtual std::unique_ptr<WritableFile> createForWriting(const std::string& name) = 0;

  // Opens an existing regular file for reading, without waiting on it:
  // a FIFO, a socket or a device is refused with FileException "NAME: not a
  // regular file" before anything is read. Others may read the file
  // meanwhile but not write it where the platform has sharing modes. Raises
  // FileException "NAME: system text".
  virtual std::unique_ptr<ReadableFile> openRegularForReading(const std::string& name) = 0;

  // Opens an existing file for reading and leaves no trace of the look: the
  // access time stays as it was where the system allows it, and the open
  // never waits, so a FIFO, a socket or a device is refused with
  // FileException "NAME: not a regular file" before anything is read. A
  // folder opens where the system lets it, and reading it fails as the
  // system says. Others may read and remove the file meanwhile, but not
  // write it where the platform has sharing modes. Raises FileException
  // "NAME: system text".
  virtual std::unique_ptr<ReadableFile> openUntouched(const std::string& name) = 0;

  // How many threads may call the platform at once, each on files of its
  // own, while another writes the console: the processors the program may
  // use, or 1 for a platform made for one thread.
  [[nodiscard]] virtual unsigned threadsAtOnce() const noexcept = 0;

  // What name leads to through symbolic links. Raises FileException "NAME:
  // system text" when that cannot be told: a folder on the way that may not
  // be searched, links in a circle (more than kMostLinksFollowed in a row),
  // a link the system refuses to follow.
  virtual FileKind kindOf(const std::string& name) = 0;

  // A new, empty temporary file beside the file that target leads to
  // through symbolic links, by the system's own rules: beside target itself
  // when it is no link, beside the missing file a dangling link names where
  // the system can name it. The folder is held from
  // here to the commit, so that every step happens in the same folder.
  // Raises FileException "NAME: system text" when the links cannot be
  // followed or the system refuses to create the file; reason() is the
  // system text alone.
  virtual std::unique_ptr<TemporaryFile> createTemporaryBeside(const std::string& target) = 0;

  // What createForWriting would meet at each of the names, in their order,
  // as far as the platform can tell without opening, creating or changing
  // anything; empty where it cannot tell at all. Raises nothing but memory
  // refused.
  virtual std::vector<CreationOutlook> lookBeforeCreating(
      const std::vector<std::string>& /*names*/) {
    return {};
  }

  // Why the platform never replaces what name names, whatever is there: on
  // Windows a stream of a file ("data:s"). Nothing where every name can
  // name a file, as on POSIX. Raises FileException "NAME: system text" when
  // the name cannot be made sense of.
  virtual std::optional<std::string> whyNeverReplaced(const std::string& /*name*/) {
    return std::nullopt;
  }
};

// Standard output and standard error. Write errors do not stop the
// program; a program that cares asks closeOutput() at its end.
class Console {
 public:
  Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  virtual ~Console() = default;

  // Writes the text and one line end to standard output. Line feeds within
  // the text end lines too, so a block of lines can go out in one call.
  virtual void writeLine(std::string_view text) noexcept = 0;
  // Writes the texts one after the other, then one line end, to standard
  // error. Two parts, so that a prefix and a message can be written without
  // the memory to join them.
  virtual void writeErrorLine(std::string_view prefix, std::string_view text) noexcept = 0;
  // Hands everything buffered for standard output to the system.
  virtual void flush() noexcept = 0;
  // Flushes and closes standard output: the system's text for the first
  // write or close error it met, empty when there was none. Lines written
  // afterwards go nowhere.
  virtual std::string_view closeOutput() noexcept = 0;
};

// The real platform and console of the machine the program runs on, set up
// on first use (locale for system texts, console modes, signals).
Platform& systemPlatform();
Console& systemConsole();

}  // namespace dolmer
