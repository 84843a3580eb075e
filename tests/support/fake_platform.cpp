#include "fake_platform.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <utility>

#include "core/block_stream.h"

namespace dolmer::testing {
namespace {

// The platform and the console of one fake system share their log of
// events, and a program may use the two from two threads.
std::mutex eventsGuard;

void logEvent(std::vector<std::string>& events, std::string event) {
  const std::scoped_lock guard(eventsGuard);
  events.push_back(std::move(event));
}

}  // namespace

// --- How a fault crosses the seam. Each step asks faultAt where it begins
// and raises what it finds as the SystemFailure below, worded by the fake:
// raising one asks for no memory, as on the real platforms.

const char* fakeText(FailureKind kind) noexcept {
  switch (kind) {
    case FailureKind::kMissing:
      return kMissingText;
    case FailureKind::kNotRegular:
      return kNotRegularText;
    case FailureKind::kTooLarge:
      return kTooLargeText;
    case FailureKind::kNoSpace:
      return kNoSpaceText;
    case FailureKind::kInUse:
      return kInUseText;
    case FailureKind::kRefused:
      return kDeniedText;
    case FailureKind::kBadName:
      return kBadNameText;
    case FailureKind::kOther:
      break;
  }
  return kCloseText;
}

namespace {

// The fake's texts, each a code: those of the fake's own, then those the
// faults set, kept from failAt on, so that raising a fault needs no memory.
constexpr std::array<const char*, 11> kFixedTexts = {
    kMissingText, kDirectoryText,  kTooLargeText,    kCloseText, kNoSpaceText, kDeniedText,
    kLoopText,    kNotRegularText, kUnsupportedText, kInUseText, kBadNameText};

class FakeWording final : public FailureWording {
 public:
  [[nodiscard]] std::string text(std::int64_t code) const override {
    if (code >= 0 && static_cast<std::size_t>(code) < kFixedTexts.size()) {
      return kFixedTexts.at(static_cast<std::size_t>(code));
    }
    const std::scoped_lock guard(setTextsGuard_);
    const auto set = static_cast<std::size_t>(code) - kFixedTexts.size();
    return set < setTexts_.size() ? setTexts_[set] : std::string("unknown fault");
  }

  // The code of text, found without asking for memory; -1 for a text not
  // kept.
  [[nodiscard]] std::int64_t codeOf(std::string_view text) const noexcept {
    for (std::size_t code = 0; code < kFixedTexts.size(); ++code) {
      if (text == kFixedTexts.at(code)) return static_cast<std::int64_t>(code);
    }
    const std::scoped_lock guard(setTextsGuard_);
    const auto set = std::find(setTexts_.begin(), setTexts_.end(), text);
    if (set == setTexts_.end()) return -1;
    return static_cast<std::int64_t>(kFixedTexts.size()) + (set - setTexts_.begin());
  }

  // Keeps a fault's own text, once.
  void keep(const std::string& text) {
    if (text.empty() || codeOf(text) >= 0) return;
    const std::scoped_lock guard(setTextsGuard_);
    setTexts_.push_back(text);
  }

 private:
  mutable std::mutex setTextsGuard_;
  std::deque<std::string> setTexts_;
};

FakeWording& fakeWording() {
  static FakeWording wording;
  return wording;
}

// A failure of the fake's own, in one of its fixed texts.
SystemFailure fakeFailure(FailureKind kind, const char* text) noexcept {
  return {kind, fakeWording().codeOf(text), fakeWording()};
}

std::int64_t codeOf(const FakeFault& fault) noexcept {
  return fakeWording().codeOf(fault.text.empty() ? fakeText(fault.kind)
                                                 : std::string_view(fault.text));
}

// The failure a fault makes. Only a failure about something the caller did
// not name holds memory: its subject.
SystemFailure failureOf(const FakeFault& fault, const std::string& subject) {
  return {fault.kind, codeOf(fault), fakeWording(), subject};
}

SystemFailure failureOf(const FakeFault& fault) {
  if (fault.own) return ownFailure(*fault.own);
  if (!fault.subject.empty()) return failureOf(fault, fault.subject);
  return {fault.kind, codeOf(fault), fakeWording()};
}

// Raises the fault set at step for name, if any.
void raiseAt(const FakePlatform& platform, FakeStep step, const std::string& name) {
  if (const FakeFault* fault = platform.faultAt(step, name)) throw failureOf(*fault);
}

// The text the system gives for the fault, where a look tells it as a value.
std::string textOf(const FakeFault& fault) {
  return fault.text.empty() ? std::string(fakeText(fault.kind)) : fault.text;
}

// One read of bytes from position on, no more than limit at once; the
// position moves past what was read.
std::size_t readOn(const std::string& bytes, std::size_t& position, std::span<std::byte> into,
                   std::size_t limit) {
  const std::size_t left = bytes.size() - std::min(position, bytes.size());
  const std::size_t got = std::min({into.size(), left, limit});
  std::memcpy(into.data(), bytes.data() + position, got);
  position += got;
  return got;
}

}  // namespace

void FakePlatform::failAt(FakeStep step, const std::string& name, FakeFault fault) {
  fakeWording().keep(fault.text);
  faults_[step].insert_or_assign(name, std::move(fault));
}

const FakeFault* FakePlatform::faultAt(FakeStep step, std::string_view name) const noexcept {
  const auto atStep = faults_.find(step);
  if (atStep == faults_.end()) return nullptr;
  const auto fault = atStep->second.find(name);
  return fault == atStep->second.end() ? nullptr : &fault->second;
}

// A container opened on the fake file system. It reads from the bytes the
// file system holds at the time of each read; a stream (a FIFO or a
// character device opened as ReadOptions::asStream says) reads the bytes
// its writer sends, has no size and cannot be sought in.
class FakeReadableFile final : public ReadableFile {
 public:
  FakeReadableFile(FakePlatform& platform, std::string name, bool stream = false)
      : platform_(platform),
        name_(std::move(name)),
        file_(platform_.fileOf(name_)),
        stream_(stream) {
    ++platform_.openFiles_;
  }
  FakeReadableFile(const FakeReadableFile&) = delete;
  FakeReadableFile& operator=(const FakeReadableFile&) = delete;
  ~FakeReadableFile() override {
    if (!open_) return;
    platform_.record("discard", name_);
    --platform_.openFiles_;
  }

  std::uint64_t size() override {
    platform_.record("size", name_);
    if (stream_) return 0;
    if (auto it = platform_.openSize.find(name_); it != platform_.openSize.end()) {
      return it->second;
    }
    if (auto it = platform_.directories.find(name_); it != platform_.directories.end()) {
      return it->second;
    }
    return platform_.files.at(file_).size();
  }

  std::optional<FileIdentity> identity() override { return platform_.identityOf(name_); }

  void seekTo(std::uint64_t offset) override {
    platform_.record("seek", name_ + " " + std::to_string(offset));
    raiseAt(platform_, FakeStep::kSeek, name_);
    if (stream_) throw fakeFailure(FailureKind::kOther, "Illegal seek");
    position_ = static_cast<std::size_t>(offset);
  }

  std::optional<std::uint32_t> permissionBits() override {
    const auto bits = platform_.permissions.find(file_);
    if (bits == platform_.permissions.end()) return std::nullopt;
    return bits->second;
  }

  std::size_t read(std::span<std::byte> into) override {
    platform_.record("read", name_);
    if (platform_.directories.contains(name_)) {
      throw fakeFailure(FailureKind::kNotRegular, kDirectoryText);
    }
    raiseAt(platform_, FakeStep::kRead, name_);
    const std::string& bytes = stream_ ? platform_.streams.at(name_) : platform_.files.at(file_);
    return readOn(bytes, position_, into, platform_.readLimitPerCall);
  }

  void close() override {
    platform_.record("close", name_);
    open_ = false;
    --platform_.openFiles_;
    raiseAt(platform_, FakeStep::kClose, name_);
  }

 private:
  FakePlatform& platform_;
  std::string name_;
  // The name files holds the bytes under.
  std::string file_;
  bool stream_;
  std::size_t position_ = 0;
  bool open_ = true;
};

// Standard input: bytes the test gives, a regular file or a pipe.
class FakeStandardInput final : public ReadableFile {
 public:
  explicit FakeStandardInput(FakePlatform& platform) : platform_(platform) {}

  std::uint64_t size() override {
    return platform_.standardInputIsFile ? platform_.standardInput.size() : 0;
  }

  std::size_t read(std::span<std::byte> into) override {
    platform_.record("read", "-");
    raiseAt(platform_, FakeStep::kRead, "-");
    return readOn(platform_.standardInput, position_, into, platform_.readLimitPerCall);
  }

  // A file given as standard input seeks as any file; a pipe cannot.
  void seekTo(std::uint64_t offset) override {
    platform_.record("seek", "- " + std::to_string(offset));
    if (!platform_.standardInputIsFile) throw fakeFailure(FailureKind::kOther, "Illegal seek");
    position_ = static_cast<std::size_t>(offset);
  }

  // Standard input stays open.
  void close() override { platform_.record("close", "-"); }

 private:
  FakePlatform& platform_;
  std::size_t position_ = 0;
};

// A piece file on the fake file system. Writes honour the write limit and
// the disk space left.
class FakeWritableFile final : public WritableFile {
 public:
  FakeWritableFile(FakePlatform& platform, const std::string& name)
      : FakeWritableFile(platform, name, name) {}
  // Named name, its bytes in the files entry of file.
  FakeWritableFile(FakePlatform& platform, std::string name, std::string file)
      : platform_(platform), name_(std::move(name)), file_(std::move(file)) {
    ++platform_.openFiles_;
  }
  FakeWritableFile(const FakeWritableFile&) = delete;
  FakeWritableFile& operator=(const FakeWritableFile&) = delete;
  ~FakeWritableFile() override {
    platform_.record("close", name_);
    --platform_.openFiles_;
  }

  // A write that fails writes nothing; one that can write nothing (no
  // space, or a limit of none a call) fails for want of space.
  std::size_t write(std::span<const std::byte> data) override {
    ++platform_.writeCalls_;
    const FakeFault* fault = platform_.faultAt(FakeStep::kWrite, name_);
    const std::size_t written =
        fault != nullptr
            ? 0
            : std::min({data.size(), platform_.writeLimitPerCall, platform_.diskSpace});
    platform_.record("write", name_ + " " + std::to_string(written));
    if (fault != nullptr) throw failureOf(*fault);
    if (written == 0) throw fakeFailure(FailureKind::kNoSpace, kNoSpaceText);
    try {
      platform_.files[file_].append(reinterpret_cast<const char*>(data.data()), written);
    } catch (const std::bad_alloc&) {
      // Memory refused to the fake is no memory of the program's: the fake
      // disk takes nothing, as a full one.
      throw fakeFailure(FailureKind::kNoSpace, kNoSpaceText);
    }
    platform_.diskSpace -= written;
    return written;
  }

 private:
  FakePlatform& platform_;
  std::string name_;
  std::string file_;
};

// A temporary file on the fake file system, under temporaryNameBeside of
// its target. Appends honour the disk space left.
class FakeTemporaryFile final : public TemporaryFile {
 public:
  FakeTemporaryFile(FakePlatform& platform, std::string target)
      : platform_(platform), target_(std::move(target)), name_(temporaryNameBeside(target_)) {
    platform_.record("create temporary", name_);
    raiseAt(platform_, FakeStep::kTemporary, target_);
    platform_.files[name_].clear();
    ++platform_.openFiles_;
  }
  FakeTemporaryFile(const FakeTemporaryFile&) = delete;
  FakeTemporaryFile& operator=(const FakeTemporaryFile&) = delete;
  ~FakeTemporaryFile() override { static_cast<void>(remove()); }

  [[nodiscard]] const std::string& shownName() const override { return target_; }

  void discard() override {
    if (const FakeFault* fault = remove()) {
      // About the temporary file, which the program did not name.
      throw failureOf(*fault, name_);
    }
  }

  std::vector<std::string> keepAttributes() override {
    platform_.record("attributes", name_);
    raiseAt(platform_, FakeStep::kAttributes, target_);
    auto warnings = platform_.attributeWarnings.find(target_);
    return warnings == platform_.attributeWarnings.end() ? std::vector<std::string>{}
                                                         : warnings->second;
  }

  void append(std::span<const std::byte> data) override {
    ++platform_.writeCalls_;
    const FakeFault* fault = platform_.faultAt(FakeStep::kWrite, target_);
    const std::size_t written = fault != nullptr ? 0 : std::min(data.size(), platform_.diskSpace);
    platform_.record("append", name_ + " " + std::to_string(written));
    if (fault != nullptr) throw failureOf(*fault);
    platform_.files[name_].append(reinterpret_cast<const char*>(data.data()), written);
    platform_.diskSpace -= written;
    if (written < data.size()) throw fakeFailure(FailureKind::kNoSpace, kNoSpaceText);
  }

  // The source's failures are those of FailureSide::kSource, as
  // streamBlocks raises them.
  std::uint64_t copyFrom(ReadableFile& source, std::uint64_t count) override {
    return streamBlocks(source, count, [this](std::span<const std::byte> block) { append(block); });
  }

  void sync() override {
    platform_.record("sync", name_);
    raiseAt(platform_, FakeStep::kSync, target_);
  }

  void commit() override {
    platform_.record("rename", name_ + " " + target_);
    raiseAt(platform_, FakeStep::kCommit, target_);
    platform_.files[target_] = std::move(platform_.files[name_]);
    platform_.files.erase(name_);
    committed_ = true;
    --platform_.openFiles_;
  }

 private:
  // Removes the file unless it was put in place or removed before; the
  // fault that keeps it there, if any. Asks for no memory.
  const FakeFault* remove() noexcept {
    if (committed_ || discarded_) return nullptr;
    discarded_ = true;
    --platform_.openFiles_;
    platform_.record("remove", name_);
    if (const FakeFault* fault = platform_.faultAt(FakeStep::kRemoval, target_)) return fault;
    // Removing the file gives its space back.
    const auto file = platform_.files.find(name_);
    if (file == platform_.files.end()) return nullptr;
    const std::size_t size = file->second.size();
    if (platform_.diskSpace <= std::numeric_limits<std::size_t>::max() - size) {
      platform_.diskSpace += size;
    }
    platform_.files.erase(file);
    return nullptr;
  }

  FakePlatform& platform_;
  std::string target_;
  std::string name_;
  bool committed_ = false;
  bool discarded_ = false;
};

std::string temporaryNameBeside(const std::string& target) { return target + ".tmp"; }

// A new file at a name that never writes through what sits there: made at
// the name at once where nothing is there, beside it otherwise; the commit
// replaces the entry itself.
class FakeReplacement final : public TemporaryFile {
 public:
  FakeReplacement(FakePlatform& platform, std::string name, bool existing, std::uint32_t bits)
      : platform_(platform),
        name_(std::move(name)),
        file_(existing ? temporaryNameBeside(name_) : name_),
        existing_(existing),
        number_(platform_.nextFileNumber_++),
        keptName_(name_ + "#" + std::to_string(number_)),
        renameEvent_(file_ + " " + name_) {
    prepareTheRename();
    platform_.record(existing_ ? "replacement" : "create new", name_);
    try {
      platform_.files[file_].clear();
      platform_.permissions[file_] = bits;
      platform_.fileNumbers_[file_] = number_;
    } catch (const std::bad_alloc&) {
      // Memory refused makes no file, as on the real platforms.
      platform_.files.erase(file_);
      platform_.permissions.erase(file_);
      platform_.fileNumbers_.erase(file_);
      throw;
    }
    ++platform_.openFiles_;
  }
  FakeReplacement(const FakeReplacement&) = delete;
  FakeReplacement& operator=(const FakeReplacement&) = delete;
  ~FakeReplacement() override { static_cast<void>(remove()); }

  [[nodiscard]] const std::string& shownName() const override { return name_; }

  void append(std::span<const std::byte> data) override {
    ++platform_.writeCalls_;
    const FakeFault* fault = platform_.faultAt(FakeStep::kWrite, name_);
    const std::size_t written = fault != nullptr ? 0 : std::min(data.size(), platform_.diskSpace);
    platform_.record("append", file_ + " " + std::to_string(written));
    if (fault != nullptr) throw failureOf(*fault);
    platform_.files[file_].append(reinterpret_cast<const char*>(data.data()), written);
    platform_.diskSpace -= written;
    if (written < data.size()) throw fakeFailure(FailureKind::kNoSpace, kNoSpaceText);
  }

  std::uint64_t copyFrom(ReadableFile& source, std::uint64_t count) override {
    return streamBlocks(source, count, [this](std::span<const std::byte> block) { append(block); });
  }

  // The file has its bits from its creation.
  std::vector<std::string> keepAttributes() override { return {}; }

  void sync() override {
    platform_.record("sync", file_);
    raiseAt(platform_, FakeStep::kSync, name_);
  }

  // Takes no memory, as a rename takes none of the program's.
  void commit() override {
    platform_.record(existing_ ? "rename" : "keep", existing_ ? renameEvent_ : name_);
    if (const FakeFault* fault = platform_.faultAt(FakeStep::kCommit, name_)) {
      if (fault->memoryRefused) throw std::bad_alloc();
      throw failureOf(*fault);
    }
    if (existing_) replaceEntry();
    committed_ = true;
    --platform_.openFiles_;
  }

  void discard() override {
    if (const FakeFault* fault = remove()) throw failureOf(*fault, file_);
  }

  [[nodiscard]] std::optional<FileIdentity> identity() const override {
    return FileIdentity{.volume = 1, .file = {number_, 0}};
  }

 private:
  // The entries a commit may add, made beforehand, so that the commit
  // asks for no memory: nodes for the name and for the name the old bytes
  // keep for the other names of a file with several, and room in those
  // other names for that name.
  void prepareTheRename() {
    std::map<std::string, std::string> names;
    names.emplace(name_, std::string());
    names.emplace(keptName_, std::string());
    fileNode_ = names.extract(name_);
    keptFileNode_ = names.extract(keptName_);
    std::map<std::string, std::uint32_t> bits;
    bits.emplace(name_, 0);
    bits.emplace(keptName_, 0);
    bitsNode_ = bits.extract(name_);
    keptBitsNode_ = bits.extract(keptName_);
    std::map<std::string, std::uint64_t> numbers;
    numbers.emplace(name_, 0);
    numbers.emplace(keptName_, 0);
    numberNode_ = numbers.extract(name_);
    keptNumberNode_ = numbers.extract(keptName_);
    std::set<std::string> readOnly{keptName_};
    keptReadOnlyNode_ = readOnly.extract(keptName_);
    for (auto& link : platform_.hardLinks) {
      if (link.second == name_) link.second.reserve(keptName_.size());
    }
  }

  // Puts the new file in the place of the entry at the name: a link goes,
  // its target untouched; a name of a file with several names leaves the
  // file to its other names.
  void replaceEntry() {
    FakePlatform& p = platform_;
    if (p.links.erase(name_) == 0 && p.hardLinks.erase(name_) == 0) {
      // name_ holds the bytes of its file: the other names keep them under
      // a name of their own, with the file's number.
      bool shared = false;
      for (auto& link : p.hardLinks) {
        if (link.second == name_) {
          link.second = keptName_;
          shared = true;
        }
      }
      if (shared) keepOldBytes();
    }
    if (!p.files.contains(name_)) p.files.insert(std::move(fileNode_));
    const auto written = p.files.find(file_);
    p.files.find(name_)->second = std::move(written->second);
    p.files.erase(written);
    if (!p.permissions.contains(name_)) p.permissions.insert(std::move(bitsNode_));
    const auto bits = p.permissions.find(file_);
    p.permissions.find(name_)->second = bits->second;
    p.permissions.erase(bits);
    p.readOnly.erase(name_);
    p.fileNumbers_.erase(file_);
    if (!p.fileNumbers_.contains(name_)) p.fileNumbers_.insert(std::move(numberNode_));
    p.fileNumbers_.find(name_)->second = number_;
  }

  // The old bytes of name_, its number, bits and protection go to keptName_.
  void keepOldBytes() {
    FakePlatform& p = platform_;
    keptFileNode_.mapped() = std::move(p.files.find(name_)->second);
    p.files.insert(std::move(keptFileNode_));
    if (const auto number = p.fileNumbers_.find(name_); number != p.fileNumbers_.end()) {
      keptNumberNode_.mapped() = number->second;
      p.fileNumbers_.insert(std::move(keptNumberNode_));
    }
    if (const auto bits = p.permissions.find(name_); bits != p.permissions.end()) {
      keptBitsNode_.mapped() = bits->second;
      p.permissions.insert(std::move(keptBitsNode_));
    }
    if (p.readOnly.erase(name_) != 0) p.readOnly.insert(std::move(keptReadOnlyNode_));
  }

  // Removes the new file unless it was put in place or removed before; the
  // fault that keeps it there, if any.
  const FakeFault* remove() noexcept {
    if (committed_ || discarded_) return nullptr;
    discarded_ = true;
    --platform_.openFiles_;
    platform_.record("remove", file_);
    if (const FakeFault* fault = platform_.faultAt(FakeStep::kRemoval, name_)) return fault;
    const auto file = platform_.files.find(file_);
    if (file == platform_.files.end()) return nullptr;
    const std::size_t size = file->second.size();
    if (platform_.diskSpace <= std::numeric_limits<std::size_t>::max() - size) {
      platform_.diskSpace += size;
    }
    platform_.files.erase(file);
    platform_.permissions.erase(file_);
    platform_.fileNumbers_.erase(file_);
    return nullptr;
  }

  FakePlatform& platform_;
  std::string name_;
  std::string file_;
  bool existing_;
  std::uint64_t number_;
  std::string keptName_;
  std::string renameEvent_;
  std::map<std::string, std::string>::node_type fileNode_;
  std::map<std::string, std::string>::node_type keptFileNode_;
  std::map<std::string, std::uint32_t>::node_type bitsNode_;
  std::map<std::string, std::uint32_t>::node_type keptBitsNode_;
  std::map<std::string, std::uint64_t>::node_type numberNode_;
  std::map<std::string, std::uint64_t>::node_type keptNumberNode_;
  std::set<std::string>::node_type keptReadOnlyNode_;
  bool committed_ = false;
  bool discarded_ = false;
};

class FakeLock final : public ContainerLock {
 public:
  FakeLock(FakePlatform& platform, std::string end)
      : ContainerLock(platform.identityOf(end)), platform_(platform), end_(std::move(end)) {
    platform_.record("lock", end_);
  }
  FakeLock(const FakeLock&) = delete;
  FakeLock& operator=(const FakeLock&) = delete;
  ~FakeLock() override { platform_.record("unlock", end_); }

 private:
  FakePlatform& platform_;
  std::string end_;
};

// Records "verb detail". Never fails: an event the fake has no memory for
// is left out, so that the fake's noexcept calls stay noexcept.
void FakePlatform::record(std::string_view verb, std::string_view detail) noexcept {
  try {
    std::string event(verb);
    if (!detail.empty()) event.append(1, ' ').append(detail);
    logEvent(events_, std::move(event));
  } catch (const std::bad_alloc&) {
  }
}

std::uint64_t FakePlatform::querySize(const std::string& name) {
  record("stat", name);
  raiseAt(*this, FakeStep::kSizeQuery, name);
  if (auto it = recordedSize.find(name); it != recordedSize.end()) return it->second;
  if (auto it = directories.find(name); it != directories.end()) return it->second;
  if (auto it = files.find(name); it != files.end()) return it->second.size();
  throw fakeFailure(FailureKind::kMissing, kMissingText);
}

std::unique_ptr<ReadableFile> FakePlatform::openForReading(const std::string& name,
                                                           const ReadOptions& options) {
  if (!options.followLinks && links.contains(spelled(name))) {
    record("open", name);
    throw fakeFailure(FailureKind::kOther, kLoopText);
  }
  if (options.asStream) return openAsStream(name);
  if (options.keepAccessTime) return openKeepingAccessTime(name);
  if (options.regularOnly) return openRegular(name);
  return openAnything(name);
}

std::unique_ptr<ReadableFile> FakePlatform::openAnything(const std::string& name) {
  record("open", name);
  raiseAt(*this, FakeStep::kOpen, name);
  if (!files.contains(fileOf(name)) && !directories.contains(name)) {
    throw fakeFailure(FailureKind::kMissing, kMissingText);
  }
  return std::make_unique<FakeReadableFile>(*this, name);
}

SystemFailure FakePlatform::tooLargeFailure() const noexcept {
  return fakeFailure(FailureKind::kTooLarge, kTooLargeText);
}

ContainerBuffer FakePlatform::allocateBuffer(std::size_t size) noexcept {
  record("allocate", std::to_string(size));
  if (refuseAllocation) return {};
  auto* buffer = new (std::nothrow) std::byte[size];
  if (buffer == nullptr) return {};
  // Poison the bytes so a test notices any byte the program fails to read.
  std::memset(buffer, 0xA5, size);
  ++liveBuffers_;
  largestBuffer_ = std::max(largestBuffer_, size);
  return {buffer, size, memory_};
}

void FakePlatform::FakeMemory::release(std::byte* data, std::size_t /*size*/) noexcept {
  platform_.record("release", "");
  --platform_.liveBuffers_;
  delete[] data;
}

std::unique_ptr<WritableFile> FakePlatform::createForWriting(const std::string& name,
                                                             const CreateOptions& options) {
  const std::optional<FileIdentity>& kept = options.apartFrom;
  record("create", name);
  raiseAt(*this, FakeStep::kCreate, name);
  if (directories.contains(name)) throw fakeFailure(FailureKind::kNotRegular, kDirectoryText);
  std::string file = fileOf(name);
  if (kept && identityOf(file) == *kept) throw ownFailure(OwnReason::kContainerItself);
  files[file].clear();
  return std::make_unique<FakeWritableFile>(*this, name, std::move(file));
}

std::string FakePlatform::spelled(const std::string& name) const {
  const auto spelling = spellings.find(name);
  return spelling == spellings.end() ? name : spelling->second;
}

std::uint64_t FakePlatform::linkCountOf(const std::string& file) const {
  return 1 + static_cast<std::uint64_t>(
                 std::count_if(hardLinks.begin(), hardLinks.end(),
                               [&](const auto& link) { return link.second == file; }));
}

std::string FakePlatform::fileOf(const std::string& name) const {
  std::string current = spelled(name);
  for (int hop = 0; hop <= kMostLinksFollowed; ++hop) {
    const auto link = links.find(current);
    if (link == links.end()) break;
    current = link->second;
  }
  const auto hard = hardLinks.find(current);
  return hard == hardLinks.end() ? current : hard->second;
}

std::string FakePlatform::followLinks(const std::string& name) {
  record("follow", name);
  std::string current = name;
  for (int hop = 0; hop <= kMostLinksFollowed; ++hop) {
    const auto link = links.find(current);
    if (link == links.end()) return current;
    current = link->second;
  }
  throw fakeFailure(FailureKind::kOther, kLoopText);
}

std::unique_ptr<TemporaryFile> FakePlatform::createTemporaryBeside(const std::string& target) {
  if (const auto link = foreignLinks.find(target); link != foreignLinks.end()) {
    throw foreignLinkFailure(link->second);
  }
  return std::make_unique<FakeTemporaryFile>(*this, followLinks(target));
}

std::optional<FileIdentity> FakePlatform::identityOf(const std::string& name) {
  // Not recorded: the identity is asked of every piece.
  const std::string file = fileOf(name);
  if (!files.contains(file)) return std::nullopt;
  const auto [number, added] = fileNumbers_.try_emplace(file, nextFileNumber_);
  if (added) ++nextFileNumber_;
  return FileIdentity{.volume = 1, .file = {number->second, 0}};
}

std::unique_ptr<TemporaryFile> FakePlatform::createReplacement(const std::string& asked,
                                                               const ReplacementOptions& options) {
  const std::string name = spelled(asked);
  raiseAt(*this, FakeStep::kReplacement, name);
  if (others.contains(name) || directories.contains(name)) {
    record("replacement refused", name);
    throw ownFailure(OwnReason::kNotRegular);
  }
  const bool existing = links.contains(name) || hardLinks.contains(name) || files.contains(name);
  const std::uint32_t bits = 0666U & ~creationMask & (0700U | (options.sharedBitsLimit & 077U));
  return std::make_unique<FakeReplacement>(*this, name, existing, bits);
}

void FakePlatform::syncFolderOf(const std::string& name) {
  const std::string folder = name.substr(0, leafStart(name));
  record("sync folder", folder);
  raiseAt(*this, FakeStep::kFolderSync, folder);
}

std::unique_ptr<ReadableFile> FakePlatform::openStandardInput() {
  record("open", "-");
  return std::make_unique<FakeStandardInput>(*this);
}

std::unique_ptr<ContainerLock> FakePlatform::lockContainer(const std::string& container) {
  const std::string end = followLinks(container);
  if (const FakeFault* fault = faultAt(FakeStep::kLock, end)) {
    record("lock refused", end);
    throw failureOf(*fault);
  }
  if (!files.contains(end)) return std::make_unique<ContainerLock>();
  return std::make_unique<FakeLock>(*this, end);
}

std::unique_ptr<ReadableFile> FakePlatform::openRegular(const std::string& name) {
  if (const auto link = foreignLinks.find(name); link != foreignLinks.end()) {
    record("open", name);
    throw foreignLinkFailure(link->second);
  }
  if (others.contains(name) || directories.contains(name)) {
    record("open", name);
    throw ownFailure(OwnReason::kNotRegular);
  }
  return openAnything(name);
}

std::unique_ptr<ReadableFile> FakePlatform::openAsStream(const std::string& name) {
  if (const auto link = foreignLinks.find(name); link != foreignLinks.end()) {
    record("open", name);
    throw foreignLinkFailure(link->second);
  }
  if (streams.contains(name)) {
    record("open stream", name);
    raiseAt(*this, FakeStep::kOpen, name);
    return std::make_unique<FakeReadableFile>(*this, name, true);
  }
  if (others.contains(name) || directories.contains(name)) {
    record("open", name);
    throw ownFailure(OwnReason::kNotAStream);
  }
  return openAnything(name);
}

std::unique_ptr<ReadableFile> FakePlatform::openKeepingAccessTime(const std::string& name) {
  record("look", name);
  raiseAt(*this, FakeStep::kOpen, name);
  if (others.contains(name)) throw ownFailure(OwnReason::kNotRegular);
  if (!files.contains(fileOf(name)) && !directories.contains(name)) {
    throw fakeFailure(FailureKind::kMissing, kMissingText);
  }
  return std::make_unique<FakeReadableFile>(*this, name);
}

NameLook FakePlatform::lookAtName(const std::string& asked, const LookFor& what) {
  const std::string name = spelled(asked);
  NameLook look;
  if (what.place) {
    raiseAt(*this, FakeStep::kPlace, name);
    look.namesAPartOfAFile = partsOfFiles.contains(name);
    look.onAnotherMachine = onAnotherMachine.contains(name);
    if (look.namesAPartOfAFile || look.onAnotherMachine) return look;
  }
  if (what.foreignLinkOwner) {
    if (const auto link = foreignLinks.find(name); link != foreignLinks.end()) {
      look.foreignLinkOwner = link->second;
      return look;
    }
  }
  if (what.kind) {
    const std::string end = followLinks(name);
    record("kind", end);
    if (others.contains(end) || directories.contains(end)) {
      look.kind = FileKind::kOther;
    } else {
      look.kind = files.contains(fileOf(end)) ? FileKind::kRegular : FileKind::kMissing;
    }
  }
  if (what.identity) look.identity = identityOf(name);
  if (what.entry) look.entry = entryAt(name);
  return look;
}

NameEntry FakePlatform::entryAt(const std::string& name) {
  record("entry", name);
  raiseAt(*this, FakeStep::kEntry, name);
  NameEntry entry;
  if (links.contains(name)) {
    entry.kind = NameEntry::Kind::kLink;
    // The link's own file, numbered apart from the names of files.
    const auto [number, added] = fileNumbers_.try_emplace("\x01link " + name, nextFileNumber_);
    if (added) ++nextFileNumber_;
    entry.identity = FileIdentity{.volume = 1, .file = {number->second, 0}};
  } else if (others.contains(name) || directories.contains(name)) {
    entry.kind = NameEntry::Kind::kOther;
  } else if (const std::string file = fileOf(name); files.contains(file)) {
    entry.kind = NameEntry::Kind::kRegular;
    entry.identity = identityOf(name);
    entry.linkCount = linkCountOf(file);
    entry.writable = !readOnly.contains(file);
  }
  return entry;
}

std::vector<CreationOutlook> FakePlatform::lookBeforeCreating(
    const std::vector<std::string>& names) {
  std::vector<CreationOutlook> outlooks;
  for (const std::string& name : names) {
    const std::string end = followLinks(name);
    record("creation look", end);
    const FakeFault* refusal = faultAt(FakeStep::kCreate, name);
    if (refusal == nullptr) refusal = faultAt(FakeStep::kCreate, end);
    CreationOutlook outlook;
    if (directories.contains(end)) {
      outlook.reason = kDirectoryText;
    } else if (refusal != nullptr) {
      outlook.reason = textOf(*refusal);
    } else if (others.contains(end)) {
      outlook = {CreationOutlook::Kind::kNotRegular, kNotRegularText, std::nullopt};
    } else if (readOnly.contains(fileOf(end))) {
      outlook.reason = kDeniedText;
    } else if (files.contains(fileOf(end))) {
      outlook = {CreationOutlook::Kind::kExisting, std::string(), identityOf(end)};
    } else {
      outlook.kind = CreationOutlook::Kind::kNew;
    }
    outlooks.push_back(std::move(outlook));
  }
  return outlooks;
}

void FakeConsole::writeOutputBytes(std::span<const std::byte> bytes) noexcept {
  std::size_t taken = bytes.size();
  if (bytesTaken) taken = std::min(taken, *bytesTaken - std::min(*bytesTaken, outBytes.size()));
  if (taken < bytes.size()) lineRefused = true;
  try {
    outBytes.append(reinterpret_cast<const char*>(bytes.data()), taken);
    logEvent(events_, "bytes " + std::to_string(bytes.size()));
  } catch (const std::bad_alloc&) {
    ++lostLines;
  }
}

void FakeConsole::writeErrorText(std::string_view text) noexcept {
  try {
    errText.append(text);
    logEvent(events_, "error text " + std::string(text));
  } catch (const std::bad_alloc&) {
    ++lostLines;
  }
}

std::string_view FakeConsole::closeOutput() noexcept {
  outputClosed = true;
  return outputError;
}

// Console writes cannot fail; a line the fake has no memory to keep is
// counted as lost.
// Each line feed in the text ends a line, as on the real consoles.
void FakeConsole::writeLine(std::string_view text) noexcept {
  for (;;) {
    const std::size_t end = text.find('\n');
    if (linesTaken && out.size() >= *linesTaken) {
      lineRefused = true;
      return;
    }
    const std::string_view line = text.substr(0, end);
    try {
      out.emplace_back(line);
      logEvent(events_, "print " + std::string(line));
    } catch (const std::bad_alloc&) {
      ++lostLines;
    }
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

void FakeConsole::writeErrorLine(std::string_view prefix, std::string_view text) noexcept {
  flushesBeforeError = flushes;
  try {
    std::string line(prefix);
    line += text;
    logEvent(events_, "error " + line);
    err.push_back(std::move(line));
  } catch (const std::bad_alloc&) {
    ++lostLines;
  }
}

}  // namespace dolmer::testing
