#include "core/platform.h"
#include "core/program_frame.h"
#include "core/wildcards.h"
#include "platform/windows/folder_names_windows.h"
#include "platform/windows/wide_arguments.h"

// The arguments come as UTF-16; the program takes them as UTF-8. Neither
// cmd.exe nor PowerShell expands wildcards, so the programs that take them
// expand their own.
int wmain(int argc, wchar_t** argv) {
  const dolmer::WideArguments given(argc, argv);
  const dolmer::WindowsFolderNames folders;
  const dolmer::ExpandedArguments expanded(given, folders);
  const dolmer::ArgumentSource& arguments =
      dolmer::kThisProgramExpandsWildcards ? static_cast<const dolmer::ArgumentSource&>(expanded)
                                           : given;
  return dolmer::runThisProgram(arguments, dolmer::systemPlatform(), dolmer::systemConsole());
}
