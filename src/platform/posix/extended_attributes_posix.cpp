#include "platform/posix/extended_attributes_posix.h"

#include <sys/types.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "core/quoting.h"
#include "platform/posix/posix_system.h"

namespace dolmer {
namespace {

// Attributes whose loss would leave the new container more open or
// labelled otherwise than the old one: the pack fails instead.
bool mustBeKept(std::string_view name) {
  return name == "system.posix_acl_access" || name == "security.selinux" ||
         name.starts_with("security.SMACK64");
}

constexpr std::string_view kFileCapabilities = "security.capability";

// Attributes the system gives every new file and never lets go: a security
// label, and the access control list of an NFSv4 file. The new file keeps
// the target's value where the target has one, and the system's otherwise.
bool cannotBeRemoved(std::string_view name) {
  return name == "security.selinux" || name.starts_with("security.SMACK64") ||
         name == "system.nfs4_acl";
}

// The bytes a sized query hands out: call(nullptr, 0) tells the size,
// call(buffer, size) fills it; a value that grew in between is asked for
// again. Empty, errno telling why, on failure.
template <typename Call>
std::optional<std::vector<char>> sizedQuery(Call call) {
  for (;;) {
    const ssize_t size = call(nullptr, 0);
    if (size <= 0) return size == 0 ? std::optional(std::vector<char>()) : std::nullopt;
    std::vector<char> bytes(static_cast<std::size_t>(size));
    const ssize_t got = call(bytes.data(), bytes.size());
    if (got >= 0) {
      bytes.resize(static_cast<std::size_t>(got));
      return bytes;
    }
    if (errno != ERANGE) return std::nullopt;
  }
}

// The names in a list of zero-ended names; none where the file system
// has no extended attributes.
std::vector<std::string> attributeNames(const std::optional<std::vector<char>>& list) {
  std::vector<std::string> names;
  if (!list) {
    if (errno == ENOTSUP || errno == EOPNOTSUPP) return names;
    raiseSystemFailure(errno);
  }
  for (auto at = list->begin(); at != list->end();) {
    const auto end = std::find(at, list->end(), '\0');
    if (end != at) names.emplace_back(at, end);
    at = end == list->end() ? end : end + 1;
  }
  return names;
}

// The error number when the attribute could not be copied; an attribute
// that went away meanwhile needs no copy.
std::optional<int> copyAttribute(const AttributeSource& source, int into, const std::string& name) {
  const std::optional<std::vector<char>> value = source.value(name.c_str());
  if (!value) {
    if (errno == ENODATA) return std::nullopt;
    return errno;
  }
#ifdef __linux__
  if (::fsetxattr(into, name.c_str(), value->data(), value->size(), 0) != 0) return errno;
#else
  static_cast<void>(into);
#endif
  return std::nullopt;
}

// Every attribute of source that the file system takes, a warning for
// each other; the source's attribute names go to names.
std::vector<std::string> copyAttributes(const AttributeSource& source, int into,
                                        std::vector<std::string>& names) {
  std::vector<std::string> warnings;
  names = attributeNames(source.names());
  for (const std::string& name : names) {
    if (name == kFileCapabilities) {
      warnings.push_back("extended attribute " + name +
                         " not kept: a container needs no file capabilities");
      continue;
    }
    if (const std::optional<int> code = copyAttribute(source, into, name)) {
      if (mustBeKept(name)) raiseSystemFailureAbout(name, *code);
      warnings.push_back("extended attribute " + quotedName(name) +
                         " not kept: " + systemErrorText(*code));
    }
  }
  return warnings;
}

// Such a list that stays fails the pack; an ordinary attribute that stays
// is warned of.
void removeAttributesTheSourceLacks(int from, const std::vector<std::string>& sourceNames,
                                    std::vector<std::string>& warnings) {
#ifdef __linux__
  const std::vector<std::string> given = attributeNames(
      sizedQuery([&](char* into, std::size_t size) { return ::flistxattr(from, into, size); }));
  for (const std::string& name : given) {
    if (std::find(sourceNames.begin(), sourceNames.end(), name) != sourceNames.end()) continue;
    if (::fremovexattr(from, name.c_str()) == 0 || errno == ENODATA) continue;
    const int code = errno;
    if (cannotBeRemoved(name)) continue;
    if (mustBeKept(name)) raiseSystemFailureAbout(name, code);
    warnings.push_back("extended attribute " + quotedName(name) +
                       " given to the new file not removed: " + systemErrorText(code));
  }
#else
  static_cast<void>(from);
  static_cast<void>(sourceNames);
  static_cast<void>(warnings);
#endif
}

}  // namespace

std::optional<std::vector<char>> AttributeSource::names() const {
#ifdef __linux__
  return sizedQuery([&](char* into, std::size_t size) {
    return descriptor_.valid() ? ::flistxattr(descriptor_.get(), into, size)
                               : ::llistxattr(path_.c_str(), into, size);
  });
#else
  errno = ENOTSUP;
  return std::nullopt;
#endif
}

std::optional<std::vector<char>> AttributeSource::value(const char* name) const {
#ifdef __linux__
  return sizedQuery([&](char* into, std::size_t size) {
    return descriptor_.valid() ? ::fgetxattr(descriptor_.get(), name, into, size)
                               : ::lgetxattr(path_.c_str(), name, into, size);
  });
#else
  static_cast<void>(name);
  errno = ENOTSUP;
  return std::nullopt;
#endif
}

std::vector<std::string> copyExtendedAttributes(const AttributeSource& source, int into) {
  std::vector<std::string> sourceNames;
  std::vector<std::string> warnings = copyAttributes(source, into, sourceNames);
  removeAttributesTheSourceLacks(into, sourceNames, warnings);
  return warnings;
}

}  // namespace dolmer
