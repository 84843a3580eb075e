// Wildcards in command-line arguments, for systems whose shells hand them
// to the program unexpanded (Windows: cmd.exe and PowerShell expand
// nothing). The rules are those of Windows names: "\" and "/" separate
// folders, and "C:" in front names a drive. The matching and the order are
// here, for every system to test; the folder is read through FolderNames,
// which each such system implements.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/program_frame.h"

namespace dolmer {

// What the expansion needs from the file system.
class FolderNames {
 public:
  // The names of the entries of a folder that are not folders themselves,
  // "." and ".." left out, in any order, as UTF-8. folder is written as the
  // argument writes it, up to and with its last separator: "" for the
  // current folder, "sub\", "C:", "\\?\C:\data\". A folder that cannot be
  // read gives no names.
  [[nodiscard]] virtual std::vector<std::string> fileNamesIn(std::string_view folder) const = 0;

  // How the system orders two UTF-8 names when it ignores case: negative
  // when a comes first, zero when they are the same but for case, positive
  // otherwise. The matching compares single characters through it too, so
  // that a pattern matches what the system takes for the same name.
  [[nodiscard]] virtual int compareIgnoringCase(std::string_view a, std::string_view b) const = 0;

 protected:
  FolderNames() = default;
  FolderNames(const FolderNames&) = default;
  FolderNames& operator=(const FolderNames&) = default;
  ~FolderNames() = default;
};

// An argument split at its last separator: the folder part with the
// separator (or a drive's "C:"), and the last component.
struct ArgumentParts {
  std::string_view folder;
  std::string_view last;
};
ArgumentParts splitAtLastComponent(std::string_view argument);

// Whether the argument's last component holds "*" or "?". A "?" in front of
// it, as in the "\\?\" of a full path, is no wildcard.
bool hasWildcard(std::string_view argument);

// Whether a name matches a pattern of one component: "*" stands for any
// characters, none among them, "?" for exactly one character (a UTF-8
// sequence, so one code point), anything else for itself, case ignored:
// ASCII letters directly, every other character through
// names.compareIgnoringCase. A pattern that ends in ".*" also matches the
// names that match it without the ".*", so that "*.*" matches every name,
// dotted or not, as it does in cmd.exe.
bool matchesWildcard(std::string_view pattern, std::string_view name, const FolderNames& names);

// The arguments with every one that has a wildcard replaced by the names it
// matches in its folder, each behind the argument's own folder part, in the
// system's order ignoring case (the bytes of the names decide between names
// that differ only in case). An argument that matches nothing stays as it
// is, so that the failure to open it names it. Element 0, the program's own
// name, is never expanded.
std::vector<std::string> expandWildcards(std::vector<std::string> arguments,
                                         const FolderNames& names);

// The arguments of another source with their wildcards expanded when they
// are taken, inside the program's last-resort handler.
class ExpandedArguments final : public ArgumentSource {
 public:
  ExpandedArguments(const ArgumentSource& given, const FolderNames& names)
      : given_(given), names_(names) {}
  [[nodiscard]] std::vector<std::string> take() const override {
    return expandWildcards(given_.take(), names_);
  }

 private:
  const ArgumentSource& given_;
  const FolderNames& names_;
};

}  // namespace dolmer
