/*
 * Finds the application icon by trying Info.plist sources in a fixed order, stopping at the first
 * that yields one. Each source reads a fresh copy of the Info.plist and turns its field into a
 * list of names. It passes the list to largestIconInIconNames. That method adds suffixed variants,
 * resolves each name under the bundle folder and keeps the PNG with the largest pixel area under
 * the surface cap. applicationIcon stores a hit under the mutex and leaves a miss uncached, so
 * every later call searches again until one is found.
 */
#include "crashreporter/CLSAppIconController.h"

#include "crashreporter/CLSLogging.h"
#include "platform/device/MainBundle.h"
#include "platform/text/Ascii.h"
#include "platform/uikit/UIImage.h"

namespace {

// Logged both when a field has the wrong type and when a required nested key is absent.
void logMalformed(const std::string& key) {
  CLSDebugLogFormat("[%@] Info.plist field %@ appears malformed", "Durodezazar", key);
}

// A name that stays inside the bundle folder.
bool isPlainName(const std::string& name) {
  // Rejects empty names, either slash, any "..", and embedded NUL, so joining the name to the
  // bundle folder cannot leave it. "..", as a substring, also rejects a name such as "Icon..png".
  return !name.empty() && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find("..") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Keeps only the string entries, in order, and silently drops the rest; duplicates are folded
// later by the name set.
std::vector<std::string> stringsIn(const kw::Array& array) {
  std::vector<std::string> names;
  for (const kw::Value& entry : array) {
    if (const std::string* name = entry.asString()) names.push_back(*name);
  }
  return names;
}

}  // namespace

std::shared_ptr<CLSIcon> CLSAppIconController::applicationIcon() {
  // The lock is held across the whole search, so concurrent callers wait and at most one search
  // runs at a time.
  std::lock_guard lock(mutex_);
  if (!cachedAppIcon_) cachedAppIcon_ = fetchApplicationIcon();
  return cachedAppIcon_;
}

std::shared_ptr<CLSIcon> CLSAppIconController::fetchApplicationIcon() {
  // The iPad field comes before the generic one, so an iPad entry wins; later sources are not read
  // once one returns an icon.
  if (auto icon = iconFromIOS7StyleCFBundleIconsInFieldWithKey("CFBundleIcons~ipad")) return icon;
  if (auto icon = iconFromIOS7StyleCFBundleIconsInFieldWithKey("CFBundleIcons")) return icon;
  if (auto icon = iconFromCFBundleIconFiles()) return icon;
  if (auto icon = iconFromCFBundleIconFile()) return icon;
  if (auto icon = iconByFallingBackOnDefaultIconNamingConvention()) return icon;
  CLSDebugLogFormat("[%@] Unable to locate application icon", "Durodezazar");
  return nullptr;
}

std::shared_ptr<CLSIcon> CLSAppIconController::iconFromIOS7StyleCFBundleIconsInFieldWithKey(
    const std::string& key) {
  const kw::Dictionary info = appInfoDictionary();
  const auto field = info.find(key);
  // An absent top-level key is a quiet miss, while a present key of the wrong shape is logged as
  // malformed.
  if (field == info.end()) return nullptr;
  const kw::Dictionary* icons = field->second.asDictionary();
  if (!icons) {
    logMalformed(key);
    return nullptr;
  }
  const auto primary = icons->find("CFBundlePrimaryIcon");
  const kw::Dictionary* entry = primary == icons->end() ? nullptr : primary->second.asDictionary();
  // A missing "CFBundlePrimaryIcon" also lands here and is logged, because the failed lookup gives
  // a null entry.
  if (!entry) {
    logMalformed("CFBundlePrimaryIcon");
    return nullptr;
  }
  const auto files = entry->find("CFBundleIconFiles");
  const kw::Array* names = files == entry->end() ? nullptr : files->second.asArray();
  if (!names) {
    logMalformed("CFBundleIconFiles");
    return nullptr;
  }
  bool prerendered = false;
  if (auto flag = entry->find("UIPrerenderedIcon"); flag != entry->end()) {
    const kw::Value& value = flag->second;
    // Boolean, number or string values go through boolValue; any other type leaves the icon not
    // prerendered.
    if (value.isBoolean() || value.isNumber() || value.isString()) prerendered = value.boolValue();
  }
  return largestIconInIconNames(stringsIn(*names), prerendered);
}

std::shared_ptr<CLSIcon> CLSAppIconController::iconFromCFBundleIconFiles() {
  const kw::Dictionary info = appInfoDictionary();
  const auto field = info.find("CFBundleIconFiles");
  if (field == info.end()) return nullptr;
  const kw::Array* names = field->second.asArray();
  if (!names) {
    logMalformed("CFBundleIconFiles");
    return nullptr;
  }
  return largestIconInIconNames(stringsIn(*names), false);
}

std::shared_ptr<CLSIcon> CLSAppIconController::iconFromCFBundleIconFile() {
  const kw::Dictionary info = appInfoDictionary();
  const auto field = info.find("CFBundleIconFile");
  if (field == info.end()) return nullptr;
  const std::string* name = field->second.asString();
  if (!name) {
    logMalformed("CFBundleIconFile");
    return nullptr;
  }
  // The single name goes through the same list path, so it gets the same suffixed variants as a
  // list would.
  return largestIconInIconNames({*name}, false);
}

std::shared_ptr<CLSIcon> CLSAppIconController::iconByFallingBackOnDefaultIconNamingConvention() {
  // Every default name already ends in ".png", so no suffixed variants are added to these.
  return largestIconInIconNames(
      {"Icon.png", "Icon@2x.png", "Icon-72.png", "Icon-72@2x.png", "Icon-Small.png",
       "Icon-Small@2x.png", "Icon-Small-50.png", "Icon-Small-50@2x.png"},
      false);
}

std::shared_ptr<CLSIcon> CLSAppIconController::largestIconInIconNames(
    const std::vector<std::string>& names, bool prerendered) {
  const std::set<std::string> candidates = iconNameSetWithAlternateNamesAddedToIconNameSet(
      std::set<std::string>(names.begin(), names.end()));
  const std::filesystem::path root = iconRootPath();
  // Without a bundle folder nothing is probed.
  if (root.empty()) return nullptr;
  std::optional<std::filesystem::path> bestPath;
  kw::CGSize bestSize{0, 0};
  // The set is sorted: equal areas resolve to the same file on every launch.
  for (const std::string& name : candidates) {
    if (!isPlainName(name)) continue;
    const std::filesystem::path path =
        root / (isIconImageFileNameExtensionPresentInName(name) ? name : name + ".png");
    // The header tells the size: a candidate that cannot win is never decoded.
    auto header = kw::UIImage::pixelSizeOfPNGFile(path);
    if (!header) continue;
    const double area = header->width * header->height;
    // A candidate is skipped before decoding when its header area is over the cap or not larger
    // than the best so far. For example, 57x57 (3249) loses to a best of 114x114 (12996).
    if (area > CLSIcon::kMaxSurfaceArea || area <= bestSize.width * bestSize.height) continue;
    auto image = kw::UIImage::imageWithContentsOfFile(path);
    // The decoded image is checked against the cap again, and its scaled size, not the header,
    // decides the comparison.
    if (!image || !CLSIcon::isWithinMaxSurfaceAreaWithImage(*image)) continue;
    const kw::CGSize size = sizeForImage(*image);
    if (size.width * size.height <= bestSize.width * bestSize.height) continue;
    bestPath = path;
    bestSize = size;
  }
  // A null result makes fetchApplicationIcon move on to its next source.
  if (!bestPath) return nullptr;
  return CLSIcon::initWithPNGImageAtPath(bestPath->string(), bestSize, prerendered);
}

kw::Dictionary CLSAppIconController::appInfoDictionary() const {
  return kw::MainBundle::infoDictionary();
}

std::filesystem::path CLSAppIconController::iconRootPath() const {
  return kw::MainBundle::bundlePath();
}

// Gives pixels, e.g. 57x57 points at scale 2 gives 114x114.
kw::CGSize CLSAppIconController::sizeForImage(const kw::UIImage& image) {
  return {image.size().width * image.scale(), image.size().height * image.scale()};
}

bool CLSAppIconController::isIconImageFileNameExtensionPresentInName(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  // Only a dot after the last slash counts, and a leading dot of the final component does not. So
  // "Icon.PNG" is true, while ".png", "dir/.png" and "a.b/Icon" are false.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  if (dot == 0 || (slash != std::string::npos && dot == slash + 1)) return false;
  return kw::ascii::lowercased(name.substr(dot + 1)) == "png";
}

void CLSAppIconController::addIconNameWithModifier(const std::string& modifier,
                                                   const std::string& name,
                                                   std::set<std::string>& names) {
  // A suffix after ".png" would make a name that is never found, so names with the extension get
  // no variants.
  if (!isIconImageFileNameExtensionPresentInName(name)) names.insert(name + modifier);
}

std::set<std::string> CLSAppIconController::iconNameSetWithAlternateNamesAddedToIconNameSet(
    const std::set<std::string>& names) {
  std::set<std::string> all = names;
  // Iterates the original set, not the growing copy, so variants get no variants of their own.
  // "Icon" yields "Icon", "Icon@2x", "Icon~ipad" and "Icon@2x~ipad".
  for (const std::string& name : names) {
    for (const char* modifier : {"@2x", "~ipad", "@2x~ipad"}) {
      addIconNameWithModifier(modifier, name, all);
    }
  }
  return all;
}
