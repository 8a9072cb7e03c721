// Cached files are named after URLs that creatives and servers choose. Input: any URL text.
// Its file is always exactly one folder below the caches folder, and that folder is never
// "." or "..", so no URL can write or delete a file elsewhere.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ads/core/fetching/GADCachedFile.h"
#include "platform/device/ApplicationDirectories.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  const std::string caches = kw::cachesDirectory() + "/";
  const std::string path = GADCachedFile::filePathForURL(url);
  if (!path.starts_with(caches)) __builtin_trap();
  const std::string rest = path.substr(caches.size());
  const size_t slash = rest.find('/');
  if (slash == std::string::npos || slash == 0) __builtin_trap();
  const std::string folder = rest.substr(0, slash);
  if (folder == "." || folder == "..") __builtin_trap();
  if (rest.find('/', slash + 1) != std::string::npos) __builtin_trap();
  if (folder.find('\0') != std::string::npos || rest.find('\0') != std::string::npos) {
    __builtin_trap();
  }
  if (rest.size() == slash + 1) __builtin_trap();
  return 0;
}
