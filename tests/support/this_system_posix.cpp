#include <fcntl.h>

#include <cstring>
#include <stdexcept>

#include "this_system.h"
#include "unique_fd.h"

namespace dolmer::testing {

bool appliesHere(Systems systems) { return systems != Systems::kWindowsOnly; }

std::string_view programLineEnd() { return "\n"; }

// The texts of the C locale, which the runner gives the program.
std::string systemText(SystemError error) {
  switch (error) {
    case SystemError::kNoSuchFile:
    case SystemError::kNoSuchFolder:
      return std::strerror(ENOENT);
    case SystemError::kInvalidName:
    case SystemError::kSharingViolation:
      break;
  }
  throw std::logic_error("no such failure on POSIX");
}

namespace {

class PosixHeldFile final : public HeldFile {
 public:
  explicit PosixHeldFile(UniqueFd file) : file_(std::move(file)) {}

 private:
  UniqueFd file_;
};

int accessFor(Hold hold) {
  switch (hold) {
    case Hold::kWritingSharingReadAndWrite:
      return O_WRONLY;
    case Hold::kReadingSharingRead:
      return O_RDONLY;
    case Hold::kExclusively:
      break;
  }
  return O_RDWR;
}

}  // namespace

std::unique_ptr<HeldFile> holdOpen(const std::filesystem::path& path, Hold hold) {
  UniqueFd file(::open(path.c_str(), accessFor(hold) | O_CLOEXEC));
  if (file.get() < 0) return nullptr;
  return std::make_unique<PosixHeldFile>(std::move(file));
}

}  // namespace dolmer::testing
