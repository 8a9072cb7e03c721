// Utilities: the process-wide holder of the font engine's file chores. It creates the
// application's data folders and drops stale stock copies after a system update, takes the
// one-time copies of the stock system font files, checks that a font file belongs to the
// expected family, clears the system caches that keep old glyphs (keyboards, status bar,
// the weather application's labels), lists the style files of a Tweak Mode font, names the
// twelve Tweak Mode styles, and restarts the home screen.
//
// File chores ignore their errors: a copy, removal or folder creation that fails leaves the
// file system as it was. Stock copies are written beside their destination and renamed into
// place, so an interrupted copy is never kept as "the stock font".
//
// Main thread only; creation of the instance is serialised.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Singleton.h"

inline constexpr std::string_view kOriginalFontsFolder =
    "/private/var/mobile/Library/Kernwell2/Original/";
inline constexpr std::string_view kBackupFontsFolder =
    "/private/var/mobile/Library/Kernwell2/Backup/";

class Utilities {
 public:
  // The single instance; the first call creates the data folders (createApplicationDataFolders).
  // PersistentDataManager and DataProvider must exist or are created first.
  static std::shared_ptr<Utilities> utilities();
  // Drops the instance so that the next call starts again, as a new process would.
  static void resetForTesting() { shared_.resetForTesting(); }

  // Creates "Kernwell2/Original/" and "Kernwell2/Backup/". When the stock copies were taken
  // under another system version, drops from "Original/" every copy but those whose system
  // file exists and holds something else (the only stock font left), forgets the files the
  // system had none of that are gone again, and records the current version.
  void createApplicationDataFolders();

  // Copies the system font file `name` to "Kernwell2/Original/" unless a copy is there or
  // the stock system had no such file (PersistentDataManager::isOriginalFontAbsent).
  void backupOriginalFont(std::string_view name);
  // backupOriginalFont for every file of every slot, in a fixed order.
  void backupOriginalFonts();
  // The stock files that backupOriginalFonts copies, in order, for a device model.
  static std::vector<std::string> originalFontFiles(std::string_view deviceModel);

  // True when the first face of the font file at `path` has a family name containing
  // `expectedFamilyName` (case-sensitive). Unreadable files and non-fonts give false.
  bool hasTheFont(std::string_view path, std::string_view expectedFamilyName) const;

  // Removes the status-bar and keyboard caches, then the weather label cache.
  void removeCaches();
  void removeWeatherCache();
  // The weather application's data container, searched the way the system version lays
  // containers out, and remembered in the state file when found; "" when not found.
  std::string getWeatherAppPath_iOS7();
  std::string getWeatherAppPath_iOS8();

  // The ".ttf"/".otf" files of the Tweak Mode font `name` ("/Library/Kernwell/<name>.font"),
  // sorted; each is made readable by everyone. Files whose names are no plain UTF-8 text are
  // left out. Empty when the folder cannot be listed.
  std::vector<std::string> getFontStylesInFolder(std::string_view name) const;

  // Title and configuration key of Tweak Mode style row 0-11; "" for any other row.
  std::string getTweakModeStyleTitleFromIndexRow(int64_t row) const;
  std::string getTweakModeStyleKeyFromIndexRow(int64_t row) const;

  // Runs "killall -9 iBooks" then "killall -9 SpringBoard" through the process seam; the
  // second ends this application.
  void respring();

 private:
  Utilities() = default;
  static kw::Singleton<Utilities> shared_;
};
