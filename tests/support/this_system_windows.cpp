#include <stdexcept>

#include "platform/windows/system_text.h"
#include "platform/windows/utf.h"
#include "this_system.h"
#include "windows_test_support.h"

namespace dolmer::testing {

bool appliesHere(Systems systems) { return systems != Systems::kPosixOnly; }

std::string_view programLineEnd() { return "\r\n"; }

std::string systemText(SystemError error) {
  switch (error) {
    case SystemError::kNoSuchFile:
      return systemErrorText(ERROR_FILE_NOT_FOUND);
    case SystemError::kNoSuchFolder:
      return systemErrorText(ERROR_PATH_NOT_FOUND);
    case SystemError::kInvalidName:
      return systemErrorText(ERROR_INVALID_NAME);
    case SystemError::kSharingViolation:
      return systemErrorText(ERROR_SHARING_VIOLATION);
  }
  throw std::logic_error("no such failure on Windows");
}

namespace {

class WindowsHeldFile final : public HeldFile {
 public:
  explicit WindowsHeldFile(windows_testing::OwnedHandle handle) : handle_(std::move(handle)) {}

 private:
  windows_testing::OwnedHandle handle_;
};

struct AccessAndSharing {
  DWORD access;
  DWORD sharing;
};

AccessAndSharing accessFor(Hold hold) {
  switch (hold) {
    case Hold::kWritingSharingReadAndWrite:
      return {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE};
    case Hold::kReadingSharingRead:
      return {GENERIC_READ, FILE_SHARE_READ};
    case Hold::kExclusively:
      break;
  }
  return {GENERIC_READ | GENERIC_WRITE, 0};
}

}  // namespace

std::unique_ptr<HeldFile> holdOpen(const std::filesystem::path& path, Hold hold) {
  const AccessAndSharing mode = accessFor(hold);
  windows_testing::OwnedHandle handle =
      windows_testing::openDirectly(path, mode.access, mode.sharing);
  if (!handle.isOpen()) return nullptr;
  return std::make_unique<WindowsHeldFile>(std::move(handle));
}

}  // namespace dolmer::testing
