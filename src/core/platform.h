// The seam between the programs and the operating system. The rest of the program
// talks to the file system and the console only through these interfaces;
// each platform implements them in a source file of its own, and the tests
// replace them with an in-memory fake.
//
// The platform hands out objects that own what they open: a ReadableFile
// keeps its handle; a WritableFile closes itself when it is released; a
// TemporaryFile removes itself unless it was put in place. Callers never
// see a handle.
//
// Every call here fails one way: it raises SystemFailure (a kind, for a copy
// the side, and the system's error number, worded when printed). No call
// reports a failure by a null, a zero count or an empty value, and none
// words a line: the caller knows the name it passed and words "NAME: text"
// itself. Memory refused is std::bad_alloc, as anywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/system_failure.h"

namespace dolmer {

// What tells one file from every other, whatever name leads to it: on POSIX
// the device and the inode number, on Windows the volume serial number and
// the 128-bit file id. Two names with one identity are one file.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::array<std::uint64_t, 2> file{};
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The writing end of a copy that a platform makes between two files of its
// own without passing the bytes through the program, such as a copy inside
// the kernel; each platform that makes such copies defines it for its files.
class SystemCopyTarget;

// A file open for reading. Its failures are SystemFailure.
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
  // Which file is open, found with no call to the system of its own where
  // size() has already asked; nothing where the platform cannot tell.
  virtual std::optional<FileIdentity> identity() { return std::nullopt; }
  // Moves up to count bytes from the current position to the end of target
  // without passing them through the program, and returns how many it
  // moved: fewer where the file ended or the system would move no more, the
  // rest then going through memory; 0 where the platform makes no such
  // copies. Raises nothing: a refused copy is a copy through memory, whose
  // reads and writes report a fault under the name of the file at fault.
  virtual std::uint64_t copyWithinSystem(SystemCopyTarget& /*target*/, std::uint64_t /*count*/) {
    return 0;
  }
  // Moves the position to offset bytes from the start, so that the next
  // read or copy begins there; an offset past the end reads nothing.
  virtual void seekTo(std::uint64_t offset) = 0;
  // The file's permission bits (POSIX mode & 07777) where files have them,
  // as the latest size() found them; nothing on other systems.
  virtual std::optional<std::uint32_t> permissionBits() { return std::nullopt; }
  // Closes the file, raising SystemFailure when the system reports an
  // error; the handle is released either way.
  virtual void close() = 0;
};

// How a file is opened for reading. Unless it is read as a stream, the
// open never waits: a FIFO opens at once, with nothing to read and a size
// of 0, and a terminal does not become the program's.
struct ReadOptions {
  // Who else may have the file open meanwhile, where the platform has
  // sharing modes.
  enum class Sharing {
    // Others may read the file, remove it or put another file in its
    // place, but not write it.
    kReadAndRemove,
    // Others may read the file, but neither change nor remove it. A file
    // that another program holds without letting it be read (an indexer,
    // a preview, a virus scanner) is tried again with the waits of the
    // replace of a container before its refusal counts.
    kReadOnly,
  };

  // Only a regular file opens: a FIFO, a socket or a device is refused with
  // ownFailure(OwnReason::kNotRegular) before anything is read, and so is a
  // folder unless the access time is kept. Run by root, the open follows no
  // symbolic link of another user's unless the access time is kept:
  // foreignLinkFailure(owner).
  bool regularOnly = false;
  // The open leaves no trace of the look: the access time stays as it was
  // where the system allows it, and since opening a FIFO, a socket or a
  // device may do something of its own, such a file is refused as with
  // regularOnly. A folder opens where the system lets it, and reading it
  // fails as the system says. Links are followed as the system follows
  // them, whoever owns them.
  bool keepAccessTime = false;
  // The name goes to the system as a full path that may be longer than the
  // system's usual limit, where the system has such a limit, and a name the
  // system takes for a device is refused as no regular file. Otherwise the
  // system gets the name exactly as formed.
  bool longNames = false;
  Sharing sharing = Sharing::kReadAndRemove;
  // False: a name that is itself a symbolic link does not open (the
  // system's refusal, ELOOP on POSIX), so that what opens is the file whose
  // entry a look at the name saw. Folders on the way are followed.
  bool followLinks = true;
  // The file is read once from its start to its end, as a list of names
  // is; regularOnly, keepAccessTime and longNames are not asked with it.
  // Besides a regular file, a FIFO or a pipe (a named pipe "\\.\pipe\NAME"
  // where the system has those) and a character device (a terminal, a
  // console, the null device) open as a plain open opens them: the open of
  // a FIFO waits for a writer, that of a busy named pipe for a free
  // instance, and a terminal does not become the program's. A pipe ends
  // where its writer has gone; size() of anything but a regular file is 0,
  // and it cannot be sought in. A folder, a socket or a block device is
  // refused with ownFailure(OwnReason::kNotAStream) before anything is
  // read. Run by root, the open follows no symbolic link of another
  // user's: foreignLinkFailure(owner).
  bool asStream = false;
};

// A file open for writing only. Releasing it closes it; nothing is written
// on closing and errors on closing are ignored.
class WritableFile {
 public:
  WritableFile() = default;
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;
  virtual ~WritableFile() = default;

  // One block write of up to data.size() bytes, at least one; returns how
  // many were written, and raises SystemFailure when the platform reports
  // failure or writes nothing. A write interrupted before it wrote anything
  // is repeated.
  virtual std::size_t write(std::span<const std::byte> data) = 0;
};

// How a file is created for writing.
struct CreateOptions {
  // A name that leads to this file (through links, or as another hard link
  // of it) is refused, ownFailure(OwnReason::kContainerItself), before
  // anything is done to the file.
  std::optional<FileIdentity> apartFrom;
};

// A new file beside the file it will replace (the target), written in full,
// given the target's attributes, flushed to stable storage and only then put
// in the target's place in one step, so that readers of the target see
// either its old bytes or all of the new ones. Where the system allows, the
// file has no name until it is put in place, so that nothing is left behind
// whatever ends the program. Its failures are SystemFailure, about the
// file that target leads to (shownName()) unless they say otherwise.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  // Removes the file unless commit() has put it in place, as discard() does
  // but silently; the target is left as it was.
  virtual ~TemporaryFile() = default;

  // The name the user knows the file that target leads to by, for the
  // lines about its failures: target itself, or where its links lead.
  [[nodiscard]] virtual const std::string& shownName() const = 0;
  // Writes all of data at the end of the file.
  virtual void append(std::span<const std::byte> data) = 0;
  // Copies up to count bytes from the source's current position to the end
  // of the file and returns how many were copied: fewer only when the
  // source ended first. A failure of the source's reads has the side
  // FailureSide::kSource, one of this file's FailureSide::kTarget.
  virtual std::uint64_t copyFrom(ReadableFile& source, std::uint64_t count) = 0;
  // After the last write: gives the file the target's owner and group, its
  // extended attributes and its permission bits, set-user-ID and
  // set-group-ID included, in that order, since a write or a change of
  // owner clears those bits. A new target gets the default bits. What cannot
  // be kept without widening access fails: a group the user is not in
  // leaves the group no permission bits and no set-group-ID, an owner that
  // cannot be kept takes set-user-ID with it; an access control list or
  // security label that cannot be set raises SystemFailure with the
  // attribute's name as its subject, and a target that is no longer a
  // regular file ownFailure(OwnReason::kNotRegular). What the file was given
  // at its creation and the target lacks (a folder's default access control
  // list) is removed before the permission bits are set; an access control
  // list that cannot be removed raises SystemFailure with the attribute's
  // name as its subject. Returns one
  // warning line for each attribute that was left out, ordinary ones the
  // file system does not take and file capabilities, which a container
  // never needs, and for each ordinary one given that cannot be removed.
  virtual std::vector<std::string> keepAttributes() = 0;
  // Has the system put everything written on stable storage.
  virtual void sync() = 0;
  // Puts the file in the target's place at once, replacing the target, and
  // has the folder's entry reach stable storage. Raises SystemFailure when
  // the target cannot be replaced, and ownFailure(kReplacedMeanwhile) or
  // ownFailure(kCreatedMeanwhile) when the name no longer leads to the file
  // keepAttributes() took its attributes from, or to none as it did then:
  // another file is never replaced unseen.
  virtual void commit() = 0;
  // Removes the file now, unless it was put in place. Raises SystemFailure
  // with the temporary file's own name as its subject when it could not be
  // removed, and the file stays.
  virtual void discard() = 0;
  // The file written, which the target's name leads to once committed;
  // nothing where the platform cannot tell.
  [[nodiscard]] virtual std::optional<FileIdentity> identity() const { return std::nullopt; }
};

// How createReplacement makes a file at a name.
struct ReplacementOptions {
  // The permission bits the group and others may have at most, POSIX mode
  // bits (the container's own, so that a private container gives private
  // pieces); the owner may always read and write. Ignored where files have
  // no such bits, where a new file takes its folder's inherited access.
  std::uint32_t sharedBitsLimit = 0077;
};

// A hold on the file a container's name leads to, taken before its pieces
// are read and kept until it has been replaced, so that two dolmer-packs of
// one container take turns: the second waits for the first to end. Programs
// that do not ask for it are not held back. Released when it goes.
class ContainerLock {
 public:
  ContainerLock() = default;
  ContainerLock(const ContainerLock&) = delete;
  ContainerLock& operator=(const ContainerLock&) = delete;
  virtual ~ContainerLock() = default;

  // The file held, which the container's name led to once it was held;
  // nothing when no file is held or the platform cannot tell.
  [[nodiscard]] const std::optional<FileIdentity>& heldFile() const { return heldFile_; }

 protected:
  // A lock that holds the file.
  explicit ContainerLock(const std::optional<FileIdentity>& heldFile) : heldFile_(heldFile) {}

 private:
  std::optional<FileIdentity> heldFile_;
};

// What a name leads to, by the system's own rules for symbolic links.
enum class FileKind {
  kMissing,  // nothing: no file, or a link to nothing
  kRegular,  // a regular file
  kOther,    // a folder, a FIFO, a socket, a device
};

// What a look at a name is to tell; each part costs calls of its own.
struct LookFor {
  // Where the name lies: namesAPartOfAFile and onAnotherMachine.
  bool place = false;
  // The name's own entry, its link not followed: NameLook::entry.
  bool entry = false;
  bool kind = false;
  bool identity = false;
  bool foreignLinkOwner = false;
};

// What sits at a name itself, a symbolic link not followed (folders on the
// way are).
struct NameEntry {
  enum class Kind {
    kMissing,  // nothing at the name
    kRegular,  // a regular file
    kLink,     // a symbolic link, whatever it leads to, or to nothing
    kOther,    // a folder, a FIFO, a socket, a device
  };
  Kind kind = Kind::kMissing;
  // The entry's own file (the link itself for a link); nothing when
  // missing or where the platform cannot tell.
  std::optional<FileIdentity> identity;
  // How many names the file has (hard links); 1 where the platform cannot
  // tell.
  std::uint64_t linkCount = 1;
  // For a regular file: whether this user may write it.
  bool writable = false;
};

// What a name leads to, each part told where LookFor asked for it.
struct NameLook {
  // Told from the name alone, where LookFor::place asked, and either ends
  // the look before anything is opened, so that no such name goes to the
  // network: the name names a part of a file that no file can replace (a
  // stream of a file, "data:s", where files have streams) ...
  bool namesAPartOfAFile = false;
  // ... or the system would look for it on another machine: where a name
  // can be a server alone ("\\1001.m", the first piece name of a container
  // "\\10.0.0.5\s\x.bin", whose base name is "\\10").
  bool onAnotherMachine = false;
  // What the name leads to through symbolic links, by the system's own
  // rules. Where it cannot be told (a folder on the way that may not be
  // searched, links in a circle, more than kMostLinksFollowed in a row, a
  // link the system refuses to follow), the look raises SystemFailure.
  std::optional<FileKind> kind;
  // Which file the name leads to through symbolic links; empty when nothing
  // is there, or the platform cannot tell, which later steps then report.
  std::optional<FileIdentity> identity;
  // For a program run by root: the owner of the first symbolic link owned
  // by another user than root among the name's own link and the links it
  // leads on to (links among the folders on the way aside). Nothing for any
  // other user, for a name that leads through no such link, where the
  // links cannot be followed, and on platforms without such owners. Run by
  // root, a regular-only openForReading that does not keep the access time
  // and createTemporaryBeside follow no such link: they raise
  // foreignLinkFailure(owner). Once an owner is
  // found, the look goes no further: the kind and the identity are left
  // untold.
  std::optional<std::uint64_t> foreignLinkOwner;
  // What sits at the name itself, where LookFor::entry asked. Raises
  // SystemFailure where it cannot be told (a folder on the way that may not
  // be searched or is no folder).
  std::optional<NameEntry> entry;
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
  // The bytes to fill, and the bytes to read once filled.
  [[nodiscard]] std::span<std::byte> bytes() { return {data_.get(), size_}; }
  [[nodiscard]] std::span<const std::byte> bytes() const { return {data_.get(), size_}; }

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
  // False where the look saw that the name itself is no symbolic link, or
  // is not there: it then leads through no link of another user's.
  bool mayBeLink = true;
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
  // opened.
  virtual std::uint64_t querySize(const std::string& name) = 0;

  // Opens an existing file for reading, as options say.
  virtual std::unique_ptr<ReadableFile> openForReading(const std::string& name,
                                                       const ReadOptions& options) = 0;

  // The failure the system itself gives for a file too large
  // (FailureKind::kTooLarge), for the containers the programs refuse at
  // 4 GiB before the system would.
  [[nodiscard]] virtual SystemFailure tooLargeFailure() const noexcept = 0;

  // Memory for one container's bytes, not initialised; an empty buffer when
  // the memory is refused.
  virtual ContainerBuffer allocateBuffer(std::size_t size) noexcept = 0;

  // Opens the named file for writing only, creating it when absent and
  // emptying it when present, shared with no other opener where the
  // platform has sharing modes.
  virtual std::unique_ptr<WritableFile> createForWriting(const std::string& name,
                                                         const CreateOptions& options) = 0;

  // How many threads may call the platform at once, each on files of its
  // own, while another writes the console: the processors the program may
  // use, or 1 for a platform made for one thread.
  [[nodiscard]] virtual unsigned threadsAtOnce() const noexcept = 0;

  // What name leads to, as far as what asks: nothing is opened for reading
  // or writing. Raises SystemFailure only where the kind is asked for and
  // cannot be told, or where the place is asked for of a name the system
  // cannot make sense of.
  virtual NameLook lookAtName(const std::string& name, const LookFor& what) = 0;

  // A new, empty temporary file beside the file that target leads to
  // through symbolic links, by the system's own rules: beside target itself
  // when it is no link, beside the missing file a dangling link names where
  // the system can name it. The folder is held from
  // here to the commit, so that every step happens in the same folder.
  // Raises SystemFailure when the links cannot be followed or the system
  // refuses to create the file.
  virtual std::unique_ptr<TemporaryFile> createTemporaryBeside(const std::string& target) = 0;

  // Holds the file that container leads to through symbolic links against
  // other dolmer-packs, waiting for one that holds it, and checks once
  // held that the name still leads to the file held, taking the new one
  // otherwise. A lock that holds nothing where the platform has no locks.
  // Raises SystemFailure when the file is there but cannot be held.
  virtual std::unique_ptr<ContainerLock> lockContainer(const std::string& /*container*/) {
    return std::make_unique<ContainerLock>();
  }

  // What createForWriting would meet at each of the names, in their order,
  // as far as the platform can tell without opening, creating or changing
  // anything; empty where it cannot tell at all. Raises nothing but memory
  // refused.
  virtual std::vector<CreationOutlook> lookBeforeCreating(
      const std::vector<std::string>& /*names*/) {
    return {};
  }

  // A new file at name that never writes through what sits there, written
  // in full before it counts (the TemporaryFile's steps; keepAttributes()
  // gives nothing and returns no warning, the file having the bits of a
  // new file limited by options from its creation):
  // - nothing at name: the file is created there at once, exclusively
  //   (never through a link, nor over a file made meanwhile); commit()
  //   keeps it, discard() and the destructor remove it again, and so does
  //   every signal that ends the program by default;
  // - a regular file or a symbolic link at name: the file is made beside
  //   it, in name's own folder, and commit() puts it in name's place,
  //   replacing the entry itself (a link, not its target; one name of a
  //   file with several), or raises ownFailure(kReplacedMeanwhile) when
  //   another entry took the name meanwhile; nothing is written to what
  //   was there;
  // - a folder, a FIFO, a socket or a device: ownFailure(kNotRegular),
  //   with nothing created.
  // commit() does not flush the folder: syncFolderOf does, once for many.
  virtual std::unique_ptr<TemporaryFile> createReplacement(const std::string& name,
                                                           const ReplacementOptions& options) = 0;

  // createReplacement for each of names in turn, each new file appended to
  // made as soon as it is there, so that when one raises, made holds the
  // files of the names before it. A platform may make them at less cost
  // than one by one (one hold of a folder that several names share).
  virtual void createReplacements(std::span<const std::string> names,
                                  const ReplacementOptions& options,
                                  std::vector<std::unique_ptr<TemporaryFile>>& made) {
    for (const std::string& name : names) made.push_back(createReplacement(name, options));
  }

  // Has the system put the entries of the folder that name lies in on
  // stable storage (after renames into it).
  virtual void syncFolderOf(const std::string& name) = 0;

  // Standard input as a file to read, in binary; its size() is 0 where it
  // is no regular file. Closing it leaves the program's standard input
  // open.
  virtual std::unique_ptr<ReadableFile> openStandardInput() = 0;

  // Where the last part of name begins: after its last folder separator
  // ("/" on POSIX; "/", "\\" or a drive's ":" on Windows), 0 when it has
  // none.
  [[nodiscard]] virtual std::size_t leafStart(std::string_view name) const {
    const std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
  }
  // The name of leaf inside folder: folder, a separator unless folder
  // already ends with one (or is a bare drive, "C:"), then leaf.
  [[nodiscard]] virtual std::string nameInFolder(std::string_view folder,
                                                 std::string_view leaf) const {
    std::string name(folder);
    if (!name.empty() && leafStart(name) != name.size()) name += '/';
    name += leaf;
    return name;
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
  // Where standard output is a pipe or a socket, whose reader may go away,
  // flushes it, so that a gone reader shows now and not a buffer later.
  // True while every line written so far has reached standard output, or
  // sits in its buffer; false once a write has failed, a line written while
  // standard output was closed among them.
  virtual bool passLinesOn() noexcept = 0;
  // Flushes and closes standard output: the system's text for the first
  // write or close error it met, empty when there was none. A standard
  // output that was closed when the program started is no error as long as
  // no line was written to it. Lines written afterwards go nowhere.
  virtual std::string_view closeOutput() noexcept = 0;

  // Writes bytes to standard output as they are, in binary (a 0x0A byte
  // stays one byte), in order with the lines; a failure is kept for
  // closeOutput() as a line's is.
  virtual void writeOutputBytes(std::span<const std::byte> bytes) noexcept = 0;
  // Writes text to standard error with no line end, for a line rewritten in
  // place ("\r" to its start).
  virtual void writeErrorText(std::string_view text) noexcept = 0;
  // Whether standard error is a terminal.
  [[nodiscard]] virtual bool errorIsTerminal() noexcept = 0;
};

// The real platform and console of the machine the program runs on, set up
// on first use (locale for system texts, console modes, signals).
Platform& systemPlatform();
Console& systemConsole();

}  // namespace dolmer
