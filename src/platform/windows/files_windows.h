// The Windows platform's files: the wide-character file functions behind
// the program's UTF-8 names. Each function keeps the contract of the
// Platform operation of the same name, failures included: SystemFailure,
// notUtf8Failure() for a name that is not UTF-8. querySize and
// createForWriting hand the system its names exactly as formed, and so does
// openForReading unless asked for long names; windowsKindOf and the
// long-name opens hand it their "\\?\" full paths, and refuse device names.
// Windows only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/platform.h"
#include "platform/windows/file_calls.h"
#include "platform/windows/long_names.h"

namespace dolmer {

std::uint64_t windowsQuerySize(const std::string& name);
// The calls are the system's, or a test's recording stand-in; the open
// under the name as formed makes its own.
std::unique_ptr<ReadableFile> openWindowsFile(const std::string& name, const ReadOptions& options,
                                              FileCalls& calls);
// The kind of what a name leads to, by its long name.
FileKind windowsKindOf(const LongName& longName);
// The calls are the system's, or a test's recording stand-in.
std::unique_ptr<WritableFile> createWindowsWritable(const std::string& name,
                                                    const CreateOptions& options, FileCalls& calls);

// The program's standard input, read in binary through its handle, which
// closing the file leaves open; sized 0 where it is no file on disk, and at
// its end where its writer has gone (a pipe) or it is closed. Raises
// SystemFailure where the program has no standard input handle.
std::unique_ptr<ReadableFile> openWindowsStandardInput();

}  // namespace dolmer
