/*
 * Each getter reads one field of the platform's current device profile, fetching the profile again
 * on every call, so results follow the profile at call time.
 */
#include "analytics/GAIDevice.h"

#include "platform/device/DeviceProfile.h"

std::vector<std::string> GAIDevice::preferredLanguages() {
  return kw::DeviceProfile::current().preferredLanguages;
}

std::string GAIDevice::localeIdentifier() {
  return kw::DeviceProfile::current().localeIdentifier;
}

std::pair<double, double> GAIDevice::screenSizeInPoints() {
  // One profile copy serves both values, so width and height come from the same reading.
  const kw::DeviceProfile profile = kw::DeviceProfile::current();
  return {profile.screenWidth, profile.screenHeight};
}

std::string GAIDevice::model() {
  return kw::DeviceProfile::current().model;
}

std::string GAIDevice::systemName() {
  return kw::DeviceProfile::current().systemName;
}

std::string GAIDevice::systemVersion() {
  return kw::DeviceProfile::current().systemVersion;
}
