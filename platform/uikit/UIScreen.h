// UIScreen and UIDevice: the screen and the device as the device profile describes them.
// Both read the profile on every call, so a test that changes the profile sees the change.
// Main thread only (the profile itself is thread-safe).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Singleton.h"
#include "platform/uikit/UIGeometry.h"

namespace kw {

class UIScreen {
 public:
  static std::shared_ptr<UIScreen> mainScreen() { return shared_.instance(); }
  static void resetForTesting() { shared_.resetForTesting(); }

  // Portrait bounds in points, origin zero.
  CGRect bounds() const;
  // The bounds less the status bar (when shown).
  CGRect applicationFrame() const;
  double scale() const;

 private:
  static Singleton<UIScreen> shared_;
};

enum UIDeviceOrientation : int64_t {
  UIDeviceOrientationUnknown = 0,
  UIDeviceOrientationPortrait = 1,
  UIDeviceOrientationPortraitUpsideDown = 2,
  UIDeviceOrientationLandscapeLeft = 3,
  UIDeviceOrientationLandscapeRight = 4,
  UIDeviceOrientationFaceUp = 5,
  UIDeviceOrientationFaceDown = 6,
};

inline constexpr const char* UIDeviceOrientationDidChangeNotification =
    "UIDeviceOrientationDidChangeNotification";

enum UIDeviceBatteryState : int64_t {
  UIDeviceBatteryStateUnknown = 0,
  UIDeviceBatteryStateUnplugged = 1,
  UIDeviceBatteryStateCharging = 2,
  UIDeviceBatteryStateFull = 3,
};

inline constexpr const char* UIDeviceBatteryStateDidChangeNotification =
    "UIDeviceBatteryStateDidChangeNotification";
inline constexpr const char* UIDeviceBatteryLevelDidChangeNotification =
    "UIDeviceBatteryLevelDidChangeNotification";
inline constexpr const char* UIDeviceProximityStateDidChangeNotification =
    "UIDeviceProximityStateDidChangeNotification";

// The battery as the host reports it: the first supply of type "Battery" under
// /sys/class/power_supply ("capacity" in percent, "status"). A host without one reports
// the unknown state and the level -1, as the platform does while it cannot tell.
struct UIDeviceBattery {
  UIDeviceBatteryState state = UIDeviceBatteryStateUnknown;
  float level = -1;
  // Reads the host's supplies below `powerSupplyFolder`.
  static UIDeviceBattery read(const std::string& powerSupplyFolder = "/sys/class/power_supply");
};

class UIDevice {
 public:
  static std::shared_ptr<UIDevice> currentDevice() { return shared_.instance(); }
  static void resetForTesting() { shared_.resetForTesting(); }

  std::string name() const { return DeviceProfile::current().name; }
  std::string model() const { return DeviceProfile::current().model; }
  std::string localizedModel() const { return model(); }
  std::string systemName() const { return DeviceProfile::current().systemName; }
  std::string systemVersion() const { return DeviceProfile::current().systemVersion; }
  // The profile's idiom, except that an application whose Info.plist "UIDeviceFamily" leaves
  // out the pad family (2) runs on a pad as a phone application.
  UserInterfaceIdiom userInterfaceIdiom() const;
  // Every device of this platform runs work in the background.
  bool isMultitaskingSupported() const { return true; }

  UIDeviceOrientation orientation() const { return orientation_; }
  // Turns the device (tests and the front end): posts the orientation notification while
  // notifications are generated.
  void setOrientation(UIDeviceOrientation orientation);
  void beginGeneratingDeviceOrientationNotifications() { ++generating_; }
  void endGeneratingDeviceOrientationNotifications() {
    if (generating_ > 0) --generating_;
  }
  bool isGeneratingDeviceOrientationNotifications() const { return generating_ > 0; }

  // The battery: the override when one is set, else the environment's
  // "KERNWELL_DEVICE_BatteryState" (0-3) and "KERNWELL_DEVICE_BatteryLevel" (0-1) as the
  // device profile takes its overrides, else the host's battery.
  UIDeviceBatteryState batteryState() const;
  float batteryLevel() const;
  // Sets (nullopt clears) the battery the device reports and posts the state and level
  // notifications for what changed.
  void setBatteryOverride(std::optional<UIDeviceBattery> battery);
  bool isBatteryMonitoringEnabled() const { return batteryMonitoring_; }
  void setBatteryMonitoringEnabled(bool enabled) { batteryMonitoring_ = enabled; }

  // The proximity sensor: nothing is near unless set (this host has no sensor).
  bool proximityState() const { return proximity_; }
  // Posts the proximity notification when the state changes.
  void setProximityState(bool near);
  bool isProximityMonitoringEnabled() const { return proximityMonitoring_; }
  void setProximityMonitoringEnabled(bool enabled) { proximityMonitoring_ = enabled; }

 private:
  static Singleton<UIDevice> shared_;
  UIDeviceBattery battery() const;
  std::optional<UIDeviceBattery> batteryOverride_;
  bool batteryMonitoring_ = false;
  bool proximity_ = false;
  bool proximityMonitoring_ = false;
  UIDeviceOrientation orientation_ = UIDeviceOrientationPortrait;
  int generating_ = 0;
};

}  // namespace kw
