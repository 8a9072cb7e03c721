#include "platform/uikit/UIScreen.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/UIApplication.h"

namespace kw {

constinit Singleton<UIScreen> UIScreen::shared_({
    .make = [] { return std::make_shared<UIScreen>(); },
});

CGRect UIScreen::bounds() const {
  auto profile = DeviceProfile::current();
  return CGRectMake(0, 0, profile.screenWidth, profile.screenHeight);
}

CGRect UIScreen::applicationFrame() const {
  CGRect b = bounds();
  double bar = UIApplication::sharedApplication()->statusBarFrame().size.height;
  return CGRectMake(0, bar, b.size.width, b.size.height - bar);
}

double UIScreen::scale() const {
  return DeviceProfile::current().screenScale;
}

constinit Singleton<UIDevice> UIDevice::shared_({
    .make = [] { return std::make_shared<UIDevice>(); },
});

void UIDevice::setOrientation(UIDeviceOrientation orientation) {
  if (orientation == orientation_) return;
  orientation_ = orientation;
  if (isGeneratingDeviceOrientationNotifications()) {
    NotificationCenter::defaultCenter().post(UIDeviceOrientationDidChangeNotification, this);
  }
}

}  // namespace kw
