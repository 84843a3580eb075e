// The extended attributes that dolmer-pack's new container takes from the
// file it replaces: access control lists and security labels are kept or
// the pack fails, every other attribute is kept where the file system takes
// it. POSIX only; a system without extended attributes has none to copy.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/unique_fd.h"

namespace dolmer {

// The file whose attributes are copied: an open descriptor, or for a file
// the user may not read, a name that reaches it without following a final
// link.
class AttributeSource final {
 public:
  explicit AttributeSource(UniqueFd descriptor) : descriptor_(std::move(descriptor)) {}
  explicit AttributeSource(std::string path) : path_(std::move(path)) {}

  // The names, each ended by a zero byte. Empty, errno telling why, on
  // failure; ENOTSUP where the system has no extended attributes.
  [[nodiscard]] std::optional<std::vector<char>> names() const;
  // The value of the attribute name. Empty, errno telling why, on failure.
  [[nodiscard]] std::optional<std::vector<char>> value(const char* name) const;

 private:
  UniqueFd descriptor_;
  std::string path_;
};

// Gives the file open as into the attributes of source, and removes those
// it was given at its creation that source lacks, above all the access
// control list that a folder's default one gives every new file: the new
// container is to be no more open than the old. Called before the
// permission bits are set, which a removed list would otherwise change.
// Returns one warning line for each attribute left out: an ordinary one
// the file system does not take, file capabilities, which a container never
// needs, and an ordinary one given that cannot be removed. Raises
// SystemFailure with the attribute's name as its subject for an access
// control list or a security label that cannot be set or removed, and
// SystemFailure about the file itself when the names cannot be read.
std::vector<std::string> copyExtendedAttributes(const AttributeSource& source, int into);

}  // namespace dolmer
