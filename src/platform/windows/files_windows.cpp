#include "platform/windows/files_windows.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "core/block_stream.h"
#include "core/failures.h"
#include "platform/windows/owned_handle.h"
#include "platform/windows/system_text.h"
#include "platform/windows/utf.h"
#include "platform/windows/windows_headers.h"

namespace dolmer {
namespace {

// ReadFile and WriteFile take a 32-bit count; staying well below it keeps
// every transfer the same size as on the POSIX side.
constexpr std::size_t kLargestTransfer = 0x7ffff000;

// The message of a name that is not UTF-8 and so cannot be handed to the
// file system at all.
constexpr const char* kInvalidUtf8Text = "4invalid UTF-8 sequence";

std::wstring wideNameOf(const std::string& name) {
  std::optional<std::wstring> wide = utf16FromUtf8(name);
  if (!wide) throw FileException::withMessage(kInvalidUtf8Text);
  return std::move(*wide);
}

// Called straight after the failed system call, while everything it used
// is still alive: freeing memory may change the error code.
[[noreturn]] void raiseLastError(const std::string& name) {
  const DWORD code = ::GetLastError();
  throw FileException(name, systemErrorText(code));
}

DWORD transferSize(std::size_t count) {
  return static_cast<DWORD>(std::min(count, kLargestTransfer));
}

std::uint64_t sizeOf(DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; }

constexpr DWORD kShareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The file at the end of every link on the way, opened for no data access
// and sharing everything, so it neither reads the file nor stands in
// anyone's way; backup semantics let it open a directory as well.
HANDLE openAtTheEnd(const std::wstring& wideName) {
  return ::CreateFileW(wideName.c_str(), 0, kShareEverything, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Whether a reparse point may stand for another name, as a symbolic link,
// a junction or a mount point does, and not for the file's own data held
// in another form (deduplicated, a cloud placeholder), which its own entry
// sizes. FindFirstFileW reports the entry's tag. Where it cannot (a folder
// that may not be listed, a name that ends in a separator), the point is
// followed, as the open of the read follows it.
bool mayLeadElsewhere(const std::wstring& wideName) {
  WIN32_FIND_DATAW entry{};
  const HANDLE search = ::FindFirstFileW(wideName.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return true;
  static_cast<void>(::FindClose(search));
  return IsReparseTagNameSurrogate(entry.dwReserved0) != 0;
}

// The size of the file a symbolic link, a junction or another name
// surrogate leads to. GetFileAttributesExW reports the reparse point's own
// entry; the open follows it to its end.
std::uint64_t sizeAtTheEndOf(const std::wstring& wideName, const std::string& name) {
  const OwnedHandle entry(openAtTheEnd(wideName));
  if (!entry.isOpen()) raiseLastError(name);
  BY_HANDLE_FILE_INFORMATION information{};
  if (::GetFileInformationByHandle(entry.get(), &information) == 0) raiseLastError(name);
  return sizeOf(information.nFileSizeHigh, information.nFileSizeLow);
}

// Others may read the container meanwhile, but not write it.
HANDLE openContainer(const std::string& name, DWORD sharing = FILE_SHARE_READ) {
  const std::wstring wideName = wideNameOf(name);
  const HANDLE handle = ::CreateFileW(wideName.c_str(), GENERIC_READ, sharing, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) raiseLastError(name);
  return handle;
}

// The attributes an existing file keeps when it is rewritten or replaced:
// those CreateFileW can set, less read-only, which refuses the rewrite, and
// the ones that belong to the storage system.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The attributes to create a file with so that it keeps those of the
// existing file of that name. CREATE_ALWAYS refuses to rewrite a hidden or
// system file unless it is asked for with those same attributes, and an
// overwritten file takes the attributes asked for; a file moved over
// another keeps its own.
DWORD attributesToKeep(const std::wstring& wideName) {
  const DWORD existing = ::GetFileAttributesW(wideName.c_str());
  if (existing == INVALID_FILE_ATTRIBUTES || (existing & kKeptAttributes) == 0) {
    return FILE_ATTRIBUTE_NORMAL;
  }
  return existing & kKeptAttributes;
}

class WindowsReadableFile final : public ReadableFile {
 public:
  // The object exists before the open, so no handle is left behind when
  // memory for it is refused.
  explicit WindowsReadableFile(std::string name, DWORD sharing = FILE_SHARE_READ)
      : name_(std::move(name)), handle_(openContainer(name_, sharing)) {}
  WindowsReadableFile(const WindowsReadableFile&) = delete;
  WindowsReadableFile& operator=(const WindowsReadableFile&) = delete;
  ~WindowsReadableFile() override = default;

  std::uint64_t size() override {
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(handle_.get(), &size) == 0) raiseLastError(name_);
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  std::size_t read(std::span<std::byte> into) override {
    DWORD got = 0;
    if (::ReadFile(handle_.get(), into.data(), transferSize(into.size()), &got, nullptr) == 0) {
      raiseLastError(name_);
    }
    return got;
  }

  // A device or a pipe is no piece of a container.
  void refuseAllButRegular() {
    if (::GetFileType(handle_.get()) != FILE_TYPE_DISK) {
      throw FileException(name_, "not a regular file");
    }
  }

  void close() override {
    if (!handle_.close()) raiseLastError(name_);
  }

 private:
  std::string name_;
  OwnedHandle handle_;
};

class WindowsWritableFile final : public WritableFile {
 public:
  // No sharing: while the piece is written, every other opener is refused.
  WindowsWritableFile(const std::wstring& name, DWORD attributes)
      : handle_(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes,
                              nullptr)) {}
  WindowsWritableFile(const WindowsWritableFile&) = delete;
  WindowsWritableFile& operator=(const WindowsWritableFile&) = delete;
  ~WindowsWritableFile() override = default;

  // nullptr when the system refuses.
  static std::unique_ptr<WindowsWritableFile> create(const std::wstring& name, DWORD attributes) {
    auto file = std::make_unique<WindowsWritableFile>(name, attributes);
    if (!file->handle_.isOpen()) return nullptr;
    return file;
  }

  std::size_t write(std::span<const std::byte> data) noexcept override {
    DWORD written = 0;
    if (::WriteFile(handle_.get(), data.data(), transferSize(data.size()), &written, nullptr) ==
        0) {
      return 0;
    }
    return written;
  }

 private:
  OwnedHandle handle_;
};

// Six hexadecimal digits that differ from call to call and from process to
// process, for the name of a temporary file.
std::string temporarySuffix() {
  static std::uint32_t calls = 0;
  const std::uint64_t mixed = (::GetTickCount64() * 0x9E3779B97F4A7C15ULL) ^
                              (std::uint64_t{::GetCurrentProcessId()} << 20) ^ ++calls;
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string suffix = ".";
  for (int shift = 0; shift < 24; shift += 4) suffix += kDigits[(mixed >> shift) & 0xF];
  return suffix;
}

// A temporary file beside the target, under the target's name and a suffix,
// opened with no sharing and created with the attributes of an existing
// target, which MoveFileExW does not carry over. MoveFileExW puts it in
// place once it is closed. The wide names are formed once, up front: no
// memory is freed between a failed call and the reading of its error code,
// and the destructor needs none to remove the file.
class WindowsTemporaryFile final : public TemporaryFile {
 public:
  explicit WindowsTemporaryFile(std::string target)
      : target_(std::move(target)), wideTarget_(wideNameOf(target_)) {
    const DWORD attributes = attributesToKeep(wideTarget_);
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts && !handle_.isOpen(); ++attempt) {
      name_ = target_ + temporarySuffix();
      wideName_ = wideNameOf(name_);
      handle_ = OwnedHandle(::CreateFileW(wideName_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          attributes, nullptr));
      if (!handle_.isOpen() && ::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (!handle_.isOpen()) raiseLastError(name_);
  }
  WindowsTemporaryFile(const WindowsTemporaryFile&) = delete;
  WindowsTemporaryFile& operator=(const WindowsTemporaryFile&) = delete;
  ~WindowsTemporaryFile() override { static_cast<void>(discard()); }

  std::optional<FileFault> discard() override {
    handle_.reset();
    if (committed_ || removed_) return std::nullopt;
    removed_ = true;
    if (::DeleteFileW(wideName_.c_str()) != 0) return std::nullopt;
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return std::nullopt;
    return FileFault{name_, systemErrorText(code)};
  }

  // The attributes were given at creation; permissions and owner follow
  // the folder's inherited ones, as for any new file there.
  std::vector<std::string> keepAttributes() override { return {}; }

  void append(std::span<const std::byte> data) override {
    while (!data.empty()) {
      DWORD written = 0;
      if (::WriteFile(handle_.get(), data.data(), transferSize(data.size()), &written, nullptr) == 0) {
        raiseLastError(name_);
      }
      if (written == 0) throw FileException(name_, systemErrorText(ERROR_DISK_FULL));
      data = data.subspan(written);
    }
  }

  std::uint64_t copyFrom(ReadableFile& source, std::uint64_t count) override {
    return streamBlocks(source, count, [this](std::span<const std::byte> block) { append(block); });
  }

  void sync() override {
    if (::FlushFileBuffers(handle_.get()) == 0) raiseLastError(name_);
  }

  // A failed move names the target: it is the file that could not be
  // replaced. A read-only target is refused, and stays as it was.
  void commit() override {
    if (!handle_.close()) raiseLastError(name_);
    if (::MoveFileExW(wideName_.c_str(), wideTarget_.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
      raiseLastError(target_);
    }
    committed_ = true;
  }

 private:
  std::string target_;
  std::wstring wideTarget_;
  std::string name_;
  std::wstring wideName_;
  OwnedHandle handle_;
  bool committed_ = false;
  bool removed_ = false;
};

// The path the system reaches through every link on the way, in the form
// "\\?\C:\...", which the wide file functions take. Raises FileException
// "NAME: system text" when it cannot be had: a link to nothing, a volume
// that cannot be reached.
std::wstring finalPathOf(const std::wstring& wideName, const std::string& name) {
  const OwnedHandle entry(openAtTheEnd(wideName));
  if (!entry.isOpen()) raiseLastError(name);
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(entry.get(), path.data(), static_cast<DWORD>(path.size()), 0);
    if (length == 0) raiseLastError(name);
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);
  }
}

}  // namespace

  // The name is taken literally: GetFileAttributesExW reads the directory
  // entry of exactly that name and refuses wildcard characters, so a name
  // always means one file, the one the read then opens. A link is followed
  // to the file it leads to, as the read will follow it.
std::uint64_t windowsQuerySize(const std::string& name) {
    const std::wstring wideName = wideNameOf(name);
    WIN32_FILE_ATTRIBUTE_DATA entry{};
    if (::GetFileAttributesExW(wideName.c_str(), GetFileExInfoStandard, &entry) == 0) {
      raiseLastError(name);
    }
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        mayLeadElsewhere(wideName)) {
      return sizeAtTheEndOf(wideName, name);
    }
    return sizeOf(entry.nFileSizeHigh, entry.nFileSizeLow);
  }

std::unique_ptr<ReadableFile> openWindowsReadable(const std::string& name) {
  return std::make_unique<WindowsReadableFile>(name);
}

// A name that is not UTF-8 is refused like any other name that cannot be
// created.
std::unique_ptr<WritableFile> createWindowsWritable(const std::string& name) {
  const std::optional<std::wstring> wide = utf16FromUtf8(name);
  if (!wide) return nullptr;
  return WindowsWritableFile::create(*wide, attributesToKeep(*wide));
}

// Only a name that is a reparse point is resolved, so every other name
// keeps the form it was given in, in messages too. One whose end cannot
// be had fails: its own name would have the link itself replaced.
std::string windowsFollowLinks(const std::string& name) {
  const std::wstring wide = wideNameOf(name);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return name;
  }
  return utf8FromUtf16(finalPathOf(wide, name));
}

std::unique_ptr<TemporaryFile> createWindowsTemporaryBeside(const std::string& target) {
  return std::make_unique<WindowsTemporaryFile>(windowsFollowLinks(target));
}

std::unique_ptr<ReadableFile> openWindowsRegularReadable(const std::string& name) {
  auto file = std::make_unique<WindowsReadableFile>(name);
  file->refuseAllButRegular();
  return file;
}

// A look shares the file with readers and with whoever removes it, and
// goes no further than a file on disk: a pipe or a device could wait.
std::unique_ptr<ReadableFile> openWindowsUntouched(const std::string& name) {
  auto file = std::make_unique<WindowsReadableFile>(name, FILE_SHARE_READ | FILE_SHARE_DELETE);
  file->refuseAllButRegular();
  return file;
}

FileKind windowsKindOf(const std::string& name) {
  const std::wstring wideName = wideNameOf(name);
  const OwnedHandle entry(openAtTheEnd(wideName));
  if (!entry.isOpen()) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return FileKind::kMissing;
    throw FileException(name, systemErrorText(code));
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (::GetFileInformationByHandle(entry.get(), &information) == 0) raiseLastError(name);
  const bool isFolder = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return !isFolder && ::GetFileType(entry.get()) == FILE_TYPE_DISK ? FileKind::kRegular
                                                                   : FileKind::kOther;
}

}  // namespace dolmer
