#include "platform/windows/rename_windows.h"

#include <cstdint>
#include <string>

#include "platform/temporary_names.h"

namespace dolmer {

// Access denied is told apart from a permission by a look at the target
// after the refusal.
bool mayBeInUse(DWORD code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
         code == ERROR_LOCK_VIOLATION;
}

std::string randomWindowsNamePart() {
  static std::uint64_t calls = 0;
  LARGE_INTEGER counter{};
  static_cast<void>(::QueryPerformanceCounter(&counter));
  const std::uint64_t mixed =
      (static_cast<std::uint64_t>(counter.QuadPart) ^ ++calls) * 0x9E3779B97F4A7C15ULL ^
      (std::uint64_t{::GetCurrentProcessId()} << 24U);
  return randomPart(mixed, kCaseBlindNameCharacters);
}

std::string givenFolderOf(const std::string& name) {
  const std::size_t end = name.find_last_of("\\/");
  if (end != std::string::npos) return name.substr(0, end + 1);
  if (name.size() >= 2 && name[1] == ':') return name.substr(0, 2);
  return {};
}

}  // namespace dolmer
