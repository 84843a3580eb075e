// The platform on Windows: its files, its memory for containers and its
// system texts behind the seam.
#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/platform.h"
#include "core/system_failure.h"
#include "platform/windows/container_lock_windows.h"
#include "platform/windows/creation_look_windows.h"
#include "platform/windows/file_calls.h"
#include "platform/windows/files_windows.h"
#include "platform/windows/long_names.h"
#include "platform/windows/owned_handle.h"
#include "platform/windows/replacement_windows.h"
#include "platform/windows/temporary_file_windows.h"
#include "platform/windows/windows_headers.h"
#include "platform/windows/windows_system.h"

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

class HeapContainerMemory final : public ContainerBuffer::Release {
 public:
  ContainerBuffer allocate(std::size_t size) noexcept {
    // Default-initialised: the read fills every byte, so no zero fill.
    return {new (std::nothrow) std::byte[size], size, *this};
  }
  void release(std::byte* data, std::size_t /*size*/) noexcept override { delete[] data; }
};

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// "C:" at the start of a name: a drive, whose current folder the rest of
// the name lies in.
bool startsWithDrive(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// A name that is a server alone, without a share: "\\1001.m", the first
// piece name of "\\10.0.0.5\s\x.bin", or "\\server01.m" of
// "\\server.domain\share\x.bin". Opening it asks the network for that
// host, by broadcasts another machine may answer. "\\?\" and "\\.\" start
// names of this machine.
bool namesAServerAlone(const std::string& name) {
  return name.size() > 2 && isSeparator(name[0]) && isSeparator(name[1]) && name[2] != '?' &&
         name[2] != '.' && std::none_of(name.begin() + 2, name.end(), isSeparator);
}

// Which file the name leads to; nothing where that cannot be told.
std::optional<FileIdentity> identityOfName(const std::string& name) {
  try {
    const LongName longName = longNameOf(name);
    if (longName.isDevice) return std::nullopt;
    // Links are followed, as an open follows them; a folder opens too.
    const OwnedHandle file(::CreateFileW(longName.path.c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                         nullptr));
    if (!file.isOpen()) return std::nullopt;
    return identityOfHandle(file.get(), systemFileCalls());
  } catch (const SystemFailure&) {
    return std::nullopt;
  }
}

class WindowsPlatform final : public Platform {
 public:
  std::uint64_t querySize(const std::string& name) override { return windowsQuerySize(name); }

  std::unique_ptr<ReadableFile> openForReading(const std::string& name,
                                               const ReadOptions& options) override {
    return openWindowsFile(name, options, systemFileCalls());
  }

  [[nodiscard]] SystemFailure tooLargeFailure() const noexcept override {
    return windowsFailure(ERROR_FILE_TOO_LARGE);
  }

  ContainerBuffer allocateBuffer(std::size_t size) noexcept override {
    return memory_.allocate(size);
  }

  std::unique_ptr<WritableFile> createForWriting(const std::string& name,
                                                 const CreateOptions& options) override {
    return createWindowsWritable(name, options, systemFileCalls());
  }

  [[nodiscard]] unsigned threadsAtOnce() const noexcept override {
    return std::max(1U, std::thread::hardware_concurrency());
  }

  // No link owners here. The full path made for the stream's look, which
  // asks nothing of the file system, serves the kind's look too.
  NameLook lookAtName(const std::string& name, const LookFor& what) override {
    NameLook look;
    std::optional<LongName> longName;
    if (what.place) {
      longName = longNameOf(name);
      look.namesAPartOfAFile = namesAStream(longName->path);
      look.onAnotherMachine = namesAServerAlone(name);
      if (look.namesAPartOfAFile || look.onAnotherMachine) return look;
    }
    if (what.kind) look.kind = windowsKindOf(longName ? *longName : longNameOf(name));
    if (what.identity) look.identity = identityOfName(name);
    if (what.entry) {
      look.entry = windowsNameEntry(longName ? *longName : longNameOf(name), systemFileCalls());
    }
    return look;
  }

  std::unique_ptr<TemporaryFile> createTemporaryBeside(const std::string& target) override {
    return createWindowsTemporaryBeside(target, systemFileCalls());
  }

  std::unique_ptr<ContainerLock> lockContainer(const std::string& container) override {
    return lockWindowsContainer(container, systemFileCalls());
  }

  std::vector<CreationOutlook> lookBeforeCreating(const std::vector<std::string>& names) override {
    return lookBeforeCreatingWindows(names, systemCreationLookCalls());
  }

  // Access comes from the folder's inherited list, as for any new file: the
  // options' permission bits have nothing to limit here.
  std::unique_ptr<TemporaryFile> createReplacement(const std::string& name,
                                                   const ReplacementOptions& /*options*/) override {
    return createWindowsReplacement(name, systemFileCalls());
  }

  void syncFolderOf(const std::string& name) override { syncWindowsFolderOf(name); }

  std::unique_ptr<ReadableFile> openStandardInput() override { return openWindowsStandardInput(); }

  // The last part begins after the last "/" or "\\", or after the "X:" of
  // a drive where there is no separator ("C:x.bin" is x.bin in the drive's
  // current folder).
  [[nodiscard]] std::size_t leafStart(std::string_view name) const override {
    const std::size_t separator = name.find_last_of("/\\");
    if (separator != std::string_view::npos) return separator + 1;
    return startsWithDrive(name) ? 2 : 0;
  }

  // Joined with "\\", unless the folder ends with a separator or is a bare
  // drive, whose leaf lies in its current folder.
  [[nodiscard]] std::string nameInFolder(std::string_view folder,
                                         std::string_view leaf) const override {
    std::string name(folder);
    if (!name.empty() && leafStart(name) != name.size()) name += '\\';
    name += leaf;
    return name;
  }

 private:
  HeapContainerMemory memory_;
};

}  // namespace

Platform& systemPlatform() {
  static WindowsPlatform platform;
  return platform;
}

}  // namespace dolmer
