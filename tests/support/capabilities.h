// What root may do only while it holds a capability. A container, or a run
// under `setpriv --bounding-set`, takes some of them from root, and a test
// that needs one then skips, saying which, where it would otherwise fail.
// Each is found by trying once what the test will do, in a scratch folder.
// Linux only.
#pragma once

#include <initializer_list>
#include <string>

namespace dolmer::testing {

enum class Capability {
  kChown,          // CAP_CHOWN: give a file or a link to another user
  kDacOverride,    // CAP_DAC_OVERRIDE: write where the mode forbids it
  kFowner,         // CAP_FOWNER: change the mode of another user's file
  kFsetid,         // CAP_FSETID: set-group-ID on a file of a group not one's own
  kMknod,          // CAP_MKNOD: make a device
  kSetUser,        // CAP_SETUID and CAP_SETGID: become another user
  kSetFileCaps,    // CAP_SETFCAP: give a file capabilities
  kTrustedXattrs,  // CAP_SYS_ADMIN: set and read trusted.* attributes
};

// Empty when this process can do all that the capabilities let it do;
// otherwise why not, for the first that it cannot, as the reason to skip:
// "needs CAP_MKNOD to make a device". kFowner and kFsetid are tried on a
// file given away, so they need kChown too. Each is tried once in a
// process.
std::string missingCapability(std::initializer_list<Capability> capabilities);

}  // namespace dolmer::testing
