// The platform on Windows: the wide-character file functions behind the
// program's UTF-8 names, FormatMessage for system texts, and the console on
// C standard I/O in text mode.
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

std::wstring_view withoutLineEnd(std::wstring_view text) {
  const std::size_t last = text.find_last_not_of(L"\r\n ");
  return last == std::wstring_view::npos ? std::wstring_view() : text.substr(0, last + 1);
}

std::wstring wideNameOf(const std::string& name) {
  std::optional<std::wstring> wide = utf16FromUtf8(name);
  if (!wide) throw FileException::withMessage(kInvalidUtf8Text);
  return std::move(*wide);
}

// Takes the error code first, before anything else can change it.
[[noreturn]] void raiseLastError(const std::string& name) {
  const DWORD code = ::GetLastError();
  throw FileException(name, systemErrorText(code));
}

DWORD transferSize(std::size_t count) {
  return static_cast<DWORD>(std::min(count, kLargestTransfer));
}

class WindowsReadableFile final : public ReadableFile {
 public:
  // Others may read the container meanwhile, but not write it.
  explicit WindowsReadableFile(std::string name)
      : name_(std::move(name)),
        handle_(::CreateFileW(wideNameOf(name_).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    if (handle_ == INVALID_HANDLE_VALUE) raiseLastError(name_);
  }
  WindowsReadableFile(const WindowsReadableFile&) = delete;
  WindowsReadableFile& operator=(const WindowsReadableFile&) = delete;
  ~WindowsReadableFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) static_cast<void>(::CloseHandle(handle_));
  }

  std::uint64_t size() override {
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(handle_, &size) == 0) raiseLastError(name_);
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  std::size_t read(std::span<std::byte> into) override {
    DWORD got = 0;
    if (::ReadFile(handle_, into.data(), transferSize(into.size()), &got, nullptr) == 0) {
      raiseLastError(name_);
    }
    return got;
  }

  void close() override {
    // Marked closed first: the handle is gone after CloseHandle, whatever
    // it reports, so the destructor must not close it again.
    if (::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) == 0) raiseLastError(name_);
  }

 private:
  std::string name_;
  HANDLE handle_;
};

class WindowsWritableFile final : public WritableFile {
 public:
  // No sharing: while the piece is written, every other opener is refused.
  explicit WindowsWritableFile(const std::wstring& name)
      : handle_(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  WindowsWritableFile(const WindowsWritableFile&) = delete;
  WindowsWritableFile& operator=(const WindowsWritableFile&) = delete;
  ~WindowsWritableFile() override {
    if (isOpen()) static_cast<void>(::CloseHandle(handle_));
  }

  [[nodiscard]] bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

  std::size_t write(std::span<const std::byte> data) noexcept override {
    DWORD written = 0;
    if (::WriteFile(handle_, data.data(), transferSize(data.size()), &written, nullptr) == 0) {
      return 0;
    }
    return written;
  }

 private:
  HANDLE handle_;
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
// opened with no sharing. MoveFileExW puts it in place once it is closed.
class WindowsTemporaryFile final : public TemporaryFile {
 public:
  explicit WindowsTemporaryFile(std::string target) : target_(std::move(target)) {
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts && handle_ == INVALID_HANDLE_VALUE; ++attempt) {
      name_ = target_ + temporarySuffix();
      handle_ = ::CreateFileW(wideNameOf(name_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle_ == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (handle_ == INVALID_HANDLE_VALUE) raiseLastError(name_);
  }
  WindowsTemporaryFile(const WindowsTemporaryFile&) = delete;
  WindowsTemporaryFile& operator=(const WindowsTemporaryFile&) = delete;
  ~WindowsTemporaryFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) static_cast<void>(::CloseHandle(handle_));
    if (!committed_) {
      if (const std::optional<std::wstring> wide = utf16FromUtf8(name_)) {
        static_cast<void>(::DeleteFileW(wide->c_str()));
      }
    }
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
  // replaced.
  void commit() override {
    if (::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) == 0) raiseLastError(name_);
    if (::MoveFileExW(wideNameOf(name_).c_str(), wideNameOf(target_).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
      raiseLastError(target_);
    }
    committed_ = true;
  }

 private:
  std::string target_;
  std::string name_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool committed_ = false;
};

// Closes a handle opened only to ask for its final path.
struct HandleClose {
  void operator()(HANDLE handle) const noexcept { static_cast<void>(::CloseHandle(handle)); }
};

// The path the system reaches through every link on the way, in the form
// "\\?\C:\...", which the wide file functions take; empty when it cannot
// be had (a link to nothing).
std::wstring finalPathOf(const std::wstring& name) {
  const HANDLE opened =
      ::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return {};
  const std::unique_ptr<void, HandleClose> handle(opened);
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(opened, path.data(), static_cast<DWORD>(path.size()), 0);
    if (length == 0) return {};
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
  // always means one file, the one the read then opens.
  std::uint64_t querySize(const std::string& name) override {
    WIN32_FILE_ATTRIBUTE_DATA entry{};
    if (::GetFileAttributesExW(wideNameOf(name).c_str(), GetFileExInfoStandard, &entry) == 0) {
      raiseLastError(name);
    }
    return (std::uint64_t{entry.nFileSizeHigh} << 32) | entry.nFileSizeLow;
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
    auto file = std::make_unique<WindowsWritableFile>(*wide);
    if (!file->isOpen()) return nullptr;
    return file;
  }

  // Only a name that is a link is resolved, so every other name keeps the
  // form it was given in, in messages too.
  std::string followLinks(const std::string& name) override {
    const std::wstring wide = wideNameOf(name);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      return name;
    }
    const std::wstring path = finalPathOf(wide);
    return path.empty() ? name : utf8FromUtf16(path);
  }

  std::unique_ptr<TemporaryFile> createTemporaryBeside(const std::string& target) override {
    return std::make_unique<WindowsTemporaryFile>(target);
  }
};

// Standard output through C stdio in text mode, so each line feed goes out
// as CR LF. The Windows C runtime has no line buffering: on a console or
// another character device every line is flushed as it is written, anywhere
// else standard output is block-buffered. Standard error is unbuffered.
class StdioConsole final : public Console {
 public:
  StdioConsole() {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    flushEachLine_ = ::GetFileType(out) == FILE_TYPE_CHAR;
    DWORD mode = 0;
    if (::GetConsoleMode(out, &mode) != 0) {
      // The console shows the UTF-8 bytes as text only in its UTF-8 code
      // page; the one it had is given back when the program ends.
      previousCodePage_ = ::GetConsoleOutputCP();
      static_cast<void>(::SetConsoleOutputCP(CP_UTF8));
    }
    static_cast<void>(std::setvbuf(stdout, nullptr, _IOFBF, kOutputBufferSize));
    static_cast<void>(std::setvbuf(stderr, nullptr, _IONBF, 0));
  }
  ~StdioConsole() override {
    static_cast<void>(std::fflush(stdout));
    if (previousCodePage_ != 0) static_cast<void>(::SetConsoleOutputCP(previousCodePage_));
  }

  void writeLine(std::string_view text) noexcept override {
    writeTo(stdout, text);
    if (flushEachLine_) flush();
  }
  void writeErrorLine(std::string_view prefix, std::string_view text) noexcept override {
    static_cast<void>(std::fwrite(prefix.data(), 1, prefix.size(), stderr));
    writeTo(stderr, text);
  }
  void flush() noexcept override { static_cast<void>(std::fflush(stdout)); }

 private:
  static constexpr std::size_t kOutputBufferSize = 4096;

  static void writeTo(std::FILE* stream, std::string_view text) noexcept {
    // Console write errors, a reader that has gone away among them, are
    // ignored: they neither stop the program nor change its exit status.
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), stream));
    static_cast<void>(std::fputc('\n', stream));
  }

  bool flushEachLine_ = false;
  UINT previousCodePage_ = 0;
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

std::string systemErrorText(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  constexpr DWORD kFlags =
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
  constexpr DWORD kUserDefaultLanguage = 0;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument receives the
  // address of the text that FormatMessageW allocates.
  const DWORD length = ::FormatMessageW(kFlags, nullptr, code, kUserDefaultLanguage,
                                        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalMemoryRelease> owned(buffer);
  if (length == 0 || buffer == nullptr) return {};
  return utf8FromUtf16(withoutLineEnd(std::wstring_view(buffer, length)));
}

Platform& systemPlatform() {
  static WindowsPlatform platform;
  return platform;
}

Console& systemConsole() {
  static StdioConsole console;
  return console;
}

}  // namespace dolmer
