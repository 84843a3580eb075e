// The platform on Windows: the wide-character file functions behind the
// program's UTF-8 names, FormatMessage for system texts, and a console that
// writes UTF-16 to a console window and UTF-8 through C standard I/O in text
// mode everywhere else.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <memory>
#include <new>
#include <span>
#include <utility>

#include "block_stream.h"
#include "failures.h"
#include "platform.h"
#include "platform_windows.h"

#ifdef __MINGW32__
// Arguments are file names taken literally: the MinGW runtime must not expand
// wildcard characters in them, whatever its build does by default. Every
// program on this platform links this file, so each one takes it.
extern "C" {
// The name is the runtime's own.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int _dowildcard = 0;
}
#endif

namespace dolmer {
namespace {

// ReadFile and WriteFile take a 32-bit count; staying well below it keeps
// every transfer the same size as on the POSIX side.
constexpr std::size_t kLargestTransfer = 0x7ffff000;

// The message of a name that is not UTF-8 and so cannot be handed to the
// file system at all.
constexpr const char* kInvalidUtf8Text = "4invalid UTF-8 sequence";

constexpr char32_t kFirstHighSurrogate = 0xD800;
constexpr char32_t kFirstLowSurrogate = 0xDC00;
constexpr char32_t kLastLowSurrogate = 0xDFFF;
constexpr char32_t kFirstSupplementary = 0x10000;

bool isHighSurrogate(char32_t unit) {
  return unit >= kFirstHighSurrogate && unit < kFirstLowSurrogate;
}
bool isLowSurrogate(char32_t unit) {
  return unit >= kFirstLowSurrogate && unit <= kLastLowSurrogate;
}

void appendUtf8(std::string& text, char32_t codePoint) {
  const auto byte = [&text](char32_t bits) { text.push_back(static_cast<char>(bits)); };
  if (codePoint < 0x80) {
    byte(codePoint);
  } else if (codePoint < 0x800) {
    byte(0xC0 | (codePoint >> 6));
    byte(0x80 | (codePoint & 0x3F));
  } else if (codePoint < kFirstSupplementary) {
    byte(0xE0 | (codePoint >> 12));
    byte(0x80 | ((codePoint >> 6) & 0x3F));
    byte(0x80 | (codePoint & 0x3F));
  } else {
    byte(0xF0 | (codePoint >> 18));
    byte(0x80 | ((codePoint >> 12) & 0x3F));
    byte(0x80 | ((codePoint >> 6) & 0x3F));
    byte(0x80 | (codePoint & 0x3F));
  }
}

// Frees what FormatMessageW allocated.
struct LocalMemoryRelease {
  void operator()(wchar_t* memory) const noexcept { static_cast<void>(::LocalFree(memory)); }
};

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

// A handle closed when it goes, whatever the close reports.
class OwnedHandle final {
 public:
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (isOpen()) static_cast<void>(::CloseHandle(handle_));
  }

  [[nodiscard]] bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  [[nodiscard]] HANDLE get() const { return handle_; }
  // Hands the handle over; this object no longer closes it.
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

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

HANDLE openContainer(const std::string& name) {
  const std::wstring wideName = wideNameOf(name);
  // Others may read the container meanwhile, but not write it.
  const HANDLE handle = ::CreateFileW(wideName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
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
  explicit WindowsReadableFile(std::string name)
      : name_(std::move(name)), handle_(openContainer(name_)) {}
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

  void close() override {
    // Released first: the handle is gone after CloseHandle, whatever it
    // reports, so the destructor must not close it again.
    if (::CloseHandle(handle_.release()) == 0) raiseLastError(name_);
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

  [[nodiscard]] bool isOpen() const { return handle_.isOpen(); }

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
    for (int attempt = 0; attempt < kAttempts && handle_ == INVALID_HANDLE_VALUE; ++attempt) {
      name_ = target_ + temporarySuffix();
      wideName_ = wideNameOf(name_);
      handle_ = ::CreateFileW(wideName_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes,
                              nullptr);
      if (handle_ == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (handle_ == INVALID_HANDLE_VALUE) raiseLastError(name_);
  }
  WindowsTemporaryFile(const WindowsTemporaryFile&) = delete;
  WindowsTemporaryFile& operator=(const WindowsTemporaryFile&) = delete;
  ~WindowsTemporaryFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) static_cast<void>(::CloseHandle(handle_));
    if (!committed_) static_cast<void>(::DeleteFileW(wideName_.c_str()));
  }

  void append(std::span<const std::byte> data) override {
    while (!data.empty()) {
      DWORD written = 0;
      if (::WriteFile(handle_, data.data(), transferSize(data.size()), &written, nullptr) == 0) {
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
    if (::FlushFileBuffers(handle_) == 0) raiseLastError(name_);
  }

  // A failed move names the target: it is the file that could not be
  // replaced. A read-only target is refused, and stays as it was.
  void commit() override {
    if (::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) == 0) raiseLastError(name_);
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
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool committed_ = false;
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

class WindowsPlatform final : public Platform {
 public:
  // The name is taken literally: GetFileAttributesExW reads the directory
  // entry of exactly that name and refuses wildcard characters, so a name
  // always means one file, the one the read then opens. A link is followed
  // to the file it leads to, as the read will follow it.
  std::uint64_t querySize(const std::string& name) override {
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

  std::unique_ptr<ReadableFile> openForReading(const std::string& name) override {
    return std::make_unique<WindowsReadableFile>(name);
  }

  std::string fileTooLargeText() override { return systemErrorText(ERROR_FILE_TOO_LARGE); }

  std::byte* allocateBuffer(std::size_t size) noexcept override {
    // Default-initialised: the read fills every byte, so no zero fill.
    return new (std::nothrow) std::byte[size];
  }

  void releaseBuffer(std::byte* buffer, std::size_t /*size*/) noexcept override { delete[] buffer; }

  // A name that is not UTF-8 is refused like any other name that cannot be
  // created.
  std::unique_ptr<WritableFile> createForWriting(const std::string& name) override {
    const std::optional<std::wstring> wide = utf16FromUtf8(name);
    if (!wide) return nullptr;
    auto file = std::make_unique<WindowsWritableFile>(*wide, attributesToKeep(*wide));
    if (!file->isOpen()) return nullptr;
    return file;
  }

  // Only a name that is a reparse point is resolved, so every other name
  // keeps the form it was given in, in messages too. One whose end cannot
  // be had fails: its own name would have the link itself replaced.
  std::string followLinks(const std::string& name) override {
    const std::wstring wide = wideNameOf(name);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      return name;
    }
    return utf8FromUtf16(finalPathOf(wide, name));
  }

  std::unique_ptr<TemporaryFile> createTemporaryBeside(const std::string& target) override {
    return std::make_unique<WindowsTemporaryFile>(target);
  }
};

// One code point of UTF-8 text and the bytes it takes. Lenient where the
// console is concerned: the encoded surrogate that stands for a lone one in
// an argument comes back as that surrogate, and a byte that starts no
// sequence is shown as U+FFFD.
struct DecodedCodePoint {
  char32_t codePoint;
  std::size_t length;
};

constexpr char32_t kReplacementCharacter = 0xFFFD;
constexpr char32_t kLastCodePoint = 0x10FFFF;

bool isContinuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

DecodedCodePoint decodeCodePoint(std::string_view text) {
  const auto byte = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t smallest = 0;
  char32_t codePoint = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, smallest = 0x80, codePoint = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, smallest = 0x800, codePoint = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, smallest = kFirstSupplementary, codePoint = lead & 0x07;
  } else {
    return {kReplacementCharacter, 1};
  }
  if (text.size() < length) return {kReplacementCharacter, 1};
  for (std::size_t i = 1; i < length; ++i) {
    if (!isContinuationByte(byte(i))) return {kReplacementCharacter, 1};
    codePoint = (codePoint << 6) | (byte(i) & 0x3F);
  }
  if (codePoint < smallest || codePoint > kLastCodePoint) return {kReplacementCharacter, 1};
  return {codePoint, length};
}

// One line for a console, gathered as UTF-16 in a buffer of fixed size and
// handed to WriteConsoleW whenever the buffer is full: writing a line needs
// no memory, so even the line that reports refused memory gets out.
class ConsoleLine final {
 public:
  explicit ConsoleLine(HANDLE console) : console_(console) {}

  void append(std::string_view utf8) noexcept {
    while (!utf8.empty()) {
      const DecodedCodePoint decoded = decodeCodePoint(utf8);
      appendCodePoint(decoded.codePoint);
      utf8.remove_prefix(decoded.length);
    }
  }

  // Ends the line and writes out what is left of it.
  void end() noexcept {
    appendCodePoint(U'\r');
    appendCodePoint(U'\n');
    writeOut();
  }

 private:
  void appendCodePoint(char32_t codePoint) noexcept {
    if (units_.size() - count_ < 2) writeOut();
    if (codePoint < kFirstSupplementary) {
      units_[count_++] = static_cast<wchar_t>(codePoint);
      return;
    }
    const char32_t offset = codePoint - kFirstSupplementary;
    units_[count_++] = static_cast<wchar_t>(kFirstHighSurrogate + (offset >> 10));
    units_[count_++] = static_cast<wchar_t>(kFirstLowSurrogate + (offset & 0x3FF));
  }

  // Console write errors are ignored, like every other console write error.
  void writeOut() noexcept {
    DWORD written = 0;
    static_cast<void>(
        ::WriteConsoleW(console_, units_.data(), static_cast<DWORD>(count_), &written, nullptr));
    count_ = 0;
  }

  static constexpr std::size_t kBufferUnits = 256;

  HANDLE console_;
  std::array<wchar_t, kBufferUnits> units_{};
  std::size_t count_ = 0;
};

// The standard handle when it is a console window, nullptr when the stream
// goes to a file, a pipe, a device or nowhere.
HANDLE consoleOf(DWORD standardHandle) {
  const HANDLE handle = ::GetStdHandle(standardHandle);
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) != 0 ? handle : nullptr;
}

// A stream on a console is written as UTF-16 with WriteConsoleW, one line
// at a time, which shows every character whatever the console's code page
// and leaves that code page, which the whole console shares, alone. A
// redirected stream gets the UTF-8 bytes through C stdio in text mode, so
// each line feed goes out as CR LF. The Windows C runtime has no line
// buffering: on a character device every line is flushed as it is written,
// anywhere else standard output is block-buffered. Standard error is
// unbuffered.
class WindowsConsole final : public Console {
 public:
  WindowsConsole()
      : outputConsole_(consoleOf(STD_OUTPUT_HANDLE)),
        errorConsole_(consoleOf(STD_ERROR_HANDLE)),
        flushEachLine_(::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR) {
    static_cast<void>(std::setvbuf(stdout, nullptr, _IOFBF, kOutputBufferSize));
    static_cast<void>(std::setvbuf(stderr, nullptr, _IONBF, 0));
  }
  WindowsConsole(const WindowsConsole&) = delete;
  WindowsConsole& operator=(const WindowsConsole&) = delete;
  ~WindowsConsole() override { flush(); }

  void writeLine(std::string_view text) noexcept override {
    if (outputConsole_ != nullptr) {
      ConsoleLine line(outputConsole_);
      line.append(text);
      line.end();
      return;
    }
    writeTo(stdout, text);
    if (flushEachLine_) flush();
  }

  void writeErrorLine(std::string_view prefix, std::string_view text) noexcept override {
    if (errorConsole_ != nullptr) {
      ConsoleLine line(errorConsole_);
      line.append(prefix);
      line.append(text);
      line.end();
      return;
    }
    writeTo(stderr, prefix, text);
  }

  void flush() noexcept override { static_cast<void>(std::fflush(stdout)); }

 private:
  static constexpr std::size_t kOutputBufferSize = 4096;

  // Console write errors, a reader that has gone away among them, are
  // ignored: they neither stop the program nor change its exit status.
  static void writeTo(std::FILE* stream, std::string_view text,
                      std::string_view more = {}) noexcept {
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), stream));
    static_cast<void>(std::fwrite(more.data(), 1, more.size(), stream));
    static_cast<void>(std::fputc('\n', stream));
  }

  HANDLE outputConsole_;
  HANDLE errorConsole_;
  bool flushEachLine_;
};

}  // namespace

std::string utf8FromUtf16(std::wstring_view text) {
  std::string utf8;
  utf8.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t codePoint = text[i];
    if (isHighSurrogate(codePoint) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      const char32_t low = text[++i];
      codePoint = kFirstSupplementary + ((codePoint - kFirstHighSurrogate) << 10) +
                  (low - kFirstLowSurrogate);
    }
    appendUtf8(utf8, codePoint);
  }
  return utf8;
}

std::vector<std::string> argumentsFromUtf16(int count, const wchar_t* const* arguments) {
  std::vector<std::string> utf8;
  utf8.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) utf8.push_back(utf8FromUtf16(arguments[i]));
  return utf8;
}

std::optional<std::wstring> utf16FromUtf8(std::string_view text) {
  if (text.empty()) return std::wstring();
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const int size = static_cast<int>(text.size());
  const int length =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length == 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(),
                            length) != length) {
    return std::nullopt;
  }
  return wide;
}

std::string systemTextAsOneLine(std::wstring_view text) {
  std::wstring line;
  line.reserve(text.size());
  bool inBreak = false;
  for (const wchar_t unit : text) {
    const bool isBreak = unit == L'\r' || unit == L'\n';
    if (isBreak && !inBreak) line.push_back(L' ');
    if (!isBreak) line.push_back(unit);
    inBreak = isBreak;
  }
  line.erase(line.find_last_not_of(L' ') + 1);
  return utf8FromUtf16(line);
}

std::string systemErrorText(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  // Without the width mask the text keeps the line breaks of its message
  // definition, and a catch line would come out as two.
  constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                           FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_MAX_WIDTH_MASK;
  constexpr DWORD kUserDefaultLanguage = 0;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument receives the
  // address of the text that FormatMessageW allocates.
  const DWORD length = ::FormatMessageW(kFlags, nullptr, code, kUserDefaultLanguage,
                                        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalMemoryRelease> owned(buffer);
  if (length == 0 || buffer == nullptr) return {};
  return systemTextAsOneLine(std::wstring_view(buffer, length));
}

Platform& systemPlatform() {
  static WindowsPlatform platform;
  return platform;
}

Console& systemConsole() {
  static WindowsConsole console;
  return console;
}

}  // namespace dolmer
