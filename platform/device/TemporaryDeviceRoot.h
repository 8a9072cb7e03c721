// A device root of its own for a whole program without a test fixture (fuzz targets, tools): made
// under the temporary folder on first use, made current, and removed when the program exits.
// Header-only, so programs that do not link the test support can use it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/device/DeviceRoot.h"

namespace kw {

// The host path of the program's device root. Aborts when no folder can be made.
inline const std::string& useTemporaryDeviceRoot() {
  static const std::string root = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kernwell-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  static const bool installed = [] {
    kw::DeviceRoot::setPath(root);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(root, ignored);
    });
    return true;
  }();
  (void)installed;
  return root;
}

}  // namespace kw
