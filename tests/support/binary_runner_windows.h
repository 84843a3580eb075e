// A program of the Windows tests' own run as the built programs are
// (binary_runner.h), with standard input read from a file. Windows only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "binary_runner.h"

namespace dolmer::testing {

// Runs program with the given UTF-8 arguments in folder, standard input
// read from the file standardInput (the null device where it is empty)
// and standard output captured.
RunResult runWindowsProgram(const std::filesystem::path& program,
                            const std::filesystem::path& folder,
                            const std::vector<std::string>& arguments,
                            const std::filesystem::path& standardInput = {});

}  // namespace dolmer::testing
