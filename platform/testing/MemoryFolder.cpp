/*
 * Creates a uniquely named scratch folder, trying /dev/shm before the system temporary folder.
 */
#include "platform/testing/MemoryFolder.h"

#include <stdlib.h>

#include <string>
#include <system_error>

namespace kw::testing {

std::filesystem::path makeMemoryFolder(std::string_view prefix) {
  std::error_code error;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  // mkdtemp fills in the XXXXXX; a temporary path left empty by a failed lookup is skipped.
  for (const std::filesystem::path& parent : {std::filesystem::path("/dev/shm"), temporary}) {
    if (parent.empty()) continue;
    std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data())) return pattern;
  }
  return {};
}

}  // namespace kw::testing
