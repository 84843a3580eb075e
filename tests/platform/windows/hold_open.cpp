// Another program holding a file open, for the host tests of dolmer-pack's
// replace: opens the file named by its first argument for reading, sharing
// reading only ("read", as Explorer's preview does) or reading and deletion
// ("read-delete", as dolmer does), writes "held" and a line end, and keeps
// the file open until its standard input ends. Exit status 2 when the
// file cannot be opened.
#include <cstdio>
#include <cwchar>

#include "platform/windows/owned_handle.h"
#include "platform/windows/windows_headers.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const DWORD sharing = std::wcscmp(argv[2], L"read-delete") == 0
                            ? FILE_SHARE_READ | FILE_SHARE_DELETE
                            : FILE_SHARE_READ;
  const dolmer::OwnedHandle file(::CreateFileW(argv[1], GENERIC_READ, sharing, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.isOpen()) return 2;
  static_cast<void>(std::fputs("held\n", stdout));
  static_cast<void>(std::fflush(stdout));
  while (std::getchar() != EOF) {
  }
  return 0;
}
