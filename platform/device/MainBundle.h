// The main bundle: the application's Info.plist, its localised strings and its resource
// files, read from the folder the application names at start-up (tests name theirs). Until a
// folder is named the bundle is empty: no Info.plist, no texts, no resources. Resource paths
// are host paths: the bundle is not part of the device root.
//
// Localised strings come from "<language>.lproj/<table>.strings" for the device profile's
// preferred languages, then "en" and "Base". Thread-safe; files are read once and kept.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace kw {

class MainBundle {
 public:
  // The folder holding Info.plist and the .lproj folders (host path); empty when none is named.
  static std::filesystem::path bundlePath();
  // Names the bundle's folder (an empty path empties the bundle) and forgets everything read
  // so far.
  static void setBundlePath(const std::filesystem::path& path);

  // The Info.plist dictionary; empty when it is missing or damaged.
  static Dictionary infoDictionary();
  // One key of it, or null.
  static Value objectForInfoDictionaryKey(std::string_view key);
  // A setting of the application (a server's URL, say): the environment variable `key` when it
  // is set and not empty, else the Info.plist string of that key when not empty, else
  // `fallback`.
  static std::string setting(const char* key, std::string_view fallback);
  // "CFBundleIdentifier" ("" when missing).
  static std::string bundleIdentifier();

  // The text for `key` in the strings table `table` ("" means "Localizable"). A missing key
  // gives `value`, or the key itself when `value` is empty, as the platform does.
  static std::string localizedString(std::string_view key, std::string_view value = {},
                                     std::string_view table = {});

  // The host path of "<name>.<type>" in the bundle (or in its subfolder `directory`),
  // looked up first in the localised folders, then at the top; nullopt when absent. An
  // empty type means `name` is the whole file name.
  static std::optional<std::filesystem::path> pathForResource(std::string_view name,
                                                              std::string_view type,
                                                              std::string_view directory = {});
};

// Shorthand for the application's "TXT_" texts.
inline std::string localized(std::string_view key) {
  return MainBundle::localizedString(key);
}

}  // namespace kw
