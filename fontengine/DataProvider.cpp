/*
 * Builds the catalogue the screens show: the fonts in each script folder, a merged lock-screen
 * font list, lock-screen widgets whose pages carry the Kernwell markers, Tweak Mode fonts and
 * installed apps. The shared singleton runs loadData once before handing the provider out.
 * loadData reads the system version and both applied configurations from PersistentDataManager,
 * then fills every member list in a fixed order. createAvailableCydgetsArray relies on iOSVersion_
 * having been set first. getFontsOfType does not read those lists; it rescans the folder on every
 * call.
 */
#include "fontengine/DataProvider.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "fontengine/CydgetMarkers.h"
#include "fontengine/FileReading.h"
#include "fontengine/PersistentDataManager.h"
#include "platform/applist/ALApplicationList.h"
#include "platform/device/DeviceProfile.h"
#include "platform/device/FileManager.h"
#include "platform/fonts/UIFont.h"
#include "platform/sysctl/Sysctl.h"

namespace {

using namespace fontengine;

// A widget page larger than this is no widget page; it is skipped as unreadable.
constexpr uint64_t kMaxWidgetPageBytes = 32 * 1024 * 1024;

constexpr std::string_view kFontSuffix = ".font";
constexpr std::string_view kCydgetSuffix = ".cydget";

// An empty folder becomes "/", which is why scanFontsOfType rejects empty paths before calling
// this; "/a" becomes "/a/", while "/a/" is returned unchanged.
std::string withTrailingSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// "X.font" gives "X"; a bare ".font" or any other name gives nothing. Nor does a name that
// holds a control character or is no UTF-8 text: such a font could never be applied or
// recorded.
std::optional<std::string> fontNameOfFolderEntry(std::string_view entry) {
  // "Helvetica.font" (14 bytes) passes and yields "Helvetica"; ".font" alone fails because its
  // size equals the suffix size.
  if (entry.size() <= kFontSuffix.size() || !entry.ends_with(kFontSuffix)) return std::nullopt;
  std::string_view name = entry.substr(0, entry.size() - kFontSuffix.size());
  if (!isSafeStoredName(name)) return std::nullopt;
  return std::string(name);
}

// A user font must be told apart from the configuration's own entries: one named "skip"
// would be passed over by the installer, one named "Kernwell Backup" would restore the stock
// fonts.
bool isConfigurationEntry(std::string_view name) {
  return name == kSkip || name == kKernwellBackup;
}

// Whether a listed entry is a folder: its listed type, or for a link where it leads inside
// the device root.
bool isFolder(const std::string& path, kw::FileType listedType) {
  // Only links are followed, through FileManager::isDirectory; a link to a file or to nothing
  // counts as no folder.
  if (listedType == kw::FileType::SymbolicLink) return kw::FileManager::isDirectory(path);
  return listedType == kw::FileType::Directory;
}

// Looks only at the folder's own listing; if it cannot be listed, the emoji font is left out.
bool holdsEmojiFile(const std::string& fontFolder) {
  kw::Result<std::vector<std::string>> entries = kw::FileManager::contentsOfDirectory(fontFolder);
  if (!entries.ok()) return false;
  return std::any_of(entries.value().begin(), entries.value().end(), [](const std::string& e) {
    return e == "AppleColorEmoji.ttf" || e == "AppleColorEmoji@2x.ttf";
  });
}

// The sort is stable, so fonts with equal names keep their scan order, such as the same name from
// two script folders in the lock-screen list; names compare bytewise, so uppercase sorts before
// lowercase.
void sortFontsByName(FontList& fonts) {
  std::stable_sort(fonts.begin(), fonts.end(),
                   [](const auto& a, const auto& b) { return a->name() < b->name(); });
}

// True when one of the widget's ".htm"/".html" pages holds the Kernwell block markers.
bool widgetHoldsMarkedPage(const std::string& widgetFolder) {
  // Entries are appended straight to widgetFolder, so it must end with "/". The loop stops at the
  // first marked page; a page that is too large or unreadable just counts as unmarked.
  for (const std::string& entry : visibleEntries(widgetFolder)) {
    if (!entry.ends_with(".htm") && !entry.ends_with(".html")) continue;
    if (fileHoldsKernwellBlock(widgetFolder + entry, kMaxWidgetPageBytes)) return true;
  }
  return false;
}

}  // namespace

constinit kw::Singleton<DataProvider> DataProvider::shared_({
    // Loaded before it is handed out: every screen sees the whole catalogue.
    .make =
        [] {
          std::shared_ptr<DataProvider> provider(new DataProvider());
          provider->loadData();
          return provider;
        },
});

// An allow list: createInstalledAppsArray offers a system app only when its identifier appears
// here, found by linear search.
const std::vector<std::string_view>& DataProvider::offeredSystemApplications() {
  static const std::vector<std::string_view> kIdentifiers = {
      "com.apple.AppStore",      "com.apple.Health",
      "com.apple.Maps",          "com.apple.MobileAddressBook",
      "com.apple.MobileSMS",     "com.apple.MobileStore",
      "com.apple.Music",         "com.apple.Passbook",
      "com.apple.Preferences",   "com.apple.SiriViewService",
      "com.apple.VoiceMemos",    "com.apple.calculator",
      "com.apple.camera",        "com.apple.compass",
      "com.apple.facetime",      "com.apple.gamecenter",
      "com.apple.iBooks",        "com.apple.ios.StoreKitUIService",
      "com.apple.mobilecal",     "com.apple.mobilemail",
      "com.apple.mobileme.fmf1", "com.apple.mobileme.fmip1",
      "com.apple.mobilenotes",   "com.apple.mobilephone",
      "com.apple.mobilesafari",  "com.apple.mobileslideshow",
      "com.apple.mobiletimer",   "com.apple.nike",
      "com.apple.podcasts",      "com.apple.reminders",
      "com.apple.stocks",        "com.apple.store.Jolly",
      "com.apple.tips",          "com.apple.videos",
      "com.apple.weather"};
  return kIdentifiers;
}

// The backup entry is appended before sorting, so it lands among the fonts by name rather than at
// the end.
FontList DataProvider::getFontsOfType(uint64_t type, bool addKernwellBackup, bool sort) const {
  FontList fonts = scanFontsOfType(type);
  if (addKernwellBackup)
    fonts.push_back(std::make_shared<Font>(std::string(kKernwellBackup), type));
  if (sort) sortFontsByName(fonts);
  return fonts;
}

FontList DataProvider::scanFontsOfType(uint64_t type) {
  FontList fonts;
  const std::string typeFolder = Font::getPathFromType(type);
  // Codes without a folder (Tweak Mode's) list nothing; an empty path is no folder.
  if (typeFolder.empty()) return fonts;
  const std::string folder = withTrailingSlash(typeFolder);
  kw::Result<std::vector<kw::DirectoryEntry>> entries = kw::FileManager::entriesOfDirectory(folder);
  if (!entries.ok()) return fonts;
  for (kw::DirectoryEntry& entry : entries.value()) {
    // Unported fonts are loose font files recognised by extension, not ".font" folders; the stored
    // name keeps its extension, e.g. "Foo.ttf".
    if (type == kFontTypeUnported) {
      std::string_view extension = pathExtension(entry.name);
      if ((extension == "ttf" || extension == "otf" || extension == "ttc") &&
          !isFolder(folder + entry.name, entry.type)) {
        fonts.push_back(std::make_shared<Font>(std::move(entry.name), type));
      }
      continue;
    }
    std::optional<std::string> name = fontNameOfFolderEntry(entry.name);
    // Reserved configuration names are dropped here, even though the folder itself is valid.
    if (!name || isConfigurationEntry(*name)) continue;
    // An emoji font folder that lacks either color-emoji file is not offered.
    if (type == kFontTypeEmoji && !holdsEmojiFile(folder + entry.name)) continue;
    fonts.push_back(std::make_shared<Font>(std::move(*name), type));
  }
  return fonts;
}

std::string DataProvider::platform() const {
  size_t size = 0;
  // Two-step sysctl: the first call only reports the needed size, and the second fills the buffer.
  // strnlen bounds the result in case the value has no terminating NUL.
  if (kw::sysctlbyname("hw.machine", nullptr, &size, nullptr, 0) != 0 || size == 0) return "";
  std::vector<char> buffer(size);
  if (kw::sysctlbyname("hw.machine", buffer.data(), &size, nullptr, 0) != 0) return "";
  return std::string(buffer.data(), strnlen(buffer.data(), size));
}

void DataProvider::loadData() {
  iOSVersion_ = kw::DeviceProfile::current().systemVersion;
  configToBeApplied_ = PersistentDataManager::persistentDataManager()->appliedConfig();
  // Each script folder is listed once; the lock-screen list takes copies of the same fonts.
  std::map<uint64_t, FontList> scanned;
  // Each type's folder is scanned at most once per load. Every list gets fresh Font copies, so
  // changing a Font in one list leaves the same font in the other lists untouched.
  auto listOf = [&](uint64_t type, bool addKernwellBackup, bool sort = true) {
    auto [at, fresh] = scanned.try_emplace(type);
    if (fresh) at->second = scanFontsOfType(type);
    FontList fonts;
    fonts.reserve(at->second.size() + 1);
    for (const auto& font : at->second) fonts.push_back(std::make_shared<Font>(*font));
    if (addKernwellBackup)
      fonts.push_back(std::make_shared<Font>(std::string(kKernwellBackup), type));
    if (sort) sortFontsByName(fonts);
    return fonts;
  };
  availableFonts_ = listOf(kFontTypeBasic, true);
  availableArabicFonts_ = listOf(kFontTypeArabic, false);
  availableChineseFonts_ = listOf(kFontTypeChinese, false);
  availableJapaneseFonts_ = listOf(kFontTypeJapanese, false);
  availableHebrewFonts_ = listOf(kFontTypeHebrew, false);
  availableThaiFonts_ = listOf(kFontTypeThai, false);
  availableEmojiFonts_ = listOf(kFontTypeEmoji, false);
  availableKhmerFonts_ = listOf(kFontTypeKhmer, false);
  availableKoreanFonts_ = listOf(kFontTypeKorean, false);
  // The lock-screen list leaves out emoji fonts but includes unported ones. Per-type sorting is
  // skipped because the merged list is sorted once at the end.
  availableLockscreenFonts_.clear();
  for (uint64_t type :
       {kFontTypeBasic, kFontTypeArabic, kFontTypeChinese, kFontTypeJapanese, kFontTypeHebrew,
        kFontTypeThai, kFontTypeKhmer, kFontTypeKorean, kFontTypeUnported}) {
    FontList fonts = listOf(type, false, false);
    availableLockscreenFonts_.insert(availableLockscreenFonts_.end(), fonts.begin(), fonts.end());
  }
  sortFontsByName(availableLockscreenFonts_);
  createAvailableCydgetsArray();
  tweakModeConfigToBeApplied_ =
      PersistentDataManager::persistentDataManager()->tweakModeAppliedConfig();
  createAvailableTweakModeFontsArray();
  createInstalledAppsArray();
}

void DataProvider::createAvailableCydgetsArray() {
  availableCydgets_.clear();
  std::string folder(kLockCydgetsFolder);
  // From iOS 8 on, the widget folder may be a link. If resolving fails, the widget list stays
  // empty.
  if (isSystemVersionFrom8On(iOSVersion_)) {
    kw::Result<std::string> resolved = kw::FileManager::resolvingSymlinksInPath(folder);
    if (!resolved.ok()) return;  // a link out of the device root or a loop: unreadable
    folder = withTrailingSlash(resolved.value());
  }
  kw::Result<std::vector<kw::DirectoryEntry>> entries = kw::FileManager::entriesOfDirectory(folder);
  if (!entries.ok()) return;
  for (const kw::DirectoryEntry& entry : entries.value()) {
    const std::string& name = entry.name;
    if (name.size() <= kCydgetSuffix.size() || !name.ends_with(kCydgetSuffix)) continue;
    const std::string widgetFolder = folder + name;
    // A widget must be a ".cydget" folder or a link to one; a plain file with that suffix is
    // skipped.
    if (!isFolder(widgetFolder, entry.type)) continue;
    // The trailing slash is added because widgetHoldsMarkedPage appends page names directly.
    if (widgetHoldsMarkedPage(widgetFolder + "/")) {
      // Only the name without the suffix is stored, e.g. "Clock.cydget" gives "Clock".
      availableCydgets_.push_back(name.substr(0, name.size() - kCydgetSuffix.size()));
    }
  }
  std::sort(availableCydgets_.begin(), availableCydgets_.end());
}

void DataProvider::createAvailableTweakModeFontsArray() {
  availableTweakModeUserFonts_.clear();
  for (const std::string& entry : visibleEntries(kTweakModeFontsFolder)) {
    if (std::optional<std::string> name = fontNameOfFolderEntry(entry)) {
      availableTweakModeUserFonts_.push_back(std::make_shared<Font>(*name, kFontTypeTweakModeUser));
    }
  }
  sortFontsByName(availableTweakModeUserFonts_);

  // These families are never offered as Tweak Mode system fonts; all other UIFont families are.
  static const std::set<std::string, std::less<>> kHiddenFamilies = {
      "Bodoni Ornaments", "Zapf Dingbats", "Apple Color Emoji"};
  availableTweakModeSystemFonts_.clear();
  for (const std::string& family : kw::UIFont::familyNames()) {
    if (kHiddenFamilies.count(family) == 0) {
      availableTweakModeSystemFonts_.push_back(
          std::make_shared<Font>(family, kFontTypeTweakModeSystem));
    }
  }
  sortFontsByName(availableTweakModeSystemFonts_);
}

void DataProvider::createInstalledAppsArray() {
  installedApps_.clear();
  auto list = kw::ALApplicationList::sharedApplicationList();
  // An app missing from this map gets an empty display name, which sorts ahead of every named app.
  const std::map<std::string, std::string> names = list->applications();
  auto displayNameOf = [&](const std::string& identifier) {
    auto found = names.find(identifier);
    return found != names.end() ? found->second : std::string();
  };
  const auto& offered = offeredSystemApplications();
  // System apps are filtered through the allow list; user apps are all kept.
  for (const std::string& identifier :
       list->applicationsFilteredUsingPredicate("isSystemApplication = TRUE")) {
    if (std::find(offered.begin(), offered.end(), identifier) != offered.end()) {
      installedApps_.push_back(
          std::make_shared<App>(identifier, displayNameOf(identifier), kAppTypeSystem));
    }
  }
  for (const std::string& identifier :
       list->applicationsFilteredUsingPredicate("isSystemApplication = FALSE")) {
    installedApps_.push_back(
        std::make_shared<App>(identifier, displayNameOf(identifier), kAppTypeUser));
  }
  // Stable sort by display name: apps with equal names keep system apps before user apps, each
  // group in the order the list returned.
  std::stable_sort(installedApps_.begin(), installedApps_.end(), [](const auto& a, const auto& b) {
    return a->displayName() < b->displayName();
  });
}
