// The folders that wildcards in arguments are looked up in, as Windows
// lists them and orders their names. Windows only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/wildcards.h"

namespace dolmer {

class WindowsFolderNames final : public FolderNames {
 public:
  // Lists folder + "*" with FindFirstFileExW, long names only: the short
  // 8.3 names, which the system's own matching would also try, are never
  // asked for, so "*.bin" cannot catch "x.binary" through "X~1.BIN".
  [[nodiscard]] std::vector<std::string> fileNamesIn(std::string_view folder) const override;
  // CompareStringOrdinal ignoring case: the system's uppercase table, the
  // one NTFS compares names by, with no language's rules.
  [[nodiscard]] int compareIgnoringCase(std::string_view a, std::string_view b) const override;
};

}  // namespace dolmer
