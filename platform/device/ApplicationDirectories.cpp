/*
 * Derives each application folder as a device path by joining fixed names onto the mobile user's
 * home, and creates the five innermost folders through FileManager inside the device root.
 */
#include "platform/device/ApplicationDirectories.h"

#include "platform/device/FileManager.h"

namespace kw {

std::string homeDirectory() {
  return "/private/var/mobile";
}
std::string libraryDirectory() {
  return homeDirectory() + "/Library";
}
std::string cachesDirectory() {
  return libraryDirectory() + "/Caches";
}
std::string documentsDirectory() {
  return homeDirectory() + "/Documents";
}
std::string preferencesDirectory() {
  return libraryDirectory() + "/Preferences";
}
std::string applicationSupportDirectory() {
  return libraryDirectory() + "/Application Support";
}
std::string temporaryDirectory() {
  return homeDirectory() + "/tmp";
}

Status createApplicationDirectories() {
  // Tried in this order; the first failure is returned at once and leaves the later folders
  // uncreated.
  for (const std::string& dir : {cachesDirectory(), documentsDirectory(), preferencesDirectory(),
                                 applicationSupportDirectory(), temporaryDirectory()}) {
    KW_RETURN_IF_ERROR(FileManager::createDirectory(dir, true));
  }
  return Status();
}

}  // namespace kw
