/*
 * Answers the device macros by reading the current device, the device profile or the main screen
 * afresh on each evaluation; nothing is kept between calls. The language macro gives the default
 * value when the profile lists no languages.
 */
#include "tagmanager/functions/TAGDeviceName.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/device/DeviceProfile.h"
#include "platform/text/Ascii.h"
#include "platform/uikit/UIScreen.h"

namespace {

// The side in whole pixels, as a 32-bit integer (saturating: a profile may say anything).
int32_t pixels(double points, double scale) {
  const float side = std::ceil(static_cast<float>(points * scale));
  // The negated test also catches NaN, which compares false with everything: NaN gives 0, and
  // anything at or below the int32 minimum saturates to it.
  if (!(side > static_cast<float>(std::numeric_limits<int32_t>::min()))) {
    return std::isnan(side) ? 0 : std::numeric_limits<int32_t>::min();
  }
  if (side >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(side);
}

}  // namespace

kw::Result<TAGPValuePtr> TAGDeviceName::evaluate(const Arguments&) {
  return valueOf(kw::Value(kw::UIDevice::currentDevice()->model()));
}

kw::Result<TAGPValuePtr> TAGOsVersion::evaluate(const Arguments&) {
  return valueOf(kw::Value(kw::UIDevice::currentDevice()->systemVersion()));
}

kw::Result<TAGPValuePtr> TAGSdkVersion::evaluate(const Arguments&) {
  return valueOf(kw::Value(kw::UIDevice::currentDevice()->systemVersion()));
}

std::vector<std::string> TAGLanguage::preferredLanguages() const {
  return kw::DeviceProfile::current().preferredLanguages;
}

kw::Result<TAGPValuePtr> TAGLanguage::evaluate(const Arguments&) {
  const std::vector<std::string> languages = preferredLanguages();
  if (languages.empty()) return TAGTypes::defaultValue();
  return valueOf(kw::Value(kw::ascii::lowercased(languages.front())));
}

kw::Result<TAGPValuePtr> TAGResolution::evaluate(const Arguments&) {
  const std::shared_ptr<kw::UIScreen> screen = kw::UIScreen::mainScreen();
  const kw::CGRect bounds = screen->bounds();
  const double scale = screen->scale();
  // Each side is rounded up separately. For example, bounds of 375 by 812 points at scale 3 give
  // "1125x2436".
  return valueOf(kw::Value(std::to_string(pixels(bounds.size.width, scale)) + "x" +
                           std::to_string(pixels(bounds.size.height, scale))));
}
