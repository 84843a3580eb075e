#include "platform/windows/folder_names_windows.h"

#include <climits>
#include <cstddef>
#include <optional>
#include <utility>

#include "platform/windows/utf.h"
#include "platform/windows/windows_headers.h"

namespace dolmer {
namespace {

// A search handle, closed with FindClose rather than CloseHandle.
class FolderSearch final {
 public:
  explicit FolderSearch(HANDLE search) noexcept : search_(search) {}
  FolderSearch(const FolderSearch&) = delete;
  FolderSearch& operator=(const FolderSearch&) = delete;
  ~FolderSearch() {
    if (isOpen()) static_cast<void>(::FindClose(search_));
  }
  [[nodiscard]] bool isOpen() const noexcept { return search_ != INVALID_HANDLE_VALUE; }
  [[nodiscard]] HANDLE get() const noexcept { return search_; }

 private:
  HANDLE search_;
};

bool isDotOrDotDot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

}  // namespace

std::vector<std::string> WindowsFolderNames::fileNamesIn(std::string_view folder) const {
  std::optional<std::wstring> pattern = utf16FromUtf8(folder);
  if (!pattern) return {};
  *pattern += L'*';
  WIN32_FIND_DATAW entry{};
  const FolderSearch search(::FindFirstFileExW(pattern->c_str(), FindExInfoBasic, &entry,
                                               FindExSearchNameMatch, nullptr,
                                               FIND_FIRST_EX_LARGE_FETCH));
  std::vector<std::string> names;
  if (!search.isOpen()) return names;
  do {
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        !isDotOrDotDot(entry.cFileName)) {
      names.push_back(utf8FromUtf16(entry.cFileName));
    }
  } while (::FindNextFileW(search.get(), &entry) != 0);
  return names;
}

int WindowsFolderNames::compareIgnoringCase(std::string_view a, std::string_view b) const {
  const std::optional<std::wstring> wideA = utf16FromUtf8(a);
  const std::optional<std::wstring> wideB = utf16FromUtf8(b);
  // A name that is no valid UTF-8 (the form of a lone surrogate) and names
  // too long for the call are ordered by their bytes.
  constexpr auto kLongest = static_cast<std::size_t>(INT_MAX);
  if (!wideA || !wideB || wideA->size() > kLongest || wideB->size() > kLongest) {
    return a.compare(b);
  }
  const int order = ::CompareStringOrdinal(wideA->data(), static_cast<int>(wideA->size()),
                                           wideB->data(), static_cast<int>(wideB->size()), TRUE);
  if (order == 0) return a.compare(b);  // the call failed
  return order - CSTR_EQUAL;
}

}  // namespace dolmer
