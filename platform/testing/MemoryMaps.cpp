/*
 * Finds the line of /proc/self/maps whose range covers an address and returns its permission
 * field.
 */
#include "platform/testing/MemoryMaps.h"

#include <cstdint>
#include <cstdio>
#include <fstream>

namespace kw::testing {

std::string mappingPermissionsAt(const void* pointer) {
  const auto address = reinterpret_cast<uintptr_t>(pointer);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    uintptr_t start = 0;
    uintptr_t end = 0;
    char permissions[5] = {};
    // Reads "start-end perms" in hex; %4s fits the five-byte buffer, and end is exclusive.
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, permissions) != 3) continue;
    if (address >= start && address < end) return permissions;
  }
  return "";
}

}  // namespace kw::testing
