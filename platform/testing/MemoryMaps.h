// What the kernel says about this process's own memory, for tests of code that maps and
// protects regions.
#pragma once

#include <string>

namespace kw::testing {

// The permissions ("r--p", "rw-p", "---p" ...) of the mapping that holds `address`, from
// /proc/self/maps; "" when no mapping holds it.
std::string mappingPermissionsAt(const void* address);

}  // namespace kw::testing
