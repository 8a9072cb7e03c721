// Temporary folders for programs and their tests: a new folder on each call, and a device root of
// its own for a whole program without a test fixture (fuzz targets, tools), made under the
// temporary folder on first use, made current, and removed when the program exits.
// Header-only, so programs that do not link the test support can use it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/device/DeviceRoot.h"

namespace kw {

// A new empty folder "<prefix>-XXXXXX" in the temporary folder, or an empty path.
inline std::filesystem::path makeTemporaryFolder(std::string_view prefix) {
  std::error_code error;
  const std::filesystem::path parent = std::filesystem::temp_directory_path(error);
  if (error) return {};
  std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// A folder of the program's own under the temporary folder, made on first use and removed when
// the program exits. Aborts when no folder can be made.
inline const std::string& programTemporaryFolder() {
  static const std::string folder = [] {
    std::filesystem::path made = makeTemporaryFolder("kernwell-fuzz");
    if (made.empty()) std::abort();
    return made.string();
  }();
  // Registered only once the folder's name is made, so that its removal runs before the name
  // is destroyed at exit (the two run in the opposite order of their registration).
  static const bool removedAtExit = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
    return true;
  }();
  (void)removedAtExit;
  return folder;
}

// The host path of the program's device root, the program's temporary folder.
inline const std::string& useTemporaryDeviceRoot() {
  static const bool installed = [] {
    kw::DeviceRoot::setPath(programTemporaryFolder());
    return true;
  }();
  (void)installed;
  return programTemporaryFolder();
}

}  // namespace kw
