// sysctlbyname as the platform's C library offers it, answered from the device profile:
// "hw.machine", "hw.model" and "kern.osversion" are strings of the current profile. Only
// reading is supported.
#pragma once

#include <cstddef>

namespace kw {

// Reads the value of `name`. With `oldp` null, stores the size the value needs (the string
// with its terminating NUL) in *oldlenp. Otherwise copies the value into oldp, which holds
// *oldlenp bytes, and stores the size copied. Returns 0 on success and -1 with errno set:
// ENOENT for an unknown name, ENOMEM when the buffer is too small (as much as fits is
// copied), EPERM when a new value is given, EINVAL when oldlenp is null.
int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, const void* newp, size_t newlen);

}  // namespace kw
