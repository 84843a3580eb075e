#include <sys/stat.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <libintl.h>
#endif

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "core/platform.h"
#include "platform/posix/container_memory_posix.h"
#include "platform/posix/files_posix.h"
#include "platform/posix/posix_system.h"
#include "platform/posix/temporary_file_posix.h"

namespace dolmer {
namespace {

// The target of a symbolic link; empty when the name is no link or cannot
// be read as one, which the operations on the name itself then report.
std::string linkTargetOf(const std::string& name) {
  std::vector<char> target(256);
  for (;;) {
    const ssize_t length = ::readlink(name.c_str(), target.data(), target.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < target.size()) {
      return {target.data(), static_cast<std::size_t>(length)};
    }
    target.resize(target.size() * 2);
  }
}

class PosixPlatform final : public Platform {
 public:
  PosixPlatform() {
    // System texts come in the user's language, written as UTF-8.
    static_cast<void>(std::setlocale(LC_MESSAGES, ""));
#ifdef __GLIBC__
    bind_textdomain_codeset("libc", "UTF-8");
#endif
    // A closed standard output must not end the program: its writes fail
    // and are ignored instead. Likewise a piece file that reaches the file
    // size limit: the write fails and costs the container one catch line.
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
    static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
  }

  std::uint64_t querySize(const std::string& name) override {
    struct stat entry {};
    if (::stat(name.c_str(), &entry) != 0) raiseFileFailure(name, errno);
    return static_cast<std::uint64_t>(entry.st_size);
  }

  std::unique_ptr<ReadableFile> openForReading(const std::string& name) override {
    return PosixReadableFile::open(name);
  }

  std::string fileTooLargeText() override { return systemErrorText(EFBIG); }

  ContainerBuffer allocateBuffer(std::size_t size) noexcept override {
    return memory_.allocate(size);
  }

  std::unique_ptr<WritableFile> createForWriting(const std::string& name) override {
    return PosixWritableFile::create(name);
  }

  std::string followLinks(const std::string& name) override {
    std::string current = name;
    for (int hop = 0; hop <= kMostLinksFollowed; ++hop) {
      const std::string target = linkTargetOf(current);
      if (target.empty()) return current;
      current = target.front() == '/' ? target : folderOf(current).append(target);
    }
    raiseFileFailure(name, ELOOP);
  }

  std::unique_ptr<TemporaryFile> createTemporaryBeside(const std::string& target) override {
    return createPosixTemporaryBeside(target);
  }

 private:
  PosixContainerMemory memory_;
};

// Standard output through C stdio: line-buffered on a terminal and
// block-buffered otherwise, as stdio sets it up; standard error unbuffered.
class StdioConsole final : public Console {
 public:
  void writeLine(std::string_view text) noexcept override { writeTo(stdout, text); }
  void writeErrorLine(std::string_view prefix, std::string_view text) noexcept override {
    static_cast<void>(std::fwrite(prefix.data(), 1, prefix.size(), stderr));
    writeTo(stderr, text);
  }
  void flush() noexcept override { static_cast<void>(std::fflush(stdout)); }

 private:
  static void writeTo(std::FILE* stream, std::string_view text) noexcept {
    // Console write errors are ignored: they neither stop the program nor
    // change its exit status.
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), stream));
    static_cast<void>(std::fputc('\n', stream));
  }
};

}  // namespace

Platform& systemPlatform() {
  static PosixPlatform platform;
  return platform;
}

Console& systemConsole() {
  static StdioConsole console;
  return console;
}

}  // namespace dolmer
