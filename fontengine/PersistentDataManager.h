// PersistentDataManager: the process-wide keeper of what the font engine remembers across
// runs. The state file holds the applied twelve-slot configuration, the system version under
// which the stock font copies were taken, the weather application's data folder and the
// chosen lock-screen widget; the Tweak Mode file holds the configuration that the separately
// installed Tweak Mode tweak reads. Both are XML property lists, loaded once when the manager
// is created and rewritten whole and atomically on every save.
//
// Beside the four entries of the state file, "OriginalFonts_Absent" lists the system font
// files that the stock system did not have and an apply created: their stock state is "no
// file". "OriginalFonts_Placed" tells, for each of them, which file the apply put there (its
// identity, and a SHA-256 of its bytes that still knows it once the folder is copied): a listed
// file that is not that one is the system's own, put back after a restore or never taken away,
// and has a stock state like any other. A name goes from the list once a restore takes its file
// away. Both entries are written only when they hold a name, so older copies of the program
// read the file as before.
//
// An apply is recorded before it moves any system file ("Applying": the twelve-slot array being
// applied, and each system file of its slots as found before anything moved), and the record
// is dropped by the save of its outcome. A load that finds it settles the slots against the
// system files (a slot takes its new font as soon as one of its files is no longer the one
// found before) and saves at once, so that an apply cut short by a kill or a power loss is
// recorded as the files stand.
//
// Names read back from the state file become parts of paths later, so a stored font name or
// widget name with "/", a NUL, or equal to "." or ".." is rejected at load (the default stays;
// for one slot of the configuration that is "Kernwell Backup", the other slots are kept) and
// again at save. A save reports NO when the file could not be written.
//
// Main thread only; creation of the instance is serialised.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fontengine/UtilitiesFileCopy.h"
#include "platform/foundation/Singleton.h"
#include "platform/foundation/Value.h"

inline constexpr std::string_view kStateFilePath =
    "/private/var/mobile/Library/Kernwell2/Info.plist";
inline constexpr std::string_view kTweakModeFilePath =
    "/Library/MobileSubstrate/DynamicLibraries/KernwellTweakMode.plist";
inline constexpr std::string_view kTweakModeLibraryPath =
    "/Library/MobileSubstrate/DynamicLibraries/KernwellTweakMode.dylib";

class PersistentDataManager {
 public:
  // A system file of a slot being applied, as found before anything moved.
  struct ApplyingFile {
    size_t slot = 0;
    std::string name;                                // in /System/Library/Fonts/Cache/
    std::optional<fontengine::FileIdentity> before;  // nullopt: there was none
  };
  // An apply about to move system files.
  struct Applying {
    std::vector<std::string> config;  // twelve entries, "skip" for the slots left alone
    std::vector<ApplyingFile> files;
  };

  // The single instance; the first call loads both files (loadData).
  static std::shared_ptr<PersistentDataManager> persistentDataManager() {
    return shared_.instance();
  }
  // Drops the instance so that the next call loads the files again, as a new process would.
  static void resetForTesting() { shared_.resetForTesting(); }

  // The property list in the file at a device path, or nullopt when the file is missing or
  // cannot be parsed.
  std::optional<kw::Value> readPlist(std::string_view path) const;
  // Writes the four state entries as an XML property list, atomically. NO when the data
  // cannot be built or the file cannot be written (the previous file then stays whole).
  bool writePlist(std::string_view path) const;

  // Refuses (NO, nothing changes) an array that is not twelve safe names; otherwise makes it
  // the applied configuration, drops the record of an apply in progress and writes the state
  // file.
  bool saveAppliedConfig(const std::vector<std::string>& config);
  // Records an apply about to move system files, and the files the system has none of, in the
  // state file. NO when it cannot be written (or the array is not twelve safe names or
  // "skip"), and then nothing may move.
  bool saveApplying(Applying applying, std::vector<std::string> originalFontsAbsent);
  bool saveOriginalFonts_iOSVersion(std::string version);
  // An empty path means unknown; any other must name a container folder of the platform.
  bool saveWeatherAppPath(std::string path);
  // "" (none) or one safe widget name; anything else is refused (NO, nothing changes).
  bool savePickedCydget(std::string name);

  // Writes the Tweak Mode configuration as an XML property list, atomically.
  bool writeKernwellTweakModePlist(std::string_view path) const;
  // Writes `config` to the Tweak Mode file and, once it is written, makes it the Tweak Mode
  // configuration; a failed write leaves the configuration as the file still holds it.
  bool saveTweakModeAppliedConfig(const kw::Dictionary& config);

  const std::vector<std::string>& appliedConfig() const { return appliedConfig_; }
  void setAppliedConfig(std::vector<std::string> config) { appliedConfig_ = std::move(config); }
  const std::string& originalFonts_iOSVersion() const { return originalFonts_iOSVersion_; }
  void setOriginalFonts_iOSVersion(std::string v) { originalFonts_iOSVersion_ = std::move(v); }
  // The system font files listed as having no stock file ("OriginalFonts_Absent"). The setter
  // forgets the placed file of a name it leaves out.
  const std::vector<std::string>& originalFontsAbsent() const { return originalFontsAbsent_; }
  void setOriginalFontsAbsent(std::vector<std::string> names);
  // True when the stock state of the system font file `name` is "no file": it is listed, and
  // the system folder holds no such file or the one an apply put there (recordPlacedFont).
  // Reads the system file.
  bool isOriginalFontAbsent(std::string_view name) const;
  // When `name` is listed, remembers the system file as it is now as the one an apply put
  // where the system had none (nothing when it cannot be read). Memory only, like the setters.
  void recordPlacedFont(std::string_view name);
  // Forgets that the system had no file `name`, once a restore took the file away. Memory only.
  void dropOriginalFontAbsent(std::string_view name);
  const std::string& weatherAppPath() const { return weatherAppPath_; }
  void setWeatherAppPath(std::string path) { weatherAppPath_ = std::move(path); }
  const std::string& pickedCydget() const { return pickedCydget_; }
  void setPickedCydget(std::string name) { pickedCydget_ = std::move(name); }
  bool isKernwellTweakModeInstalled() const { return isKernwellTweakModeInstalled_; }
  void setIsKernwellTweakModeInstalled(bool installed) {
    isKernwellTweakModeInstalled_ = installed;
  }
  const kw::Dictionary& tweakModeAppliedConfig() const { return tweakModeAppliedConfig_; }
  void setTweakModeAppliedConfig(kw::Dictionary config) {
    tweakModeAppliedConfig_ = std::move(config);
  }

  // True for "" and for a folder directly inside one of the platform's application
  // container folders, the only places the weather application's data can live.
  static bool isSoundWeatherAppPath(std::string_view path);

 private:
  PersistentDataManager() = default;
  static kw::Singleton<PersistentDataManager> shared_;
  void loadData();
  void loadStateFile();
  void loadTweakModeFile();
  // Settles the slots of an apply cut short against the system files.
  void settleApplying(const Applying& applying);
  bool isListedAbsent(std::string_view name) const;

  // The file an apply put in place of a system file the system had none of.
  struct PlacedFont {
    fontengine::FileIdentity identity;
    std::string sha256;
  };

  std::vector<std::string> appliedConfig_;
  std::string originalFonts_iOSVersion_;
  std::vector<std::string> originalFontsAbsent_;
  std::map<std::string, PlacedFont, std::less<>> placedFonts_;  // by listed name
  std::optional<Applying> applying_;
  std::string weatherAppPath_;
  std::string pickedCydget_;
  bool isKernwellTweakModeInstalled_ = false;
  kw::Dictionary tweakModeAppliedConfig_;
};
