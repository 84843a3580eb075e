// An in-memory platform and console for in-process tests. The file system is
// a map of names to bytes; a fault is set by the step it strikes, the name it
// strikes at and the kind of failure (failAt). Every call is recorded in one
// event log, console lines included, so a test can check the order of
// operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"
#include "core/system_failure.h"

namespace dolmer::testing {

inline constexpr const char* kMissingText = "No such file or directory";
inline constexpr const char* kDirectoryText = "Is a directory";
inline constexpr const char* kTooLargeText = "File too large";
inline constexpr const char* kCloseText = "Input/output error";
inline constexpr const char* kNoSpaceText = "No space left on device";
inline constexpr const char* kDeniedText = "Permission denied";
inline constexpr const char* kLoopText = "Too many levels of symbolic links";
inline constexpr const char* kNotRegularText = "not a regular file";
inline constexpr const char* kUnsupportedText = "Operation not supported";
inline constexpr const char* kInUseText = "Device or resource busy";
inline constexpr const char* kBadNameText = "File name too long";

// The steps of the fake at which a fault can be set, each with the name a
// fault is keyed by.
enum class FakeStep : std::uint8_t {
  kSizeQuery,    // querySize: the name asked
  kOpen,         // the opens for reading: the name opened
  kRead,         // a read of an open file: its name
  kClose,        // closing a file opened for reading: its name
  kCreate,       // creating a piece file, and the look before it: the name
  kWrite,        // a write of a piece file or an append to a temporary file:
                 // the piece file's name, or the temporary file's target
  kTemporary,    // creating the temporary file beside a target: the target
  kAttributes,   // keeping the target's attributes on it: the target
  kSync,         // flushing the temporary file to storage: the target
  kCommit,       // renaming the temporary file over its target: the target
  kRemoval,      // removing the temporary file: the target
  kLock,         // locking a container: the name its links lead to
  kPlace,        // a look at where a name lies: the name looked at
  kEntry,        // a look at the entry at a name: the name looked at
  kReplacement,  // creating a replacement at a name: the name
  kFolderSync,   // flushing a folder's entries: the folder, "" for the
                 // current one
  kSeek,         // moving the position of an open file: its name
};

// One fault: how the step fails (the kinds the programs tell failures
// apart by), and where the system words it otherwise than the fake does for
// that kind, its text; where the failure is about something other than the
// step's file (an extended attribute), what it names.
struct FakeFault {
  FailureKind kind = FailureKind::kOther;
  std::string text{};
  std::string subject{};
  // At kCommit of a replacement: memory refused (std::bad_alloc) in place
  // of a failure of the system, as a platform that needs memory to rename
  // may raise.
  bool memoryRefused = false;
  // A failure by the programs' own rules, as a platform raises it
  // (ownFailure), in place of kind and text.
  std::optional<OwnReason> own{};
};

// The fake's wording of a kind: the text the system gives most often.
const char* fakeText(FailureKind kind) noexcept;

// The name the fake gives the temporary file beside a target.
std::string temporaryNameBeside(const std::string& target);

class FakePlatform final : public Platform {
 public:
  explicit FakePlatform(std::vector<std::string>& events) : events_(events) {}

  // --- The file system.
  std::map<std::string, std::string> files;
  // Directories and the size their directory entry records.
  std::map<std::string, std::uint64_t> directories;

  // --- Faults.
  // Makes `step` fail for `name` (see FakeStep for the name each step is
  // keyed by), as the system fails with `kind`, from then on.
  void failAt(FakeStep step, const std::string& name, FailureKind kind) {
    failAt(step, name, FakeFault{kind});
  }
  void failAt(FakeStep step, const std::string& name, FakeFault fault);
  // The fault set at `step` for `name`, or none. Never allocates, so that
  // the fake's noexcept steps may ask too.
  [[nodiscard]] const FakeFault* faultAt(FakeStep step, std::string_view name) const noexcept;
  // Sets the faults of other here, in place of these.
  void copyFaultsFrom(const FakePlatform& other) { faults_ = other.faults_; }

  // --- More of the file system, as it stands or as it changed behind the
  // program's back.
  // The size the directory entry records, when it differs from the bytes
  // (the file changed after it was listed).
  std::map<std::string, std::uint64_t> recordedSize;
  // The size the open file reports, when it differs from the bytes.
  std::map<std::string, std::uint64_t> openSize;
  // Symbolic links: a name and the name it leads to.
  std::map<std::string, std::string> links;
  // Hard links: a name and the name under which files holds the bytes of
  // the one file both names are. Only piece files are written through
  // links, and only the identity of files follows them.
  std::map<std::string, std::string> hardLinks;
  // Names that are there but no regular file: FIFOs, sockets, devices.
  std::set<std::string> others;
  // Of the names in others, the FIFOs and character devices that a stream
  // open (ReadOptions::asStream) reads, and the bytes their writer sends;
  // the other names in others are sockets and block devices to it.
  std::map<std::string, std::string> streams;
  // Targets whose attributes their temporary file keeps only in part: the
  // warning lines of those left out.
  std::map<std::string, std::vector<std::string>> attributeWarnings;
  // Names that name a part of a file, which no file can replace (a stream
  // of a file, where files have streams), and names the system would look
  // for on another machine: what a look at a name's place tells.
  std::set<std::string> partsOfFiles;
  std::set<std::string> onAnotherMachine;
  // Names that lead through a link of another user's, as root sees them,
  // and that link's owner: reported by lookAtName and refused by
  // regular-only opens and createTemporaryBeside.
  std::map<std::string, std::uint64_t> foreignLinks;
  // Other spellings of names, in a folder that does not tell the case of
  // letters apart: a spelling and the name it spells. Every step takes the
  // spelling for the name.
  std::map<std::string, std::string> spellings;
  // Regular files this user may not write, by the name files holds them
  // under.
  std::set<std::string> readOnly;
  // The permission bits of files, by the name files holds them under;
  // files without an entry have none to tell. A replacement sets its own.
  std::map<std::string, std::uint32_t> permissions;
  // The bits a new file is created without, as a umask.
  std::uint32_t creationMask = 022;
  // Standard input's bytes, and whether it is a regular file (its size
  // then told).
  std::string standardInput;
  bool standardInputIsFile = false;
  bool refuseAllocation = false;
  std::size_t readLimitPerCall = std::numeric_limits<std::size_t>::max();
  std::size_t writeLimitPerCall = std::numeric_limits<std::size_t>::max();
  // Bytes that may still be written before every write reports failure;
  // temporary files count too.
  std::size_t diskSpace = std::numeric_limits<std::size_t>::max();

  // --- What happened.
  [[nodiscard]] int openHandles() const { return openFiles_; }
  [[nodiscard]] int liveBuffers() const { return liveBuffers_; }
  [[nodiscard]] std::size_t largestBuffer() const { return largestBuffer_; }
  [[nodiscard]] std::size_t writeCalls() const { return writeCalls_; }

  std::uint64_t querySize(const std::string& name) override;
  // Regular-only opens refuse others, streams and folders, and names that
  // lead through a foreign link; opens that keep the access time refuse
  // others and streams and open folders; stream opens read streams and
  // files and refuse others and folders, and names that lead through a
  // foreign link; every other open opens anything there.
  std::unique_ptr<ReadableFile> openForReading(const std::string& name,
                                               const ReadOptions& options) override;
  [[nodiscard]] SystemFailure tooLargeFailure() const noexcept override;
  ContainerBuffer allocateBuffer(std::size_t size) noexcept override;
  // One: the fake's files and counts are made for one thread.
  [[nodiscard]] unsigned threadsAtOnce() const noexcept override { return 1; }
  // The kind is recorded as "kind END"; the place, the identity and the
  // link owner are not recorded: they cost the system no call of its own.
  NameLook lookAtName(const std::string& name, const LookFor& what) override;
  // Follows links and hard links to the file, and refuses the one kept
  // apart.
  std::unique_ptr<WritableFile> createForWriting(const std::string& name,
                                                 const CreateOptions& options) override;
  // The name under which files holds the bytes name leads to, through
  // symbolic and hard links; nothing recorded.
  [[nodiscard]] std::string fileOf(const std::string& name) const;
  // The name that name leads to through the links.
  std::string followLinks(const std::string& name);
  std::unique_ptr<TemporaryFile> createTemporaryBeside(const std::string& target) override;

  // One for each file that links and hard links lead to, numbered as first
  // asked; nothing for a name that leads to no file.
  std::optional<FileIdentity> identityOf(const std::string& name);
  // The name a spelling spells, or name itself.
  [[nodiscard]] std::string spelled(const std::string& name) const;
  // How many names the file has that name holds: its own and the hard
  // links to it.
  [[nodiscard]] std::uint64_t linkCountOf(const std::string& file) const;
  // Records "replacement NAME" for a name that has an entry (its new file
  // is temporaryNameBeside(name) until the commit) and "create new NAME"
  // for one that has none (the new file is made there at once); a folder
  // or another at name is refused with ownFailure(kNotRegular), a fault at
  // kReplacement raised. The new file's bits are 0666 less the creationMask, the
  // group's and others' limited by the options. The commit replaces the
  // entry at name: a link is replaced, not followed; the other names of a
  // file with several keep its old bytes.
  std::unique_ptr<TemporaryFile> createReplacement(const std::string& name,
                                                   const ReplacementOptions& options) override;
  // Records "sync folder FOLDER"; a fault at kFolderSync for the folder.
  void syncFolderOf(const std::string& name) override;
  // Standard input, from standardInput; reads fail as set at kRead for "-".
  std::unique_ptr<ReadableFile> openStandardInput() override;
  // Records "lock END" and, when it goes, "unlock END"; "lock refused END"
  // for a fault at kLock, which it raises.
  std::unique_ptr<ContainerLock> lockContainer(const std::string& container) override;
  // What createForWriting would meet: a folder and a name with a fault at
  // kCreate are refused, one in others is no regular file, and a
  // file is there with the identity of the name its links lead to.
  std::vector<CreationOutlook> lookBeforeCreating(const std::vector<std::string>& names) override;

 private:
  friend class FakeReadableFile;
  friend class FakeWritableFile;
  friend class FakeTemporaryFile;
  friend class FakeLock;
  friend class FakeReplacement;
  friend class FakeStandardInput;

  std::unique_ptr<ReadableFile> openAnything(const std::string& name);
  std::unique_ptr<ReadableFile> openRegular(const std::string& name);
  std::unique_ptr<ReadableFile> openKeepingAccessTime(const std::string& name);
  std::unique_ptr<ReadableFile> openAsStream(const std::string& name);
  // What sits at name itself, recorded as "entry NAME".
  NameEntry entryAt(const std::string& name);

  void record(std::string_view verb, std::string_view detail) noexcept;

  // Takes the container buffers back, recording each release.
  class FakeMemory final : public ContainerBuffer::Release {
   public:
    explicit FakeMemory(FakePlatform& platform) : platform_(platform) {}
    void release(std::byte* data, std::size_t size) noexcept override;

   private:
    FakePlatform& platform_;
  };

  std::vector<std::string>& events_;
  FakeMemory memory_{*this};
  int openFiles_ = 0;
  int liveBuffers_ = 0;
  std::size_t largestBuffer_ = 0;
  std::size_t writeCalls_ = 0;
  std::map<std::string, std::uint64_t> fileNumbers_;
  std::uint64_t nextFileNumber_ = 1;
  std::map<FakeStep, std::map<std::string, FakeFault, std::less<>>> faults_;
};

class FakeConsole final : public Console {
 public:
  explicit FakeConsole(std::vector<std::string>& events) : events_(events) {}

  std::vector<std::string> out;
  std::vector<std::string> err;
  int flushes = 0;
  // How many flushes came before the latest line on standard error.
  int flushesBeforeError = 0;
  // Lines the fake could not keep because memory was refused.
  int lostLines = 0;

  void writeLine(std::string_view text) noexcept override;
  // The prefix and the text, joined, are one entry of err.
  void writeErrorLine(std::string_view prefix, std::string_view text) noexcept override;
  void flush() noexcept override { ++flushes; }
  bool passLinesOn() noexcept override {
    ++handOvers;
    return !lineRefused;
  }
  std::string_view closeOutput() noexcept override;
  // Bytes go to outBytes, each call recorded as "bytes N"; once outBytes
  // holds bytesTaken, the rest is refused as a line is.
  void writeOutputBytes(std::span<const std::byte> bytes) noexcept override;
  // Text goes to errText, recorded as "error text TEXT".
  void writeErrorText(std::string_view text) noexcept override;
  [[nodiscard]] bool errorIsTerminal() noexcept override { return errorTerminal; }

  std::string outBytes;
  std::optional<std::size_t> bytesTaken;
  std::string errText;
  bool errorTerminal = false;

  // How many times the program asked whether its lines got through.
  int handOvers = 0;
  // Standard output takes this many lines and refuses the ones after
  // them, as a pipe whose reader has gone; closeOutput then reports
  // outputError.
  std::optional<std::size_t> linesTaken;
  bool lineRefused = false;

  // The error standard output reports when it is closed.
  std::string outputError;
  bool outputClosed = false;

 private:
  std::vector<std::string>& events_;
};

// A fake platform and console sharing one event log.
struct FakeSystem {
  std::vector<std::string> events;
  FakePlatform platform{events};
  FakeConsole console{events};
};

}  // namespace dolmer::testing
