#include "fontengine/PersistentDataManager.h"

#include <algorithm>
#include <mutex>

#include "fontengine/FileReading.h"
#include "fontengine/FontModel.h"
#include "platform/device/DeviceProfile.h"
#include "platform/device/FileManager.h"
#include "platform/foundation/PropertyList.h"

namespace {

constexpr std::string_view kConfigKey = "Config";
constexpr std::string_view kOriginalFontsVersionKey = "OriginalFonts_iOSVersion";
constexpr std::string_view kWeatherAppPathKey = "WeatherAppPath";
constexpr std::string_view kPickedCydgetKey = "PickedCydget";
constexpr std::string_view kOriginalFontsAbsentKey = "OriginalFonts_Absent";

// State files are a few hundred bytes; anything far larger is not one of ours.
constexpr uint64_t kMaxPlistBytes = 16 * 1024 * 1024;
constexpr uint64_t kMaxLibraryBytes = 512 * 1024 * 1024;

std::string currentSystemVersion() {
  return kw::DeviceProfile::current().systemVersion;
}

// Serialises a value as an XML property list and replaces the file at `path` atomically.
// A link in the file's place is written through; one that leads nowhere writable (a loop, a
// missing folder, out of the device root) would fail every save for good, so it gives way.
bool writeXmlPlist(std::string_view path, const kw::Value& value) {
  kw::Result<kw::Data> xml = kw::writePropertyList(value, kw::PropertyListFormat::Xml);
  if (!xml.ok() || xml.value().empty()) return false;
  if (kw::FileManager::writeAtomically(path, xml.value()).ok()) return true;
  if (!kw::FileManager::isItemOfType(path, kw::FileType::SymbolicLink) ||
      !kw::FileManager::removeItem(path).ok()) {
    return false;
  }
  return kw::FileManager::writeAtomically(path, xml.value()).ok();
}

// "Config": twelve entries, each a name that can stand as one path component. An entry that
// is not such a name stands for the stock font, so one damaged slot does not cost the user
// the fonts recorded in the other eleven.
std::optional<std::vector<std::string>> storedConfig(const kw::Value& value) {
  const kw::Array* entries = value.asArray();
  if (!entries || entries->size() != fontengine::kSlotCount) return std::nullopt;
  std::vector<std::string> config;
  config.reserve(entries->size());
  for (const kw::Value& entry : *entries) {
    const std::string* name = entry.asString();
    config.emplace_back(name && fontengine::isSafeStoredName(*name) ? std::string_view(*name)
                                                                    : fontengine::kKernwellBackup);
  }
  return config;
}

// "OriginalFonts_Absent": the safe names of an array, once each; anything else is dropped.
std::vector<std::string> storedNames(const kw::Value& value) {
  std::vector<std::string> names;
  const kw::Array* entries = value.asArray();
  if (!entries) return names;
  for (const kw::Value& entry : *entries) {
    const std::string* name = entry.asString();
    if (name && fontengine::isSafeStoredName(*name) &&
        std::find(names.begin(), names.end(), *name) == names.end()) {
      names.push_back(*name);
    }
  }
  return names;
}

bool isSoundCydgetName(std::string_view name) {
  return name.empty() || fontengine::isSafeStoredName(name);
}

}  // namespace

constinit kw::Singleton<PersistentDataManager> PersistentDataManager::shared_({
    .make =
        [] {
          std::shared_ptr<PersistentDataManager> manager(new PersistentDataManager());
          manager->loadData();
          return manager;
        },
});

bool PersistentDataManager::isSoundWeatherAppPath(std::string_view path) {
  if (path.empty()) return true;
  for (std::string_view base :
       {std::string_view("/private/var/mobile/Applications/"),
        std::string_view("/private/var/mobile/Containers/Data/Application/")}) {
    if (path.starts_with(base)) return fontengine::isSafeStoredName(path.substr(base.size()));
  }
  return false;
}

std::optional<kw::Value> PersistentDataManager::readPlist(std::string_view path) const {
  std::optional<kw::Data> bytes = fontengine::readRegularFile(path, kMaxPlistBytes);
  if (!bytes) return std::nullopt;
  kw::Result<kw::Value> plist = kw::readPropertyList(*bytes);
  if (!plist.ok()) return std::nullopt;
  return std::move(plist).value();
}

bool PersistentDataManager::writePlist(std::string_view path) const {
  kw::Array config(appliedConfig_.begin(), appliedConfig_.end());
  kw::Dictionary state = {
      {std::string(kConfigKey), kw::Value(std::move(config))},
      {std::string(kOriginalFontsVersionKey), kw::Value(originalFonts_iOSVersion_)},
      {std::string(kWeatherAppPathKey), kw::Value(weatherAppPath_)},
      {std::string(kPickedCydgetKey), kw::Value(pickedCydget_)},
  };
  if (!originalFontsAbsent_.empty()) {
    state.emplace(kOriginalFontsAbsentKey,
                  kw::Value(kw::Array(originalFontsAbsent_.begin(), originalFontsAbsent_.end())));
  }
  return writeXmlPlist(path, kw::Value(std::move(state)));
}

bool PersistentDataManager::saveAppliedConfig(const std::vector<std::string>& config) {
  if (!fontengine::isSoundConfiguration(config)) return false;
  appliedConfig_ = config;
  return writePlist(kStateFilePath);
}

bool PersistentDataManager::saveOriginalFonts_iOSVersion(std::string version) {
  originalFonts_iOSVersion_ = std::move(version);
  return writePlist(kStateFilePath);
}

bool PersistentDataManager::saveOriginalFontsAbsent(std::vector<std::string> names) {
  if (!std::all_of(names.begin(), names.end(), fontengine::isSafeStoredName)) return false;
  originalFontsAbsent_ = std::move(names);
  return writePlist(kStateFilePath);
}

bool PersistentDataManager::isOriginalFontAbsent(std::string_view name) const {
  return std::find(originalFontsAbsent_.begin(), originalFontsAbsent_.end(), name) !=
         originalFontsAbsent_.end();
}

bool PersistentDataManager::saveWeatherAppPath(std::string path) {
  if (!isSoundWeatherAppPath(path)) return false;
  weatherAppPath_ = std::move(path);
  return writePlist(kStateFilePath);
}

bool PersistentDataManager::savePickedCydget(std::string name) {
  if (!isSoundCydgetName(name)) return false;
  pickedCydget_ = std::move(name);
  return writePlist(kStateFilePath);
}

bool PersistentDataManager::writeKernwellTweakModePlist(std::string_view path) const {
  return writeXmlPlist(path, kw::Value(tweakModeAppliedConfig_));
}

bool PersistentDataManager::saveTweakModeAppliedConfig(const kw::Dictionary& config) {
  // The applied configuration is what the file holds: the screens mark pending values that
  // differ from it as not saved yet, which stays true when the write fails.
  if (!writeXmlPlist(kTweakModeFilePath, kw::Value(config))) return false;
  tweakModeAppliedConfig_ = config;
  return true;
}

void PersistentDataManager::loadData() {
  appliedConfig_ = fontengine::freshConfiguration();
  originalFonts_iOSVersion_ = currentSystemVersion();
  originalFontsAbsent_.clear();
  weatherAppPath_.clear();
  pickedCydget_.clear();
  tweakModeAppliedConfig_.clear();
  loadStateFile();
  isKernwellTweakModeInstalled_ =
      fontengine::readRegularFile(kTweakModeLibraryPath, kMaxLibraryBytes).has_value();
  if (isKernwellTweakModeInstalled_) loadTweakModeFile();
}

void PersistentDataManager::loadStateFile() {
  std::optional<kw::Value> plist = readPlist(kStateFilePath);
  if (!plist || !plist->isDictionary()) return;  // unreadable: defaults stay, nothing written
  const kw::Value& state = *plist;
  if (auto config = storedConfig(state[kConfigKey])) appliedConfig_ = std::move(*config);
  originalFontsAbsent_ = storedNames(state[kOriginalFontsAbsentKey]);
  if (const std::string* path = state[kWeatherAppPathKey].asString();
      path && isSoundWeatherAppPath(*path)) {
    weatherAppPath_ = *path;
  }
  if (const std::string* name = state[kPickedCydgetKey].asString();
      name && isSoundCydgetName(*name)) {
    pickedCydget_ = *name;
  }
  // A file without the version of its stock copies gets the current one at once, so that a
  // later start does not take the copies for stale ones.
  if (const std::string* version = state[kOriginalFontsVersionKey].asString();
      version && fontengine::isPlainText(*version)) {
    originalFonts_iOSVersion_ = *version;
  } else {
    saveOriginalFonts_iOSVersion(currentSystemVersion());
  }
}

void PersistentDataManager::loadTweakModeFile() {
  if (!kw::FileManager::fileExists(kTweakModeFilePath)) {
    writeXmlPlist(kTweakModeFilePath, kw::Value(kw::dict({{"Enabled", false}})));
  }
  std::optional<kw::Value> plist = readPlist(kTweakModeFilePath);
  if (plist && plist->isDictionary()) tweakModeAppliedConfig_ = *plist->asDictionary();
}
