/*
 * Serves read-only sysctlbyname lookups from the current device profile's strings, reporting each
 * failure through errno as the C library call does.
 */
#include "platform/sysctl/Sysctl.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "platform/device/DeviceProfile.h"

namespace kw {

int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, const void* newp, size_t newlen) {
  if (newp != nullptr || newlen != 0) {
    errno = EPERM;
    return -1;
  }
  if (name == nullptr || oldlenp == nullptr) {
    errno = EINVAL;
    return -1;
  }
  std::optional<std::string> value = DeviceProfile::current().sysctlString(name);
  if (!value) {
    errno = ENOENT;
    return -1;
  }
  // Counts the terminating NUL: "abc" needs 4; with *oldlenp 2, "ab" is copied, *oldlenp becomes 2
  // and ENOMEM is returned.
  const size_t needed = value->size() + 1;
  if (oldp == nullptr) {
    *oldlenp = needed;
    return 0;
  }
  const size_t copied = std::min(needed, *oldlenp);
  std::memcpy(oldp, value->c_str(), copied);
  *oldlenp = copied;
  if (copied < needed) {
    errno = ENOMEM;
    return -1;
  }
  return 0;
}

}  // namespace kw
