// CLSAppIconController: finds the largest usable icon image in the application bundle,
// following the Info.plist keys in a fixed order ("CFBundleIcons~ipad", "CFBundleIcons",
// "CFBundleIconFiles", "CFBundleIconFile", then the default names), and keeps the first one
// found. An icon may cover at most CLSIcon::kMaxSurfaceArea square pixels.
//
// Names are tried in sorted order and an equal area never replaces the best so far, so the
// same bundle gives the same icon (and icon hash) on every launch. Names holding a path
// separator or ".." are skipped. A candidate's size is read from its PNG header before it is
// decoded, so a file too large (or absurd) is never decoded. Thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crashreporter/CLSIcon.h"
#include "platform/foundation/Value.h"

namespace kw {
class UIImage;
}

class CLSAppIconController {
 public:
  // The cached icon, else fetchApplicationIcon (kept when found; a miss is searched again).
  std::shared_ptr<CLSIcon> applicationIcon();
  std::shared_ptr<CLSIcon> fetchApplicationIcon();

  std::shared_ptr<CLSIcon> iconFromIOS7StyleCFBundleIconsInFieldWithKey(const std::string& key);
  std::shared_ptr<CLSIcon> iconFromCFBundleIconFiles();
  std::shared_ptr<CLSIcon> iconFromCFBundleIconFile();
  std::shared_ptr<CLSIcon> iconByFallingBackOnDefaultIconNamingConvention();
  // The largest usable icon among the names and their "@2x", "~ipad" and "@2x~ipad" variants.
  std::shared_ptr<CLSIcon> largestIconInIconNames(const std::vector<std::string>& names,
                                                  bool prerendered);

  kw::Dictionary appInfoDictionary() const;
  // The main bundle's folder (host path).
  std::filesystem::path iconRootPath() const;

  // Point size times scale, per axis.
  static kw::CGSize sizeForImage(const kw::UIImage& image);
  // The name's extension, lower-cased, is "png".
  static bool isIconImageFileNameExtensionPresentInName(const std::string& name);
  // Adds name + modifier, only for a name without a "png" extension.
  static void addIconNameWithModifier(const std::string& modifier, const std::string& name,
                                      std::set<std::string>& names);
  // The names and, for each, its "@2x", "~ipad" and "@2x~ipad" variants.
  static std::set<std::string> iconNameSetWithAlternateNamesAddedToIconNameSet(
      const std::set<std::string>& names);

 private:
  std::mutex mutex_;
  std::shared_ptr<CLSIcon> cachedAppIcon_;
};
