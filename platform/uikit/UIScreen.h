// UIScreen and UIDevice: the screen and the device as the device profile describes them.
// Both read the profile on every call, so a test that changes the profile sees the change.
// Main thread only (the profile itself is thread-safe).
#pragma once

#include <cstdint>
#include <memory>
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

class UIDevice {
 public:
  static std::shared_ptr<UIDevice> currentDevice() { return shared_.instance(); }
  static void resetForTesting() { shared_.resetForTesting(); }

  std::string name() const { return DeviceProfile::current().name; }
  std::string model() const { return DeviceProfile::current().model; }
  std::string localizedModel() const { return model(); }
  std::string systemName() const { return DeviceProfile::current().systemName; }
  std::string systemVersion() const { return DeviceProfile::current().systemVersion; }
  UserInterfaceIdiom userInterfaceIdiom() const {
    return DeviceProfile::current().userInterfaceIdiom();
  }

  UIDeviceOrientation orientation() const { return orientation_; }
  // Turns the device (tests and the front end): posts the orientation notification while
  // notifications are generated.
  void setOrientation(UIDeviceOrientation orientation);
  void beginGeneratingDeviceOrientationNotifications() { ++generating_; }
  void endGeneratingDeviceOrientationNotifications() {
    if (generating_ > 0) --generating_;
  }
  bool isGeneratingDeviceOrientationNotifications() const { return generating_ > 0; }

 private:
  static Singleton<UIDevice> shared_;
  UIDeviceOrientation orientation_ = UIDeviceOrientationPortrait;
  int generating_ = 0;
};

}  // namespace kw
