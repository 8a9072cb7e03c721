/*
 * The audio route lives in the current DeviceProfile as a comma-separated list of port types.
 * setCurrentOutputs writes it and posts the route-change notification. currentRoute and
 * AudioSessionGetPropertyString read it back through outputsFromText. The only state held here is
 * the initialization flag.
 */
#include "platform/audiosession/AVAudioSession.h"

#include <atomic>
#include <sstream>

#include "platform/device/DeviceProfile.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Singleton.h"

namespace kw {

namespace {

std::atomic<bool> gInitialized{false};
// Registering this reset means every test starts with AudioSessionInitialize not yet called. The
// bool exists only to run the registration during static initialization.
[[maybe_unused]] const bool gInitializedReset = registerTestReset([] { gInitialized = false; });

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) text += ",";
    text += item;
  }
  return text;
}

}  // namespace

AVAudioSession& AVAudioSession::sharedInstance() {
  static auto* session = new AVAudioSession();  // stateless; lives for the process
  return *session;
}

bool AVAudioSession::respondsToCurrentRoute() const {
  return DeviceProfile::current().systemMajorVersion() >= 6;
}

AVAudioSessionRouteDescription AVAudioSession::currentRoute() const {
  AVAudioSessionRouteDescription route;
  for (const auto& type : outputsFromText(DeviceProfile::current().audioOutputs)) {
    // The port type serves as both values of each output description.
    route.outputs.push_back({type, type});
  }
  return route;
}

std::vector<std::string> AVAudioSession::outputsFromText(const std::string& text) {
  std::vector<std::string> outputs;
  std::stringstream stream(text);
  std::string item;
  // Empty items are skipped, so "" gives no outputs and "A,,B" gives two.
  while (std::getline(stream, item, ',')) {
    if (!item.empty()) outputs.push_back(item);
  }
  return outputs;
}

void AVAudioSession::setCurrentOutputs(const std::vector<std::string>& portTypes) {
  // The whole profile is copied, changed and set back. The notification follows, so observers
  // already see the new route.
  DeviceProfile profile = DeviceProfile::current();
  profile.audioOutputs = joined(portTypes);
  DeviceProfile::setCurrent(profile);
  NotificationCenter::defaultCenter().post(AVAudioSessionRouteChangeNotification);
}

OSStatus AudioSessionInitialize() {
  // exchange returns the previous value, so only the first call since start or reset reports no
  // error.
  return gInitialized.exchange(true) ? kAudioSessionAlreadyInitialized : kAudioSessionNoError;
}

OSStatus AudioSessionGetPropertyString(uint32_t property, std::string& value) {
  if (property != kAudioSessionProperty_AudioRoute) return kAudioSessionUnsupportedPropertyError;
  std::string route;
  for (const auto& type : AVAudioSession::outputsFromText(DeviceProfile::current().audioOutputs)) {
    // Port types are joined with "And", and the headphones type is written as "Headphone".
    // Headphones followed by a type X give "HeadphoneAndX".
    if (!route.empty()) route += "And";
    if (type == AVAudioSessionPortHeadphones) {
      route += "Headphone";
    } else {
      route += type;
    }
  }
  value = route;
  return kAudioSessionNoError;
}

}  // namespace kw
