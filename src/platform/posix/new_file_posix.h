// The file that dolmer-pack's temporary file and dolmer-cut's replacements
// write on POSIX, in a folder they hold open: unnamed until it is complete
// where the file system makes unnamed files (Linux O_TMPFILE) and /proc can
// name them, a file with a temporary name otherwise, or a file created at
// its final name at once. Its writes, copies and flush; the names it is
// given, each removed again unless it is kept, and removed by every signal
// that would end the program. POSIX only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/platform.h"
#include "platform/posix/removal_on_signals_posix.h"
#include "platform/posix/system_copy_posix.h"
#include "platform/posix/unique_fd.h"

namespace dolmer {

class PosixNewFile final {
 public:
  // A new file in folder, which must stay open while the file lives:
  // unnamed where it can be, otherwise named prefix and six random
  // characters. mode is the create's, which the umask or the folder's
  // default access control list then limits. Raises SystemFailure when the
  // system refuses to make the file, EMFILE when the table of names to
  // remove is full.
  PosixNewFile(int folder, std::string prefix, mode_t mode);

  // Tells the constructor below from the one above.
  struct AtName {};
  // A new file created at leaf itself, exclusively. Where an entry is
  // already there (a link among them, dangling or not), nothing is made and
  // made() is false; other refusals raise SystemFailure.
  PosixNewFile(AtName /*tag*/, int folder, std::string leaf, mode_t mode);

  PosixNewFile(const PosixNewFile&) = delete;
  PosixNewFile& operator=(const PosixNewFile&) = delete;
  // Closes the file and removes its name, unless kept, ignoring errors.
  ~PosixNewFile();

  // Writes all of data at the end of the file.
  void append(std::span<const std::byte> data);
  // As TemporaryFile::copyFrom.
  std::uint64_t copyFrom(ReadableFile& source, std::uint64_t count);
  void sync();

  // False only where the create at a name found an entry there.
  [[nodiscard]] bool made() const { return descriptor_.valid() || !name_.empty(); }
  [[nodiscard]] const FileIdentity& identity() const { return identity_; }
  [[nodiscard]] bool unnamed() const { return unnamed_; }
  // The file's name in the folder; empty while it has none.
  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] int descriptor() const { return descriptor_.get(); }

  // Gives an unnamed file a temporary name for a rename, from the prefix.
  // Called with the signals held.
  void giveName();
  // Links an unnamed file in under leaf, which must be free, for good: 0,
  // or the error number (EEXIST for a name taken). Called with the signals
  // held.
  [[nodiscard]] int linkUnnamedAs(const std::string& leaf);
  // Closes the file, raising what the close reports: a close can report
  // what a write did not, on some network file systems.
  void closeBeforePlacing();
  // The file's name is now where it belongs (renamed, or its final name),
  // or is left where it is: it is neither removed nor recorded any more,
  // and the file is closed, if it is still open, whatever the close says.
  void leaveInPlace() noexcept;
  // Closes the file and removes its name, if it has one that was not kept
  // and that still leads to this file: 0, or the error number when the name
  // stays (still recorded).
  int removeName() noexcept;

 private:
  bool openUnnamed(mode_t mode);
  void createNamed(mode_t mode);
  // Takes name, just created for the open file, and records it for removal.
  // Called with the signals held.
  void recordCreated(std::string name);

  int folder_;
  std::string prefix_;
  RemovalSlot slot_;
  UniqueFd descriptor_;
  FileIdentity identity_;
  std::string name_;
  bool unnamed_ = false;
  SystemCopyTarget copyTarget_{descriptor_};
};

}  // namespace dolmer
