#include "fake_platform.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <utility>

#include "core/block_stream.h"
#include "core/failures.h"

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

// --- How a fault crosses the seam. Each step asks faultAt where it begins;
// these turn the fault into the form that step fails with.

const char* fakeText(FakeKind kind) noexcept {
  switch (kind) {
    case FakeKind::kMissing:
      return kMissingText;
    case FakeKind::kNotRegular:
      return kNotRegularText;
    case FakeKind::kTooLarge:
      return kTooLargeText;
    case FakeKind::kNoSpace:
      return kNoSpaceText;
    case FakeKind::kInUse:
      return kInUseText;
    case FakeKind::kRefused:
      return kDeniedText;
    case FakeKind::kBadName:
      return kBadNameText;
    case FakeKind::kOther:
      break;
  }
  return kCloseText;
}

namespace {

// The text the system gives for the fault.
std::string textOf(const FakeFault& fault) {
  return fault.text.empty() ? std::string(fakeText(fault.kind)) : fault.text;
}

// The FileException of most steps: "NAME: text", NAME the step's file or
// what the fault is about.
[[noreturn]] void raise(const FakeFault& fault, const std::string& name) {
  throw FileException(fault.subject.empty() ? name : fault.subject, textOf(fault));
}

// Raises the fault set at step for key, if any, naming name.
void raiseAt(const FakePlatform& platform, FakeStep step, const std::string& key,
             const std::string& name) {
  if (const FakeFault* fault = platform.faultAt(step, key)) raise(*fault, name);
}

void raiseAt(const FakePlatform& platform, FakeStep step, const std::string& name) {
  raiseAt(platform, step, name, name);
}

}  // namespace

void FakePlatform::failAt(FakeStep step, const std::string& name, FakeFault fault) {
  faults_[step].insert_or_assign(name, std::move(fault));
}

const FakeFault* FakePlatform::faultAt(FakeStep step, std::string_view name) const noexcept {
  const auto atStep = faults_.find(step);
  if (atStep == faults_.end()) return nullptr;
  const auto fault = atStep->second.find(name);
  return fault == atStep->second.end() ? nullptr : &fault->second;
}

// A container opened on the fake file system. It reads from the bytes the
// file system holds at the time of each read.
class FakeReadableFile final : public ReadableFile {
 public:
  FakeReadableFile(FakePlatform& platform, std::string name)
      : platform_(platform), name_(std::move(name)) {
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
    if (auto it = platform_.openSize.find(name_); it != platform_.openSize.end()) {
      return it->second;
    }
    if (auto it = platform_.directories.find(name_); it != platform_.directories.end()) {
      return it->second;
    }
    return platform_.files.at(name_).size();
  }

  std::optional<FileIdentity> identity() override { return platform_.identityOf(name_); }

  std::size_t read(std::span<std::byte> into) override {
    platform_.record("read", name_);
    if (platform_.directories.contains(name_)) throw FileException(name_, kDirectoryText);
    raiseAt(platform_, FakeStep::kRead, name_);
    const std::string& bytes = platform_.files.at(name_);
    const std::size_t left = bytes.size() - std::min(position_, bytes.size());
    const std::size_t got = std::min({into.size(), left, platform_.readLimitPerCall});
    std::memcpy(into.data(), bytes.data() + position_, got);
    position_ += got;
    return got;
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
  std::size_t position_ = 0;
  bool open_ = true;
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

  std::size_t write(std::span<const std::byte> data) noexcept override {
    ++platform_.writeCalls_;
    // A write that fails writes nothing.
    const std::size_t written =
        platform_.faultAt(FakeStep::kWrite, name_) != nullptr
            ? 0
            : std::min({data.size(), platform_.writeLimitPerCall, platform_.diskSpace});
    try {
      platform_.record("write", name_ + " " + std::to_string(written));
      platform_.files[file_].append(reinterpret_cast<const char*>(data.data()), written);
    } catch (const std::bad_alloc&) {
      return 0;  // memory refused: the fake disk takes nothing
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
    raiseAt(platform_, FakeStep::kTemporary, target_, name_);
    platform_.files[name_].clear();
    ++platform_.openFiles_;
  }
  FakeTemporaryFile(const FakeTemporaryFile&) = delete;
  FakeTemporaryFile& operator=(const FakeTemporaryFile&) = delete;
  ~FakeTemporaryFile() override {
    if (!committed_ && !discarded_) static_cast<void>(discard());
  }

  std::optional<FileFault> discard() override {
    if (committed_ || discarded_) return std::nullopt;
    platform_.record("remove", name_);
    if (const FakeFault* fault = platform_.faultAt(FakeStep::kRemoval, target_)) {
      discarded_ = true;
      --platform_.openFiles_;
      return FileFault{name_, textOf(*fault)};
    }
    // Removing the file gives its space back.
    const auto file = platform_.files.find(name_);
    const std::size_t size = file == platform_.files.end() ? 0 : file->second.size();
    if (platform_.diskSpace <= std::numeric_limits<std::size_t>::max() - size) {
      platform_.diskSpace += size;
    }
    platform_.files.erase(name_);
    --platform_.openFiles_;
    discarded_ = true;
    return std::nullopt;
  }

  std::vector<std::string> keepAttributes() override {
    platform_.record("attributes", name_);
    raiseAt(platform_, FakeStep::kAttributes, target_, name_);
    auto warnings = platform_.attributeWarnings.find(target_);
    return warnings == platform_.attributeWarnings.end() ? std::vector<std::string>{}
                                                         : warnings->second;
  }

  void append(std::span<const std::byte> data) override {
    ++platform_.writeCalls_;
    const FakeFault* fault = platform_.faultAt(FakeStep::kWrite, target_);
    const std::size_t written = fault != nullptr ? 0 : std::min(data.size(), platform_.diskSpace);
    platform_.record("append", name_ + " " + std::to_string(written));
    if (fault != nullptr) raise(*fault, name_);
    platform_.files[name_].append(reinterpret_cast<const char*>(data.data()), written);
    platform_.diskSpace -= written;
    if (written < data.size()) throw FileException(name_, kNoSpaceText);
  }

  std::uint64_t copyFrom(ReadableFile& source, std::uint64_t count) override {
    return streamBlocks(source, count, [this](std::span<const std::byte> block) { append(block); });
  }

  void sync() override {
    platform_.record("sync", name_);
    raiseAt(platform_, FakeStep::kSync, target_, name_);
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
  FakePlatform& platform_;
  std::string target_;
  std::string name_;
  bool committed_ = false;
  bool discarded_ = false;
};

std::string temporaryNameBeside(const std::string& target) { return target + ".tmp"; }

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
  throw FileException(name, kMissingText);
}

std::unique_ptr<ReadableFile> FakePlatform::openForReading(const std::string& name,
                                                           const ReadOptions& options) {
  if (options.keepAccessTime) return openKeepingAccessTime(name);
  if (options.regularOnly) return openRegular(name);
  return openAnything(name);
}

std::unique_ptr<ReadableFile> FakePlatform::openAnything(const std::string& name) {
  record("open", name);
  raiseAt(*this, FakeStep::kOpen, name);
  if (!files.contains(name) && !directories.contains(name)) throw FileException(name, kMissingText);
  return std::make_unique<FakeReadableFile>(*this, name);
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
  if (faultAt(FakeStep::kCreate, name) != nullptr || directories.contains(name)) return nullptr;
  std::string file = fileOf(name);
  if (kept && identityOf(file) == *kept) return nullptr;
  files[file].clear();
  return std::make_unique<FakeWritableFile>(*this, name, std::move(file));
}

std::string FakePlatform::fileOf(const std::string& name) const {
  std::string current = name;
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
  throw FileException(name, kLoopText);
}

std::unique_ptr<TemporaryFile> FakePlatform::createTemporaryBeside(const std::string& target) {
  if (const auto link = foreignLinks.find(target); link != foreignLinks.end()) {
    throw FileException(target, foreignLinkText(link->second));
  }
  return std::make_unique<FakeTemporaryFile>(*this, followLinks(target));
}

std::optional<FileIdentity> FakePlatform::identityOf(const std::string& name) {
  // Not recorded: the identity is asked of every piece.
  const std::string file = fileOf(name);
  if (!files.contains(file)) return std::nullopt;
  const auto number = fileNumbers_.try_emplace(file, fileNumbers_.size() + 1).first;
  return FileIdentity{.volume = 1, .file = {number->second, 0}};
}

std::unique_ptr<ContainerLock> FakePlatform::lockContainer(const std::string& container) {
  const std::string end = followLinks(container);
  if (const FakeFault* fault = faultAt(FakeStep::kLock, end)) {
    record("lock refused", end);
    return std::make_unique<ContainerLock>(textOf(*fault));
  }
  if (!files.contains(end)) return std::make_unique<ContainerLock>();
  return std::make_unique<FakeLock>(*this, end);
}

std::unique_ptr<ReadableFile> FakePlatform::openRegular(const std::string& name) {
  if (const auto link = foreignLinks.find(name); link != foreignLinks.end()) {
    record("open", name);
    throw FileException(name, foreignLinkText(link->second));
  }
  if (others.contains(name) || directories.contains(name)) {
    record("open", name);
    throw FileException(name, kNotRegularText);
  }
  return openAnything(name);
}

std::unique_ptr<ReadableFile> FakePlatform::openKeepingAccessTime(const std::string& name) {
  record("look", name);
  raiseAt(*this, FakeStep::kOpen, name);
  if (others.contains(name)) throw FileException(name, kNotRegularText);
  if (!files.contains(name) && !directories.contains(name)) throw FileException(name, kMissingText);
  return std::make_unique<FakeReadableFile>(*this, name);
}

NameLook FakePlatform::lookAtName(const std::string& name, const LookFor& what) {
  NameLook look;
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
      look.kind = files.contains(end) ? FileKind::kRegular : FileKind::kMissing;
    }
  }
  if (what.identity) look.identity = identityOf(name);
  return look;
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
    } else if (files.contains(fileOf(end))) {
      outlook = {CreationOutlook::Kind::kExisting, std::string(), identityOf(end)};
    } else {
      outlook.kind = CreationOutlook::Kind::kNew;
    }
    outlooks.push_back(std::move(outlook));
  }
  return outlooks;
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
