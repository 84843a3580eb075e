// A child process for the tests of the Windows platform's calls that only
// another process can show:
//   seam_child echo       writes "size N terminal T" (standard input's
//                         size, and 1 where standard error is a console
//                         window, 0 otherwise), then
//                         standard input's bytes through writeOutputBytes,
//                         then the line "last", and "50%\r" on standard
//                         error with no line end; exit status 0.
//   seam_child hold NAME  makes the new file at NAME that createReplacement
//                         makes, writes "new bytes" into it and "held" and
//                         a line end on standard output, and waits until
//                         it is ended from outside. Exit status 2 when the
//                         file cannot be made.
#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "core/platform.h"
#include "core/system_failure.h"
#include "platform/windows/utf.h"
#include "platform/windows/windows_headers.h"

namespace {

int echo() {
  dolmer::Console& console = dolmer::systemConsole();
  const std::unique_ptr<dolmer::ReadableFile> input = dolmer::systemPlatform().openStandardInput();
  console.writeLine("size " + std::to_string(input->size()) + " terminal " +
                    (console.errorIsTerminal() ? "1" : "0"));
  std::array<std::byte, 3> block{};
  for (;;) {
    const std::size_t got = input->read(block);
    if (got == 0) break;
    console.writeOutputBytes(std::span(block).first(got));
  }
  input->close();
  console.writeLine("last");
  console.writeErrorText("50%\r");
  return console.closeOutput().empty() ? 0 : 1;
}

int hold(const std::string& name) {
  const std::unique_ptr<dolmer::TemporaryFile> file =
      dolmer::systemPlatform().createReplacement(name, {});
  const std::string bytes = "new bytes";
  file->append(std::as_bytes(std::span(bytes)));
  dolmer::Console& console = dolmer::systemConsole();
  console.writeLine("held");
  console.flush();
  ::Sleep(INFINITE);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  try {
    if (argc == 2 && std::wstring(argv[1]) == L"echo") return echo();
    if (argc == 3 && std::wstring(argv[1]) == L"hold") {
      return hold(dolmer::utf8FromUtf16(argv[2]));
    }
  } catch (const dolmer::SystemFailure&) {
    return 2;
  }
  return 2;
}
