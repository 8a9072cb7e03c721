/*
 * Implements the device singleton. Interface facts are read inside
 * GADRunSynchronouslyOnMainThread, so a caller on another thread waits for the main thread. The
 * system version is split on dots and parsed leniently into three numbers, which feed the version
 * comparison. Screen bounds combine a main-thread read with a separate orientation read and the
 * version check. The identifier is looked up by class name at run time and hashed.
 */
#include "ads/core/GADDevice.h"

#include <vector>

#include "ads/core/GADCategories.h"
#include "ads/core/GADMacros.h"
#include "platform/adsupport/ASIdentifierManager.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScreen.h"

namespace {

int64_t leadingInteger(std::string_view text) {
  // The platform's integer conversion: optional sign, then digits; anything else ends it.
  size_t i = 0;
  bool negative = false;
  // A leading '+' is consumed the same way as '-', just without negating.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Digits stop being added once another digit could overflow, so an overlong number keeps its
    // leading digits.
    if (value > (INT64_MAX - 9) / 10) break;
    // Examples: "4b" gives 4, "-2" gives -2, and "" or "x" gives 0.
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

}  // namespace

GADDevice::GADDevice() : network_(std::make_unique<GADNetwork>()) {}

constinit kw::Singleton<GADDevice> GADDevice::shared_({
    .make = [] { return std::shared_ptr<GADDevice>(new GADDevice()); },
    .keepRetired = true,
});

GADDevice& GADDevice::currentDevice() {
  return *shared_.instance();
}

kw::Dictionary GADDevice::parameters() const {
  return {};
}

std::string GADDevice::systemVersion() const {
  std::string version;
  // Blocks until the main thread has filled version.
  GADRunSynchronouslyOnMainThread(
      [&] { version = kw::UIDevice::currentDevice()->systemVersion(); });
  return version;
}

void GADDevice::getOSMajor(int64_t* major, int64_t* minor, int64_t* bugFix) const {
  const std::string version = systemVersion();
  std::vector<std::string_view> parts;
  std::string_view rest(version);
  while (true) {
    const size_t dot = rest.find('.');
    // "15.4" gives the parts "15" and "4", so the third component reads as 0; "15..1" has an empty
    // middle part, which also reads as 0.
    parts.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  auto component = [&](size_t i) { return i < parts.size() ? leadingInteger(parts[i]) : 0; };
  if (major) *major = component(0);
  if (minor) *minor = component(1);
  if (bugFix) *bugFix = component(2);
}

bool GADDevice::isOSAtLeastMajor(int64_t major, int64_t minor, int64_t bug) const {
  int64_t osMajor = 0, osMinor = 0, osBug = 0;
  getOSMajor(&osMajor, &osMinor, &osBug);
  // Compares component by component: 15.4.0 against 8.0.0 is decided by 15 > 8 alone.
  if (osMajor != major) return osMajor > major;
  if (osMinor != minor) return osMinor > minor;
  return osBug >= bug;
}

std::string GADDevice::deviceIdentifier() const {
  // A class that is not registered gives no manager, and the identifier is "".
  const kw::Class* managerClass = kw::ClassRegistry::classNamed("ASIdentifierManager");
  std::shared_ptr<ASIdentifierManager> manager =
      managerClass ? managerClass->classObject<ASIdentifierManager>() : nullptr;
  if (!manager || !manager->isAdvertisingTrackingEnabled()) return "";
  const std::string raw = manager->advertisingIdentifier();
  if (raw.empty()) return "";
  // A failed hash also gives "".
  return gad_MD5String(raw).value_or("");
}

bool GADDevice::isOrientationLandscape() const {
  // Starts at 1, which counts as portrait if the main-thread read does not change it.
  int64_t orientation = 1;
  GADRunSynchronouslyOnMainThread(
      [&] { orientation = kw::UIApplication::sharedApplication()->statusBarOrientation(); });
  // Only 3 and 4 count as landscape.
  return orientation == 3 || orientation == 4;
}

kw::CGRect GADDevice::standardizedScreenBounds() const {
  kw::CGRect bounds;
  GADRunSynchronouslyOnMainThread(
      [&] { bounds = kw::CGRectStandardize(kw::UIScreen::mainScreen()->bounds()); });
  // Reads the orientation in a second main-thread hop, separate from the bounds read. Example: 320
  // by 568 in landscape from OS 8 on becomes 568 by 320.
  if (isOrientationLandscape() && isOSAtLeastMajor(8, 0, 0)) {
    std::swap(bounds.size.width, bounds.size.height);
  }
  return bounds;
}
