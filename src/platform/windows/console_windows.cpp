// The console on Windows: UTF-16 to a console window, UTF-8 through C
// standard I/O in text mode everywhere else, and bytes in binary.
#include <fcntl.h>
#include <io.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "core/platform.h"
#include "platform/windows/utf.h"
#include "platform/windows/windows_headers.h"

namespace dolmer {
namespace {

// One line for a console, gathered as UTF-16 in a buffer of fixed size and
// handed to WriteConsoleW whenever the buffer is full: writing a line needs
// no memory, so even the line that reports refused memory gets out.
class ConsoleLine final {
 public:
  explicit ConsoleLine(HANDLE console) : console_(console) {}

  void append(std::string_view utf8) noexcept {
    while (!utf8.empty()) {
      const DecodedCodePoint decoded = decodeCodePointForDisplay(utf8);
      if (decoded.codePoint == U'\n') appendCodePoint(U'\r');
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

  // Writes out what is left, with no line end: a line rewritten in place.
  void finish() noexcept { writeOut(); }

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
        flushEachLine_(::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR),
        toPipe_(::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE),
        startedClosed_(outputConsole_ == nullptr && !hasStandardOutput()) {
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
    if (closed_) return;
    if (startedClosed_) return keep(EBADF);
    useBinaryMode(false);
    writeTo(stdout, text);
    if (std::ferror(stdout) != 0) keep(errno);
    if (flushEachLine_) flush();
  }

  // Bytes go out as they are: to a console window through its handle, in
  // order with the lines, which are written as they come; anywhere else
  // through the same C stream as the lines, switched to binary mode for
  // them, so that a 0x0A byte stays one byte and the lines keep their CR LF.
  void writeOutputBytes(std::span<const std::byte> bytes) noexcept override {
    if (bytes.empty()) return;
    if (outputConsole_ != nullptr) {
      writeToConsole(bytes);
      return;
    }
    if (closed_) return;
    if (startedClosed_) return keep(EBADF);
    useBinaryMode(true);
    static_cast<void>(std::fwrite(bytes.data(), 1, bytes.size(), stdout));
    if (std::ferror(stdout) != 0) keep(errno);
    if (flushEachLine_) flush();
  }

  void writeErrorText(std::string_view text) noexcept override {
    if (errorConsole_ != nullptr) {
      ConsoleLine line(errorConsole_);
      line.append(text);
      line.finish();
      return;
    }
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), stderr));
  }

  // A console window is what the progress line is rewritten on.
  [[nodiscard]] bool errorIsTerminal() noexcept override { return errorConsole_ != nullptr; }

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

  void flush() noexcept override {
    if (!closed_ && !startedClosed_ && std::fflush(stdout) != 0) keep(errno);
  }

  bool passLinesOn() noexcept override {
    if (toPipe_) flush();
    return firstError_ == 0;
  }

  // A console window takes every line: only a redirected standard output
  // can fail. One that was never there fails only for the lines written
  // to it.
  std::string_view closeOutput() noexcept override {
    if (closed_) return {};
    flush();
    closed_ = true;
    const bool redirected = outputConsole_ == nullptr && !startedClosed_;
    if (redirected && std::fclose(stdout) != 0) keep(errno);
    return firstError_ == 0 ? std::string_view() : std::string_view(std::strerror(firstError_));
  }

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

  // Without a standard output handle, or with the C runtime's stream tied
  // to none, lines for standard output have nowhere to go.
  static bool hasStandardOutput() noexcept {
    const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::_fileno(stdout) >= 0 &&
           ::_get_osfhandle(::_fileno(stdout)) != -1;
  }

  void keep(int error) noexcept {
    if (firstError_ == 0) firstError_ = error;
  }

  // What is buffered goes out in the mode it was written in before the
  // stream changes modes.
  void useBinaryMode(bool binary) noexcept {
    if (binary == binary_) return;
    flush();
    static_cast<void>(::_setmode(::_fileno(stdout), binary ? _O_BINARY : _O_TEXT));
    binary_ = binary;
  }

  // Console write errors are ignored, as for the lines.
  void writeToConsole(std::span<const std::byte> bytes) const noexcept {
    while (!bytes.empty()) {
      DWORD written = 0;
      const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 20U));
      if (::WriteFile(outputConsole_, bytes.data(), size, &written, nullptr) == 0 || written == 0) {
        return;
      }
      bytes = bytes.subspan(written);
    }
  }

  HANDLE outputConsole_;
  HANDLE errorConsole_;
  bool flushEachLine_;
  bool toPipe_;
  bool startedClosed_;
  int firstError_ = 0;
  bool closed_ = false;
  bool binary_ = false;
};

}  // namespace

Console& systemConsole() {
  static WindowsConsole console;
  return console;
}

}  // namespace dolmer
