/*
 * Keeps the radio technology in the device profile: a change copies the current profile, replaces
 * the field, forces it back and then posts the notification.
 */
#include "platform/coretelephony/CTTelephonyNetworkInfo.h"

#include "platform/device/DeviceProfile.h"
#include "platform/foundation/NotificationCenter.h"

namespace kw {

std::optional<std::string> CTTelephonyNetworkInfo::currentRadioAccessTechnology() const {
  std::string technology = DeviceProfile::current().radioAccessTechnology;
  if (technology.empty()) return std::nullopt;
  return technology;
}

void CTTelephonyNetworkInfo::setCurrentRadioAccessTechnology(
    const std::optional<std::string>& technology) {
  DeviceProfile profile = DeviceProfile::current();
  // nullopt becomes "", which currentRadioAccessTechnology turns back into nullopt.
  profile.radioAccessTechnology = technology.value_or("");
  DeviceProfile::setCurrent(profile);
  NotificationCenter::defaultCenter().post(CTRadioAccessTechnologyDidChangeNotification);
}

}  // namespace kw
