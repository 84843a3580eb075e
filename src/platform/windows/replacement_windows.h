// What sits at a name itself on Windows, its reparse point not followed,
// and dolmer-cut's new file at a name, which never writes through what sits
// there: created at the name at once where there is nothing, otherwise
// made beside it and renamed over the entry itself. Either way the new
// file is marked for deletion from its creation until it is committed, so
// that whatever ends the program removes it. Windows only.
#pragma once

#include <memory>
#include <string>

#include "core/platform.h"
#include "platform/windows/file_calls.h"
#include "platform/windows/long_names.h"

namespace dolmer {

// The entry at a name by its long name, opened for its attributes alone,
// sharing everything, with FILE_FLAG_OPEN_REPARSE_POINT: a symbolic link
// or a junction is kLink, a folder, a device or a pipe kOther; the
// identity and the link count are the entry's own; writable is false for a
// read-only file. Access control lists are not asked: what the user may do
// to the file shows when it is replaced, which renames over it and never
// opens it for writing. Raises SystemFailure where the entry cannot be
// told (a folder on the way that may not be searched, a file pending
// deletion).
NameEntry windowsNameEntry(const LongName& longName, FileCalls& calls);

// Platform::createReplacement for name, made through calls. A device name,
// a folder and a link to a folder (an entry of a folder, which no file can
// be renamed over) are ownFailure(OwnReason::kNotRegular), a stream of a file
// streamFailure(), a file put at a name that had none between the look and
// the creation ownFailure(OwnReason::kCreatedMeanwhile). The commit of a
// file made beside an existing entry waits for a target in use as
// dolmer-pack's does (inUseFailure() after every wait), and raises
// ownFailure(OwnReason::kReplacedMeanwhile) where another entry took the
// name meanwhile; a read-only target is replaced where the system's rename
// can ignore the attribute, and refused with readOnlyFailure() where it
// cannot.
std::unique_ptr<TemporaryFile> createWindowsReplacement(const std::string& name, FileCalls& calls);

// Platform::syncFolderOf: the folder that name lies in, opened for writing
// with backup semantics, through FlushFileBuffers. A folder the user may
// not open for writing, or a file system that flushes no folders, is left
// to the file system, as NTFS and ReFS bring a rename to disk through their
// logs; any other refusal raises SystemFailure.
void syncWindowsFolderOf(const std::string& name);

}  // namespace dolmer
