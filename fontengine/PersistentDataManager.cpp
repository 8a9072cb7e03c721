#include "fontengine/PersistentDataManager.h"

#include <algorithm>
#include <mutex>

#include "fontengine/FileReading.h"
#include "fontengine/FontModel.h"
#include "platform/device/DeviceProfile.h"
#include "platform/device/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/text/Digest.h"

namespace {

constexpr std::string_view kConfigKey = "Config";
constexpr std::string_view kOriginalFontsVersionKey = "OriginalFonts_iOSVersion";
constexpr std::string_view kWeatherAppPathKey = "WeatherAppPath";
constexpr std::string_view kPickedCydgetKey = "PickedCydget";
constexpr std::string_view kOriginalFontsAbsentKey = "OriginalFonts_Absent";
constexpr std::string_view kApplyingKey = "Applying";
constexpr std::string_view kApplyingConfigKey = "Config";
constexpr std::string_view kApplyingFilesKey = "Files";
constexpr std::string_view kFileSlotKey = "Slot";
constexpr std::string_view kFileNameKey = "Name";
constexpr std::string_view kFileInodeKey = "Inode";
constexpr std::string_view kFileSizeKey = "Size";
constexpr std::string_view kPlacedFontsKey = "OriginalFonts_Placed";
constexpr std::string_view kPlacedDigestKey = "SHA256";

// State files are a few hundred bytes; anything far larger is not one of ours.
constexpr uint64_t kMaxPlistBytes = 16 * 1024 * 1024;
constexpr uint64_t kMaxLibraryBytes = 512 * 1024 * 1024;
// Far more than any system font file.
constexpr uint64_t kMaxFontFileBytes = uint64_t{1} << 30;

std::string currentSystemVersion() {
  return kw::DeviceProfile::current().systemVersion;
}

std::string systemFontPath(std::string_view name) {
  return std::string(fontengine::kSystemFontCacheFolder) + std::string(name);
}

// The SHA-256 of a regular file's bytes, in hexadecimal; nullopt when it cannot be read.
std::optional<std::string> digestOfFile(std::string_view path) {
  std::optional<kw::Data> bytes = fontengine::readRegularFile(path, kMaxFontFileBytes);
  if (!bytes) return std::nullopt;
  return kw::digestHex(kw::DigestAlgorithm::SHA256, *bytes);
}

kw::Value identityValue(const fontengine::FileIdentity& identity) {
  // Stored as the integers a property list holds; read back by the same cast.
  return kw::Value(kw::Dictionary{
      {std::string(kFileInodeKey), kw::Value(static_cast<int64_t>(identity.inode))},
      {std::string(kFileSizeKey), kw::Value(static_cast<int64_t>(identity.size))},
  });
}

std::optional<fontengine::FileIdentity> storedIdentity(const kw::Value& value) {
  const int64_t* inode = value[kFileInodeKey].asInteger();
  const int64_t* size = value[kFileSizeKey].asInteger();
  if (!inode || !size) return std::nullopt;
  return fontengine::FileIdentity{static_cast<uint64_t>(*inode), static_cast<uint64_t>(*size)};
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

bool isSoundApplyingConfig(const std::vector<std::string>& config) {
  return config.size() == fontengine::kSlotCount &&
         std::all_of(config.begin(), config.end(), fontengine::isSafeStoredName);
}

kw::Value applyingValue(const PersistentDataManager::Applying& applying) {
  kw::Array files;
  for (const PersistentDataManager::ApplyingFile& file : applying.files) {
    kw::Dictionary entry = {{std::string(kFileSlotKey), kw::Value(int64_t(file.slot))},
                            {std::string(kFileNameKey), kw::Value(file.name)}};
    if (file.before) {
      const kw::Value identity = identityValue(*file.before);
      for (const auto& [key, value] : *identity.asDictionary()) entry.emplace(key, value);
    }
    files.emplace_back(std::move(entry));
  }
  return kw::Value(kw::Dictionary{
      {std::string(kApplyingConfigKey),
       kw::Value(kw::Array(applying.config.begin(), applying.config.end()))},
      {std::string(kApplyingFilesKey), kw::Value(std::move(files))},
  });
}

// "Applying" as stored; nullopt when it makes no sense as a whole. A file entry whose slot or
// name makes no sense is left out.
std::optional<PersistentDataManager::Applying> storedApplying(const kw::Value& value) {
  const kw::Array* config = value[kApplyingConfigKey].asArray();
  const kw::Array* files = value[kApplyingFilesKey].asArray();
  if (!value.isDictionary() || !config || !files) return std::nullopt;
  PersistentDataManager::Applying applying;
  for (const kw::Value& entry : *config) {
    const std::string* name = entry.asString();
    if (!name) return std::nullopt;
    applying.config.push_back(*name);
  }
  if (!isSoundApplyingConfig(applying.config)) return std::nullopt;
  for (const kw::Value& entry : *files) {
    const int64_t* slot = entry[kFileSlotKey].asInteger();
    const std::string* name = entry[kFileNameKey].asString();
    if (!slot || *slot < 0 || *slot >= int64_t(fontengine::kSlotCount) || !name ||
        !fontengine::isSafeStoredName(*name)) {
      continue;
    }
    applying.files.push_back({size_t(*slot), *name, storedIdentity(entry)});
  }
  return applying;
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
  if (applying_) state.emplace(kApplyingKey, applyingValue(*applying_));
  if (!originalFontsAbsent_.empty()) {
    state.emplace(kOriginalFontsAbsentKey,
                  kw::Value(kw::Array(originalFontsAbsent_.begin(), originalFontsAbsent_.end())));
  }
  kw::Dictionary placed;
  for (const std::string& name : originalFontsAbsent_) {
    auto found = placedFonts_.find(name);
    if (found == placedFonts_.end()) continue;
    kw::Value entry = identityValue(found->second.identity);
    entry.asDictionary()->emplace(kPlacedDigestKey, kw::Value(found->second.sha256));
    placed.emplace(name, std::move(entry));
  }
  if (!placed.empty()) state.emplace(kPlacedFontsKey, kw::Value(std::move(placed)));
  if (!writeXmlPlist(path, kw::Value(std::move(state)))) return false;
  fontengine::notifyFileStep("record", path);
  return true;
}

bool PersistentDataManager::saveAppliedConfig(const std::vector<std::string>& config) {
  if (!fontengine::isSoundConfiguration(config)) return false;
  appliedConfig_ = config;
  applying_.reset();
  return writePlist(kStateFilePath);
}

bool PersistentDataManager::saveApplying(Applying applying,
                                         std::vector<std::string> originalFontsAbsent) {
  if (!isSoundApplyingConfig(applying.config) ||
      !std::all_of(originalFontsAbsent.begin(), originalFontsAbsent.end(),
                   fontengine::isSafeStoredName)) {
    return false;
  }
  applying_ = std::move(applying);
  setOriginalFontsAbsent(std::move(originalFontsAbsent));
  if (writePlist(kStateFilePath)) return true;
  applying_.reset();
  return false;
}

bool PersistentDataManager::saveOriginalFonts_iOSVersion(std::string version) {
  originalFonts_iOSVersion_ = std::move(version);
  return writePlist(kStateFilePath);
}

void PersistentDataManager::setOriginalFontsAbsent(std::vector<std::string> names) {
  originalFontsAbsent_ = std::move(names);
  std::erase_if(placedFonts_, [this](const auto& entry) { return !isListedAbsent(entry.first); });
}

bool PersistentDataManager::isListedAbsent(std::string_view name) const {
  return std::find(originalFontsAbsent_.begin(), originalFontsAbsent_.end(), name) !=
         originalFontsAbsent_.end();
}

bool PersistentDataManager::isOriginalFontAbsent(std::string_view name) const {
  if (!isListedAbsent(name)) return false;
  const std::string path = systemFontPath(name);
  const std::optional<fontengine::FileIdentity> now = fontengine::identityOf(path);
  if (!now) return true;
  auto placed = placedFonts_.find(name);
  if (placed == placedFonts_.end()) return false;
  // The file the apply put there, or a copy of it should the folder have been copied since: its
  // bytes tell, not its number, which the file system gives the next file made once it is gone,
  // nor the file itself, which may have been written over.
  return now->size == placed->second.identity.size && digestOfFile(path) == placed->second.sha256;
}

void PersistentDataManager::recordPlacedFont(std::string_view name) {
  if (!isListedAbsent(name)) return;
  const std::string path = systemFontPath(name);
  const std::optional<fontengine::FileIdentity> identity = fontengine::identityOf(path);
  std::optional<std::string> digest = digestOfFile(path);
  if (!identity || !digest) {
    placedFonts_.erase(std::string(name));
    return;
  }
  placedFonts_.insert_or_assign(std::string(name), PlacedFont{*identity, std::move(*digest)});
}

void PersistentDataManager::dropOriginalFontAbsent(std::string_view name) {
  std::erase(originalFontsAbsent_, name);
  placedFonts_.erase(std::string(name));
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
  placedFonts_.clear();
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
  for (const std::string& name : originalFontsAbsent_) {
    const kw::Value& entry = state[kPlacedFontsKey][name];
    const std::optional<fontengine::FileIdentity> identity = storedIdentity(entry);
    const std::string* digest = entry[kPlacedDigestKey].asString();
    if (identity && digest) placedFonts_.insert_or_assign(name, PlacedFont{*identity, *digest});
  }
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
  bool save = false;
  if (const std::string* version = state[kOriginalFontsVersionKey].asString();
      version && fontengine::isPlainText(*version)) {
    originalFonts_iOSVersion_ = *version;
  } else {
    originalFonts_iOSVersion_ = currentSystemVersion();
    save = true;
  }
  // An apply cut short: what its files now hold is recorded at once.
  if (state.isDictionary() && state.asDictionary()->contains(kApplyingKey)) {
    if (auto applying = storedApplying(state[kApplyingKey])) settleApplying(*applying);
    save = true;
  }
  if (save) writePlist(kStateFilePath);
}

void PersistentDataManager::settleApplying(const Applying& applying) {
  // A file the system had none of is the one the cut-short apply put there once it changed,
  // and no longer listed once it is gone.
  for (const ApplyingFile& file : applying.files) {
    if (!isListedAbsent(file.name)) continue;
    const std::optional<fontengine::FileIdentity> now =
        fontengine::identityOf(systemFontPath(file.name));
    if (!now) {
      dropOriginalFontAbsent(file.name);
    } else if (now != file.before) {
      recordPlacedFont(file.name);
    }
  }
  for (size_t slot = 0; slot < fontengine::kSlotCount; ++slot) {
    const std::string& value = applying.config[slot];
    if (value == fontengine::kSkip) continue;
    for (const ApplyingFile& file : applying.files) {
      if (file.slot != slot) continue;
      const std::string path = std::string(fontengine::kSystemFontCacheFolder) + file.name;
      if (fontengine::identityOf(path) != file.before) {
        appliedConfig_[slot] = value;
        break;
      }
    }
  }
}

void PersistentDataManager::loadTweakModeFile() {
  if (!kw::FileManager::fileExists(kTweakModeFilePath)) {
    writeXmlPlist(kTweakModeFilePath, kw::Value(kw::dict({{"Enabled", false}})));
  }
  std::optional<kw::Value> plist = readPlist(kTweakModeFilePath);
  if (plist && plist->isDictionary()) tweakModeAppliedConfig_ = *plist->asDictionary();
}
