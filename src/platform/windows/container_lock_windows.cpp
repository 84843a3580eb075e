#include "platform/windows/container_lock_windows.h"

#include <optional>
#include <utility>

#include "core/system_failure.h"
#include "platform/windows/links_windows.h"
#include "platform/windows/long_names.h"
#include "platform/windows/owned_handle.h"
#include "platform/windows/windows_system.h"

namespace dolmer {
namespace {

// The handle holds the lock; the system releases it when the handle
// closes, or the process ends.
class WindowsContainerLock final : public ContainerLock {
 public:
  WindowsContainerLock(OwnedHandle held, const std::optional<FileIdentity>& identity)
      : ContainerLock(identity), held_(std::move(held)) {
    current = this;
  }
  WindowsContainerLock(const WindowsContainerLock&) = delete;
  WindowsContainerLock& operator=(const WindowsContainerLock&) = delete;
  ~WindowsContainerLock() override {
    if (current == this) current = nullptr;
  }

  void release() noexcept { held_.reset(); }

  // The lock this process holds now.
  static inline WindowsContainerLock* current = nullptr;

 private:
  OwnedHandle held_;
};

// A name that keeps leading elsewhere while the lock is waited for is
// followed this many times; the pack then goes on without the lock.
constexpr int kLockAttempts = 100;

}  // namespace

std::unique_ptr<ContainerLock> lockWindowsContainer(const std::string& container,
                                                    FileCalls& calls) {
  DWORD refusal = ERROR_SUCCESS;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    std::wstring path;
    try {
      const LongName name = windowsFollowLinks(container, calls).longName;
      if (name.isDevice || namesAStream(name.path)) return std::make_unique<ContainerLock>();
      path = name.path;
    } catch (const SystemFailure&) {
      return std::make_unique<ContainerLock>();
    }
    // Shared with everything, so that the rename over the container, by
    // this pack or any other program, is not refused for this handle.
    OwnedHandle held(calls.createFile(path, GENERIC_READ, kShareEverything, OPEN_EXISTING, 0));
    if (!held.isOpen()) {
      const DWORD code = ::GetLastError();
      if (windowsFailureKind(code) == FailureKind::kMissing) {
        return std::make_unique<ContainerLock>();
      }
      throw windowsFailure(code);
    }
    if (::GetFileType(held.get()) != FILE_TYPE_DISK) return std::make_unique<ContainerLock>();
    if (calls.lockFile(held.get(), LOCKFILE_EXCLUSIVE_LOCK, kLockOffset, 1) == 0) {
      raiseLastError();
    }
    // Another pack may have put a new file in place while this one waited:
    // the lock is then taken on that one.
    const std::optional<FileIdentity> locked = identityOfHandle(held.get(), calls);
    const OwnedHandle named(
        calls.createFile(path, FILE_READ_ATTRIBUTES, kShareEverything, OPEN_EXISTING, 0));
    if (!named.isOpen()) {
      refusal = ::GetLastError();
      continue;
    }
    if (!locked || identityOfHandle(named.get(), calls) == locked) {
      return std::make_unique<WindowsContainerLock>(std::move(held), locked);
    }
  }
  throw windowsFailure(refusal == ERROR_SUCCESS ? ERROR_LOCK_VIOLATION : refusal);
}

void releaseHeldContainerLock() noexcept {
  if (WindowsContainerLock::current != nullptr) WindowsContainerLock::current->release();
}

}  // namespace dolmer
