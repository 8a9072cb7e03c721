// The application's own folders on the device. Kernwell is installed in /Applications and
// runs as the mobile user, so its home is the mobile user's home and its Library, Caches,
// Documents, Preferences, Application Support and tmp folders live below it. Every function
// returns a device path (no trailing slash); map it with DeviceRoot or use FileManager.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Error.h"

namespace kw {

std::string homeDirectory();                // "/private/var/mobile"
std::string libraryDirectory();             // home + "/Library"
std::string cachesDirectory();              // home + "/Library/Caches"
std::string documentsDirectory();           // home + "/Documents"
std::string preferencesDirectory();         // home + "/Library/Preferences"
std::string applicationSupportDirectory();  // home + "/Library/Application Support"
std::string temporaryDirectory();           // home + "/tmp"

// Creates every folder above inside the current device root.
// Returns the first error, or nullopt.
Status createApplicationDirectories();

}  // namespace kw
