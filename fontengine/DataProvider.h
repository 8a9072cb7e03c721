// DataProvider: the process-wide catalogue that the screens read. It lists the user fonts of
// every script folder, the fonts offered on the lock screen, the lock-screen widgets prepared
// for font rewriting, the fonts and applications offered by Tweak Mode, and holds the two
// pending configurations that the screens edit before they are applied: the twelve-slot
// array and the Tweak Mode dictionary.
//
// Everything is built once, when the catalogue is first used (loadData); nothing is
// refreshed while the application runs. Lists are owned by the catalogue, which lives for
// the process, so screens may keep references to them. Listing failures give shorter or
// empty lists, never errors.
//
// Main thread only; creation of the instance is serialised.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fontengine/App.h"
#include "fontengine/Font.h"
#include "platform/foundation/Singleton.h"
#include "platform/foundation/Value.h"

inline constexpr std::string_view kLockCydgetsFolder = "/System/Library/LockCydgets/";

using FontList = std::vector<std::shared_ptr<Font>>;
using AppList = std::vector<std::shared_ptr<App>>;

class DataProvider {
 public:
  // The single instance; the first call builds the catalogue (and so loads the persisted
  // state through PersistentDataManager).
  static std::shared_ptr<DataProvider> dataProvider() { return shared_.instance(); }
  // Drops the instance so that the next call builds the catalogue again, as a new process
  // would. Does not reset PersistentDataManager.
  static void resetForTesting() { shared_.resetForTesting(); }

  // The fonts of one type folder. Entries named "X.font" give fonts named "X" (type 8: font
  // files, by whole file name); the restore entry "Kernwell Backup" is appended on request;
  // with `sort` the whole list is ordered by name with the plain byte comparison.
  FontList getFontsOfType(uint64_t type, bool addKernwellBackup, bool sort) const;

  // The device's hardware model identifier ("iPhone7,1"), from sysctl "hw.machine".
  std::string platform() const;

  const std::string& iOSVersion() const { return iOSVersion_; }
  void setIOSVersion(std::string version) { iOSVersion_ = std::move(version); }

  // The pending twelve-slot configuration, edited in place by the Swap Mode screens.
  std::vector<std::string>& configToBeApplied() { return configToBeApplied_; }
  void setConfigToBeApplied(std::vector<std::string> config) {
    configToBeApplied_ = std::move(config);
  }

  const FontList& availableFonts() const { return availableFonts_; }
  void setAvailableFonts(FontList fonts) { availableFonts_ = std::move(fonts); }
  const FontList& availableArabicFonts() const { return availableArabicFonts_; }
  void setAvailableArabicFonts(FontList fonts) { availableArabicFonts_ = std::move(fonts); }
  const FontList& availableChineseFonts() const { return availableChineseFonts_; }
  void setAvailableChineseFonts(FontList fonts) { availableChineseFonts_ = std::move(fonts); }
  const FontList& availableJapaneseFonts() const { return availableJapaneseFonts_; }
  void setAvailableJapaneseFonts(FontList fonts) { availableJapaneseFonts_ = std::move(fonts); }
  const FontList& availableHebrewFonts() const { return availableHebrewFonts_; }
  void setAvailableHebrewFonts(FontList fonts) { availableHebrewFonts_ = std::move(fonts); }
  const FontList& availableThaiFonts() const { return availableThaiFonts_; }
  void setAvailableThaiFonts(FontList fonts) { availableThaiFonts_ = std::move(fonts); }
  const FontList& availableEmojiFonts() const { return availableEmojiFonts_; }
  void setAvailableEmojiFonts(FontList fonts) { availableEmojiFonts_ = std::move(fonts); }
  const FontList& availableKhmerFonts() const { return availableKhmerFonts_; }
  void setAvailableKhmerFonts(FontList fonts) { availableKhmerFonts_ = std::move(fonts); }
  const FontList& availableKoreanFonts() const { return availableKoreanFonts_; }
  void setAvailableKoreanFonts(FontList fonts) { availableKoreanFonts_ = std::move(fonts); }
  const FontList& availableLockscreenFonts() const { return availableLockscreenFonts_; }
  void setAvailableLockscreenFonts(FontList fonts) { availableLockscreenFonts_ = std::move(fonts); }
  const std::vector<std::string>& availableCydgets() const { return availableCydgets_; }
  void setAvailableCydgets(std::vector<std::string> names) { availableCydgets_ = std::move(names); }

  // The pending Tweak Mode configuration, edited in place by the Tweak Mode screens and
  // saved whole by their apply row.
  kw::Dictionary& tweakModeConfigToBeApplied() { return tweakModeConfigToBeApplied_; }
  void setTweakModeConfigToBeApplied(kw::Dictionary config) {
    tweakModeConfigToBeApplied_ = std::move(config);
  }

  const FontList& availableTweakModeUserFonts() const { return availableTweakModeUserFonts_; }
  void setAvailableTweakModeUserFonts(FontList fonts) {
    availableTweakModeUserFonts_ = std::move(fonts);
  }
  const FontList& availableTweakModeSystemFonts() const { return availableTweakModeSystemFonts_; }
  void setAvailableTweakModeSystemFonts(FontList fonts) {
    availableTweakModeSystemFonts_ = std::move(fonts);
  }
  const AppList& installedApps() const { return installedApps_; }
  void setInstalledApps(AppList apps) { installedApps_ = std::move(apps); }

  // Chosen on the Cydget tab; memory only, unset until a screen sets them.
  const std::shared_ptr<Font>& pickedLockscreenFont() const { return pickedLockscreenFont_; }
  void setPickedLockscreenFont(std::shared_ptr<Font> font) {
    pickedLockscreenFont_ = std::move(font);
  }
  const std::optional<std::string>& pickedCydget() const { return pickedCydget_; }
  void setPickedCydget(std::optional<std::string> name) { pickedCydget_ = std::move(name); }

  // The bundle identifiers of the system applications that Tweak Mode offers.
  static const std::vector<std::string_view>& offeredSystemApplications();

 private:
  DataProvider() = default;
  static kw::Singleton<DataProvider> shared_;
  void loadData();
  // The fonts found in a type's folder, in listing order.
  static FontList scanFontsOfType(uint64_t type);
  void createAvailableCydgetsArray();
  void createAvailableTweakModeFontsArray();
  void createInstalledAppsArray();

  std::string iOSVersion_;
  std::vector<std::string> configToBeApplied_;
  FontList availableFonts_;
  FontList availableArabicFonts_;
  FontList availableChineseFonts_;
  FontList availableJapaneseFonts_;
  FontList availableHebrewFonts_;
  FontList availableThaiFonts_;
  FontList availableEmojiFonts_;
  FontList availableKhmerFonts_;
  FontList availableKoreanFonts_;
  FontList availableLockscreenFonts_;
  std::vector<std::string> availableCydgets_;
  kw::Dictionary tweakModeConfigToBeApplied_;
  FontList availableTweakModeUserFonts_;
  FontList availableTweakModeSystemFonts_;
  AppList installedApps_;
  std::shared_ptr<Font> pickedLockscreenFont_;
  std::optional<std::string> pickedCydget_;
};
