#include "platform/windows/windows_system.h"

#include "core/failures.h"
#include "platform/windows/system_text.h"

namespace dolmer {

void raiseLastError(const std::string& name) {
  const DWORD code = ::GetLastError();
  throw FileException(name, systemErrorText(code));
}

DWORD attributesKeptFrom(DWORD existing) {
  if (existing == INVALID_FILE_ATTRIBUTES || (existing & kKeptAttributes) == 0) {
    return FILE_ATTRIBUTE_NORMAL;
  }
  return existing & kKeptAttributes;
}

}  // namespace dolmer
