#include "platform/windows/files_windows.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "core/system_failure.h"
#include "core/transfer_size.h"
#include "platform/windows/file_calls.h"
#include "platform/windows/links_windows.h"
#include "platform/windows/long_names.h"
#include "platform/windows/owned_handle.h"
#include "platform/windows/temporary_file_windows.h"
#include "platform/windows/utf.h"
#include "platform/windows/windows_headers.h"
#include "platform/windows/windows_system.h"

namespace dolmer {
namespace {

// A name that is not UTF-8 cannot be handed to the file system at all.
std::wstring wideNameOf(const std::string& name) {
  std::optional<std::wstring> wide = utf16FromUtf8(name);
  if (!wide) throw notUtf8Failure();
  return std::move(*wide);
}

DWORD transferSize(std::size_t count) {
  return static_cast<DWORD>(std::min(count, kLargestTransfer));
}

std::uint64_t sizeOf(DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; }

// The file at the end of every link on the way, opened for no data access
// and sharing everything, so it neither reads the file nor stands in
// anyone's way; backup semantics let it open a directory as well.
HANDLE openAtTheEnd(const std::wstring& wideName) {
  return ::CreateFileW(wideName.c_str(), 0, kShareEverything, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The size of the file a symbolic link, a junction or another name
// surrogate leads to. GetFileAttributesExW reports the reparse point's own
// entry; the open follows it to its end.
std::uint64_t sizeAtTheEndOf(const std::wstring& wideName) {
  const OwnedHandle entry(openAtTheEnd(wideName));
  if (!entry.isOpen()) raiseLastError();
  BY_HANDLE_FILE_INFORMATION information{};
  if (::GetFileInformationByHandle(entry.get(), &information) == 0) raiseLastError();
  return sizeOf(information.nFileSizeHigh, information.nFileSizeLow);
}

// Others may read the container meanwhile, and remove it or rename
// another file over it where sharing allows, but not write it: a replace
// with POSIX semantics needs every open handle to share delete.
constexpr DWORD kShareReading = FILE_SHARE_READ | FILE_SHARE_DELETE;

// An offset past the largest the file system takes (the system refuses it
// as an invalid parameter) lies past every end: the position goes to the
// end, where reads find nothing.
void seekHandle(HANDLE handle, std::uint64_t offset) {
  LARGE_INTEGER position{};
  position.QuadPart =
      static_cast<LONGLONG>(std::min<std::uint64_t>(offset, std::numeric_limits<LONGLONG>::max()));
  if (::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) != 0) return;
  const DWORD code = ::GetLastError();
  const LARGE_INTEGER end{};
  if (code != ERROR_INVALID_PARAMETER || ::SetFilePointerEx(handle, end, nullptr, FILE_END) == 0) {
    throw windowsFailure(code);
  }
}

// The flags of a file opened for reading: where links are not followed,
// the open reaches the name's own entry.
DWORD openFlags(bool followLinks) {
  return FILE_ATTRIBUTE_NORMAL | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
}

HANDLE openContainer(const std::wstring& wideName, DWORD sharing, DWORD flags) {
  const HANDLE handle = ::CreateFileW(wideName.c_str(), GENERIC_READ, sharing, nullptr,
                                      OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) raiseLastError();
  return handle;
}

class WindowsReadableFile final : public ReadableFile {
 public:
  // The object exists before the open, so no handle is left behind when
  // memory for it is refused.
  WindowsReadableFile(const std::wstring& wideName, DWORD sharing, DWORD flags)
      : handle_(openContainer(wideName, sharing, flags)) {}
  // Takes a handle open for reading.
  explicit WindowsReadableFile(OwnedHandle&& handle) : handle_(std::move(handle)) {}
  WindowsReadableFile(const WindowsReadableFile&) = delete;
  WindowsReadableFile& operator=(const WindowsReadableFile&) = delete;
  ~WindowsReadableFile() override = default;

  std::uint64_t size() override {
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(handle_.get(), &size) == 0) raiseLastError();
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  std::size_t read(std::span<std::byte> into) override {
    DWORD got = 0;
    if (::ReadFile(handle_.get(), into.data(), transferSize(into.size()), &got, nullptr) == 0) {
      raiseLastError();
    }
    return got;
  }

  std::optional<FileIdentity> identity() override {
    return identityOfHandle(handle_.get(), systemFileCalls());
  }

  void seekTo(std::uint64_t offset) override { seekHandle(handle_.get(), offset); }

  // A device or a pipe is no piece of a container.
  void refuseAllButRegular() {
    if (::GetFileType(handle_.get()) != FILE_TYPE_DISK) throw ownFailure(OwnReason::kNotRegular);
  }

  void close() override {
    if (!handle_.close()) raiseLastError();
  }

  // The entry opened itself, its reparse point not followed (the open's
  // FILE_FLAG_OPEN_REPARSE_POINT): a symbolic link or a junction is
  // refused, as a name that is a link is where links are not followed.
  // What another reparse point holds (a deduplicated file, a cloud
  // placeholder) is the file's own data, which only an open that lets the
  // point's filter work reads: the file is opened again so, as it was
  // asked for, and must be the same file.
  void refuseLinks(FileCalls& calls, const std::wstring& path, DWORD access, DWORD sharing) {
    FILE_ATTRIBUTE_TAG_INFO entry{};
    if (calls.getFileInformation(handle_.get(), FileAttributeTagInfo, &entry, sizeof entry) == 0) {
      raiseLastError();
    }
    if ((entry.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return;
    if (IsReparseTagNameSurrogate(entry.ReparseTag) != 0) throw linkNotFollowedFailure();
    const std::optional<FileIdentity> seen = identityOfHandle(handle_.get(), calls);
    OwnedHandle following(
        calls.createFile(path, access, sharing, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
    if (!following.isOpen()) raiseLastError();
    if (!seen || identityOfHandle(following.get(), calls) != seen) {
      throw ownFailure(OwnReason::kReplacedMeanwhile);
    }
    handle_ = std::move(following);
  }

  // Asks that no read through this handle move the access time; a refusal
  // leaves the time to the system.
  void keepAccessTime(FileCalls& calls) {
    const FILETIME keep{.dwLowDateTime = 0xFFFFFFFFU, .dwHighDateTime = 0xFFFFFFFFU};
    static_cast<void>(calls.setFileTime(handle_.get(), nullptr, &keep, nullptr));
  }

 private:
  OwnedHandle handle_;
};

// A piece file is written only, but opened for reading as well: across a
// network a write-only handle can be refused where one that also reads is
// not. Where reading is what is refused (a file the user may write but not
// read, a device that is written only), it is opened for writing alone, as
// dolmer always could. No sharing: while the piece is written, every other
// opener is refused.
HANDLE createPiece(const std::wstring& name, DWORD disposition, DWORD attributes,
                   FileCalls& calls) {
  const HANDLE handle =
      calls.createFile(name, GENERIC_READ | GENERIC_WRITE, 0, disposition, attributes);
  if (handle != INVALID_HANDLE_VALUE) return handle;
  return calls.createFile(name, GENERIC_WRITE, 0, disposition, attributes);
}

class WindowsWritableFile final : public WritableFile {
 public:
  // Takes a handle open for writing.
  explicit WindowsWritableFile(OwnedHandle handle) : handle_(std::move(handle)) {}
  WindowsWritableFile(const WindowsWritableFile&) = delete;
  WindowsWritableFile& operator=(const WindowsWritableFile&) = delete;
  ~WindowsWritableFile() override = default;

  // A write that moves nothing, though asked for at least one byte, is
  // reported as the disk being full, as the new container's writes are.
  std::size_t write(std::span<const std::byte> data) override {
    DWORD written = 0;
    if (::WriteFile(handle_.get(), data.data(), transferSize(data.size()), &written, nullptr) ==
        0) {
      raiseLastError();
    }
    if (written == 0) throw windowsFailure(ERROR_DISK_FULL);
    return written;
  }

 private:
  OwnedHandle handle_;
};

}  // namespace

// The name is taken literally: GetFileAttributesExW reads the directory
// entry of exactly that name and refuses wildcard characters, so a name
// always means one file, the one the read then opens. A link is followed
// to the file it leads to, as the read will follow it.
std::uint64_t windowsQuerySize(const std::string& name) {
  const std::wstring wideName = wideNameOf(name);
  WIN32_FILE_ATTRIBUTE_DATA entry{};
  if (::GetFileAttributesExW(wideName.c_str(), GetFileExInfoStandard, &entry) == 0) {
    raiseLastError();
  }
  if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      mayLeadElsewhere(wideName, systemFileCalls())) {
    return sizeAtTheEndOf(wideName);
  }
  return sizeOf(entry.nFileSizeHigh, entry.nFileSizeLow);
}

// The file is opened, created where there is none, and only then emptied,
// once it is known not to be the file kept: an existing file keeps its
// attributes, hidden and system included, as the attributes asked for apply
// to a new file only. A file created by this open is no other file: one call.
// A name that is not UTF-8 is refused before anything is asked of the
// system.
std::unique_ptr<WritableFile> createWindowsWritable(const std::string& name,
                                                    const CreateOptions& options,
                                                    FileCalls& calls) {
  const std::optional<FileIdentity>& kept = options.apartFrom;
  const std::wstring wide = wideNameOf(name);
  OwnedHandle handle(createPiece(wide, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, calls));
  const DWORD code = ::GetLastError();
  if (!handle.isOpen()) throw windowsFailure(code);
  if (code == ERROR_ALREADY_EXISTS) {
    const std::optional<FileIdentity> identity = identityOfHandle(handle.get(), calls);
    if (identity && kept && *identity == *kept) throw ownFailure(OwnReason::kContainerItself);
    // A device (NUL, CON) is written as it is; a file on disk is emptied.
    if (identity || ::GetFileType(handle.get()) == FILE_TYPE_DISK) {
      FILE_END_OF_FILE_INFO end{};
      if (calls.setFileInformation(handle.get(), FileEndOfFileInfo, &end, sizeof end) == 0) {
        raiseLastError();
      }
    }
  }
  return std::make_unique<WindowsWritableFile>(std::move(handle));
}

namespace {

// A file opened under its long name, on disk: a pipe, which could wait,
// is refused once it is open. Others may read it meanwhile, and remove it
// too where sharing says so. Where sharing is for reading alone, a file
// that another program holds without sharing reading (a search indexer, a
// preview, a virus scanner looking at a file just written) is tried again
// with the waits of the replace of a container; after them, or on any
// other refusal, the system's text fails the open.
std::unique_ptr<ReadableFile> openOnDisk(const std::wstring& path, DWORD sharing, bool followLinks,
                                         FileCalls& calls) {
  for (std::size_t attempt = 0;; ++attempt) {
    OwnedHandle handle(
        calls.createFile(path, GENERIC_READ, sharing, OPEN_EXISTING, openFlags(followLinks)));
    if (handle.isOpen()) {
      auto file = std::make_unique<WindowsReadableFile>(std::move(handle));
      if (!followLinks) file->refuseLinks(calls, path, GENERIC_READ, sharing);
      file->refuseAllButRegular();
      return file;
    }
    const DWORD code = ::GetLastError();
    if ((code != ERROR_SHARING_VIOLATION && code != ERROR_LOCK_VIOLATION) ||
        sharing != FILE_SHARE_READ || attempt == kReplaceWaits.size()) {
      throw windowsFailure(code);
    }
    calls.wait(kReplaceWaits.at(attempt));
  }
}

// A look that keeps the access time asks for the right to write the file's
// attributes too, which no sharing mode governs, so that right after the
// open, before anything is read, the file's access time is told to stay as
// it is (all ones in both halves). Where that right is refused (a file the
// user may only read, a read-only volume or share), the file is opened for
// reading alone, and the access time moves where the system moves it; so
// it does where the system does not take the time.
std::unique_ptr<ReadableFile> openKeepingAccessTime(const std::wstring& path, DWORD sharing,
                                                    bool followLinks, FileCalls& calls) {
  DWORD access = GENERIC_READ | FILE_WRITE_ATTRIBUTES;
  OwnedHandle handle(
      calls.createFile(path, access, sharing, OPEN_EXISTING, openFlags(followLinks)));
  const bool mayKeepTheTime = handle.isOpen();
  if (!mayKeepTheTime) {
    access = GENERIC_READ;
    handle =
        OwnedHandle(calls.createFile(path, access, sharing, OPEN_EXISTING, openFlags(followLinks)));
    if (!handle.isOpen()) raiseLastError();
  }
  auto file = std::make_unique<WindowsReadableFile>(std::move(handle));
  if (!followLinks) file->refuseLinks(calls, path, access, sharing);
  file->refuseAllButRegular();
  if (mayKeepTheTime) file->keepAccessTime(calls);
  return file;
}

// One read of a handle that may be a pipe: a pipe whose writer has gone
// ends as a file does, and so does a named pipe whose server has
// disconnected it (after a flush that waits until every byte was read).
std::size_t readToTheWritersEnd(HANDLE handle, std::span<std::byte> into) {
  DWORD got = 0;
  if (::ReadFile(handle, into.data(), transferSize(into.size()), &got, nullptr) == 0) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF || code == ERROR_PIPE_NOT_CONNECTED) {
      return 0;
    }
    throw windowsFailure(code);
  }
  return got;
}

// A pipe or a character device (a console, NUL) read to its end, through a
// handle of its own.
class WindowsStream final : public ReadableFile {
 public:
  explicit WindowsStream(OwnedHandle&& handle) : handle_(std::move(handle)) {}

  std::uint64_t size() override { return 0; }
  std::size_t read(std::span<std::byte> into) override {
    return readToTheWritersEnd(handle_.get(), into);
  }
  void seekTo(std::uint64_t /*offset*/) override { throw windowsFailure(ERROR_SEEK_ON_DEVICE); }
  void close() override {
    if (!handle_.close()) raiseLastError();
  }

 private:
  OwnedHandle handle_;
};

// Opens the name as a plain open does. A named pipe whose instances are
// all taken is waited for, as its clients wait (WaitNamedPipe), and opened
// once one is free; a folder, which opens only for backup semantics, is
// refused as no stream, and every other refusal with its code.
HANDLE openStreamHandle(const std::wstring& wideName, DWORD sharing, DWORD flags,
                        FileCalls& calls) {
  for (;;) {
    const HANDLE handle = calls.createFile(wideName, GENERIC_READ, sharing, OPEN_EXISTING, flags);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    const DWORD code = ::GetLastError();
    if (code == ERROR_ACCESS_DENIED) {
      const DWORD attributes = calls.getFileAttributes(wideName);
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw ownFailure(OwnReason::kNotAStream);
      }
    }
    if (code != ERROR_PIPE_BUSY) throw windowsFailure(code);
    if (::WaitNamedPipeW(wideName.c_str(), NMPWAIT_WAIT_FOREVER) == 0) raiseLastError();
  }
}

// A file on disk is read as any file is; a pipe or a character device
// through a stream; anything else (a handle the system cannot type) is no
// stream.
std::unique_ptr<ReadableFile> openWindowsStream(const std::string& name, DWORD sharing,
                                                bool followLinks, FileCalls& calls) {
  const std::wstring wideName = wideNameOf(name);
  OwnedHandle handle(openStreamHandle(wideName, sharing, openFlags(followLinks), calls));
  const DWORD type = ::GetFileType(handle.get());
  if (type == FILE_TYPE_DISK) {
    auto file = std::make_unique<WindowsReadableFile>(std::move(handle));
    if (!followLinks) file->refuseLinks(calls, wideName, GENERIC_READ, sharing);
    return file;
  }
  if (type != FILE_TYPE_PIPE && type != FILE_TYPE_CHAR) throw ownFailure(OwnReason::kNotAStream);
  return std::make_unique<WindowsStream>(std::move(handle));
}

}  // namespace

// Under its name as formed, the open is one call of the system's own; under
// its long name, a device name is refused before it is opened.
std::unique_ptr<ReadableFile> openWindowsFile(const std::string& name, const ReadOptions& options,
                                              FileCalls& calls) {
  const DWORD sharing =
      options.sharing == ReadOptions::Sharing::kReadOnly ? FILE_SHARE_READ : kShareReading;
  if (options.asStream) return openWindowsStream(name, sharing, options.followLinks, calls);
  if (!options.longNames) {
    const std::wstring wideName = wideNameOf(name);
    auto file =
        std::make_unique<WindowsReadableFile>(wideName, sharing, openFlags(options.followLinks));
    if (!options.followLinks) file->refuseLinks(calls, wideName, GENERIC_READ, sharing);
    if (options.regularOnly || options.keepAccessTime) file->refuseAllButRegular();
    return file;
  }
  const LongName longName = longNameOf(name);
  if (longName.isDevice) throw ownFailure(OwnReason::kNotRegular);
  if (options.keepAccessTime) {
    return openKeepingAccessTime(longName.path, sharing, options.followLinks, calls);
  }
  return openOnDisk(longName.path, sharing, options.followLinks, calls);
}

namespace {

// Standard input as the program was given it: a file, a pipe, a console or
// the null device. The handle stays the program's.
class StandardInputFile final : public ReadableFile {
 public:
  explicit StandardInputFile(HANDLE handle)
      : handle_(handle), onDisk_(::GetFileType(handle) == FILE_TYPE_DISK) {}

  std::uint64_t size() override {
    if (!onDisk_) return 0;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(handle_, &size) == 0) raiseLastError();
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  std::size_t read(std::span<std::byte> into) override {
    if (closed_) return 0;
    return readToTheWritersEnd(handle_, into);
  }

  std::optional<FileIdentity> identity() override {
    if (!onDisk_) return std::nullopt;
    return identityOfHandle(handle_, systemFileCalls());
  }

  void seekTo(std::uint64_t offset) override { seekHandle(handle_, offset); }

  // The handle is the program's: reads end here, the handle stays open.
  void close() override { closed_ = true; }

 private:
  HANDLE handle_;
  bool onDisk_;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<ReadableFile> openWindowsStandardInput() {
  const HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    throw windowsFailure(ERROR_INVALID_HANDLE);
  }
  return std::make_unique<StandardInputFile>(handle);
}

// A device is never opened: some of them wait.
FileKind windowsKindOf(const LongName& longName) {
  if (longName.isDevice) return FileKind::kOther;
  const OwnedHandle entry(openAtTheEnd(longName.path));
  if (!entry.isOpen()) {
    const DWORD code = ::GetLastError();
    if (windowsFailureKind(code) == FailureKind::kMissing) return FileKind::kMissing;
    throw windowsFailure(code);
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (::GetFileInformationByHandle(entry.get(), &information) == 0) raiseLastError();
  const bool isFolder = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return !isFolder && ::GetFileType(entry.get()) == FILE_TYPE_DISK ? FileKind::kRegular
                                                                   : FileKind::kOther;
}

}  // namespace dolmer
