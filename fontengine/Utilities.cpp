#include "fontengine/Utilities.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "fontengine/DataProvider.h"
#include "fontengine/FileReading.h"
#include "fontengine/FontModel.h"
#include "fontengine/PersistentDataManager.h"
#include "fontengine/UtilitiesFileCopy.h"
#include "platform/device/DeviceProfile.h"
#include "platform/device/FileManager.h"
#include "platform/fonts/FontDescriptor.h"
#include "platform/process/Process.h"

namespace {

using fontengine::kSystemFontCacheFolder;

// Status-bar and keyboard caches, removed in this order.
constexpr std::array<std::string_view, 4> kCacheFolders = {
    "/private/var/mobile/Library/Caches/com.apple.UIStatusBar/",
    "/private/var/root/Library/Caches/com.apple.UIStatusBar/",
    "/private/var/mobile/Library/Caches/com.apple.keyboards/",
    "/private/var/root/Library/Caches/com.apple.keyboards/",
};

constexpr std::string_view kWeatherLabelsSuffix = "/Library/Caches/Weather/Labels";
constexpr std::string_view kApplicationsFolder = "/private/var/mobile/Applications/";
constexpr std::string_view kDataContainersFolder =
    "/private/var/mobile/Containers/Data/Application/";

struct StyleRow {
  std::string_view title;
  std::string_view key;
};

constexpr std::array<StyleRow, 12> kStyleRows = {{
    {"Regular", "Regular"},
    {"Italic", "Italic"},
    {"Bold", "Bold"},
    {"Bold Italic", "BoldItalic"},
    {"Medium", "Medium"},
    {"Medium Italic", "MediumItalic"},
    {"Light", "Light"},
    {"Light Italic", "LightItalic"},
    {"Thin", "Thin"},
    {"Thin Italic", "ThinItalic"},
    {"Ultra Light", "UltraLight"},
    {"Ultra Light Italic", "UltraLightItalic"},
}};

std::string joined(std::string_view folder, std::string_view name) {
  return std::string(folder) + std::string(name);
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A data folder of the application. Anything else in its place (a file, a link that leads to
// no folder inside the device root) is removed: left there, no stock copy or backup could
// ever be taken, and no font could be applied again.
void makeDataFolder(std::string_view folder) {
  if (kw::FileManager::isDirectory(folder)) return;
  if (folder.ends_with('/')) folder.remove_suffix(1);  // the item itself, not what it names
  kw::FileManager::removeItem(folder).ignore();
  kw::FileManager::createDirectory(folder).ignore();
}

// The first container under `base` whose folder `inside` (relative to the container) holds
// `entry` and which has a weather label folder; remembered in the state file when found.
// Container folders are names of one path component; anything else found in a listing (or a
// name that would climb) is passed over.
std::string findWeatherContainer(std::string_view base, std::string_view inside,
                                 std::string_view entry) {
  for (const std::string& container : fontengine::visibleEntries(base)) {
    if (!fontengine::isSafeStoredName(container)) continue;
    const std::string folder = joined(base, container);
    if (!contains(fontengine::visibleEntries(folder + std::string(inside)), entry)) continue;
    if (!kw::FileManager::fileExists(folder + std::string(kWeatherLabelsSuffix))) continue;
    PersistentDataManager::persistentDataManager()->saveWeatherAppPath(folder);
    return folder;
  }
  return "";
}

// A stock copy is still needed while its system file exists and holds something else.
bool isStockCopyStillNeeded(std::string_view name) {
  const std::string original = joined(kOriginalFontsFolder, name);
  const std::string system = joined(kSystemFontCacheFolder, name);
  return fontengine::isWholeStockCopy(original) && fontengine::isRegularFontFile(system) &&
         !fontengine::haveSameContents(original, system);
}

}  // namespace

constinit kw::Singleton<Utilities> Utilities::shared_({
    .make =
        [] {
          std::shared_ptr<Utilities> utilities(new Utilities());
          utilities->createApplicationDataFolders();
          return utilities;
        },
});

std::shared_ptr<Utilities> Utilities::utilities() {
  // The catalogue (and through it the persisted state) exists before the data folders.
  DataProvider::dataProvider();
  return shared_.instance();
}

void Utilities::createApplicationDataFolders() {
  if (kw::FileManager::isDirectory(kOriginalFontsFolder)) {
    auto persistent = PersistentDataManager::persistentDataManager();
    const std::string current = DataProvider::dataProvider()->iOSVersion();
    if (persistent->originalFonts_iOSVersion() != current) {
      // Stock copies of another system version would put old fonts back: they go, hidden ones
      // included (removing a folder takes what it holds). All but those whose system file holds
      // another font: nothing here puts the stock font back in its place, so such a copy is the
      // only stock font left, and dropping it would lose it for good.
      kw::Result<std::vector<std::string>> entries =
          kw::FileManager::contentsOfDirectory(kOriginalFontsFolder, kw::HiddenFiles::Include);
      if (entries.ok()) {
        for (const std::string& entry : entries.value()) {
          if (!isStockCopyStillNeeded(entry)) {
            kw::FileManager::removeItem(joined(kOriginalFontsFolder, entry)).ignore();
          }
        }
      }
      // Likewise a file the system did not have stays known as such while the file an apply
      // put there is still in place.
      std::vector<std::string> absent = persistent->originalFontsAbsent();
      std::erase_if(absent, [](const std::string& name) {
        return !kw::FileManager::fileExists(joined(kSystemFontCacheFolder, name));
      });
      persistent->setOriginalFontsAbsent(std::move(absent));
      persistent->saveOriginalFonts_iOSVersion(current);
    }
  } else {
    makeDataFolder(kOriginalFontsFolder);
  }
  makeDataFolder(kBackupFontsFolder);
  // Copies cut short by a kill lie hidden beside their destinations; none of them is whole.
  fontengine::removeLeftoverCopies(kSystemFontCacheFolder);
  fontengine::removeLeftoverCopies(kOriginalFontsFolder);
  fontengine::removeLeftoverCopies(kBackupFontsFolder);
}

void Utilities::backupOriginalFont(std::string_view name) {
  const std::string system = joined(kSystemFontCacheFolder, name);
  const std::string original = joined(kOriginalFontsFolder, name);
  if (!kw::FileManager::fileExists(system) || fontengine::isWholeStockCopy(original)) return;
  // The system had no such file: the one there now is the user's font an apply put there. A
  // listed file that is not that one is the system's own, and is copied like any other.
  if (PersistentDataManager::persistentDataManager()->isOriginalFontAbsent(name)) return;
  // Whatever else is in its place (a folder, an empty file, a link to nothing) could never be
  // put back: it gives way before the system file is replaced.
  kw::FileManager::removeItem(original).ignore();
  // A real copy, not a second name: the stock copy must outlive anything that rewrites the
  // system file in place.
  fontengine::copyFileWhole(system, original).ignore();
}

std::vector<std::string> Utilities::originalFontFiles(std::string_view deviceModel) {
  std::vector<std::string> files = {
      "GeezaPro.ttc",
      "GeezaPro.ttf",
      "GeezaProBold.ttf",
      "GeezaProLight.ttf",
      "STHeiti-Light.ttc",
      "STHeiti-Medium.ttc",
      "STHeiti-Thin.ttc",
      "STHeiti-UltraLight.ttc",
      "HiraginoKakuGothicW1.ttc",
      "HiraginoKakuGothicW2.ttc",
      "HiraginoKakuGothicW3.ttc",
      "HiraginoKakuGothicW6.ttc",
      "ArialHB.ttc",
      "Thonburi.ttc",
      "KhmerSangamMN.ttf",
      "AppleSDGothic.otf",
      "AppleSDGothicNeo-Bold.otf",
      "AppleSDGothicNeo-Light.otf",
      "AppleSDGothicNeo-Medium.otf",
      "AppleSDGothicNeo-Regular.otf",
      "AppleSDGothicNeo-SemiBold.otf",
      "AppleSDGothicNeo-Thin.otf",
      "AppleSDGothicNeo-UltraLight.otf",
      "Georgia.ttf",
      "GeorgiaBold.ttf",
      "GeorgiaItalic.ttf",
      "GeorgiaBoldItalic.ttf",
      deviceModel.starts_with("iPad") ? "KeycapsPad.ttc" : "Keycaps.ttc",
      "PhoneKeyCaps.ttf",
      "DINAlternate-bold.ttf",
      "_H_Helvetica.ttc",
      "_H_HelveticaNeue.ttc",
      "_H_HelveticaNeueLights.ttc",
      "_H_HelveticaNeueInterface.ttc",
      "_H_HelveticaNeueExtras.ttc",
      "_UH_Helvetica.ttc",
      "_UH_HelveticaNeue.ttc",
      "_UH_HelveticaNeueLights.ttc",
      "_UH_HelveticaNeueInterface.ttc",
      "_UH_HelveticaNeueExtras.ttc",
      "AppleColorEmoji.ttf",
      "AppleColorEmoji@2x.ttf",
  };
  return files;
}

void Utilities::backupOriginalFonts() {
  for (const std::string& name : originalFontFiles(kw::DeviceProfile::current().model)) {
    backupOriginalFont(name);
  }
}

bool Utilities::hasTheFont(std::string_view path, std::string_view expectedFamilyName) const {
  std::vector<kw::FontDescriptor> descriptors = kw::CTFontManagerCreateFontDescriptorsFromURL(path);
  if (descriptors.empty()) return false;
  return descriptors.front().familyName.find(expectedFamilyName) != std::string::npos;
}

void Utilities::removeCaches() {
  for (std::string_view folder : kCacheFolders) kw::FileManager::removeItem(folder).ignore();
  removeWeatherCache();
}

void Utilities::removeWeatherCache() {
  auto persistent = PersistentDataManager::persistentDataManager();
  std::string path = persistent->weatherAppPath();
  if (path.empty()) {
    path = fontengine::isSystemVersionFrom8On(DataProvider::dataProvider()->iOSVersion())
               ? getWeatherAppPath_iOS8()
               : getWeatherAppPath_iOS7();
  }
  if (path.empty()) return;
  const std::string labels = path + std::string(kWeatherLabelsSuffix);
  if (kw::FileManager::fileExists(labels)) {
    kw::FileManager::removeItem(labels).ignore();
  } else {
    // The application moved (reinstalled, new container): search again next time.
    persistent->saveWeatherAppPath("");
  }
}

std::string Utilities::getWeatherAppPath_iOS7() {
  return findWeatherContainer(kApplicationsFolder, "", "Weather.app");
}

std::string Utilities::getWeatherAppPath_iOS8() {
  return findWeatherContainer(kDataContainersFolder, "/Library", "Weather");
}

std::vector<std::string> Utilities::getFontStylesInFolder(std::string_view name) const {
  if (!fontengine::isSafeStoredName(name)) return {};
  const std::string folder =
      std::string(fontengine::kTweakModeFontsFolder) + std::string(name) + ".font";
  std::vector<std::string> styles;
  for (const std::string& entry : fontengine::visibleEntries(folder)) {
    std::string_view extension = fontengine::pathExtension(entry);
    if (extension != "ttf" && extension != "otf") continue;
    // A chosen face is stored by its file name in the Tweak Mode file, which holds text only:
    // a name with a control character or that is no UTF-8 could never be saved.
    if (!fontengine::isSafeStoredName(entry)) continue;
    const std::string file = folder + "/" + entry;
    // The tweak loads these files in every application: readable by all, never writable by
    // all. Only regular files are touched, so a link cannot redirect the change.
    if (fontengine::isRegularFontFile(file))
      kw::FileManager::setPosixPermissions(file, 0644).ignore();
    styles.push_back(entry);
  }
  std::sort(styles.begin(), styles.end());
  return styles;
}

std::string Utilities::getTweakModeStyleTitleFromIndexRow(int64_t row) const {
  if (row < 0 || row >= static_cast<int64_t>(kStyleRows.size())) return "";
  return std::string(kStyleRows[static_cast<size_t>(row)].title);
}

std::string Utilities::getTweakModeStyleKeyFromIndexRow(int64_t row) const {
  if (row < 0 || row >= static_cast<int64_t>(kStyleRows.size())) return "";
  return std::string(kStyleRows[static_cast<size_t>(row)].key);
}

void Utilities::respring() {
  kw::system("killall -9 iBooks");
  kw::system("killall -9 SpringBoard");
}
