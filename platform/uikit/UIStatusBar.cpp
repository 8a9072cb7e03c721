/*
 * Computes the bar's frame from the device profile on every call. When the stored interface
 * orientation is landscape, the screen height becomes the bar's width.
 */
#include "platform/uikit/UIStatusBar.h"

#include "platform/device/DeviceProfile.h"

namespace kw {

namespace {

bool isLandscape(int64_t orientation) {
  return orientation == 3 || orientation == 4;
}

}  // namespace

constinit Singleton<UIStatusBar> UIStatusBar::shared_({
    .make = [] { return std::make_shared<UIStatusBar>(); },
});

CGRect UIStatusBar::frame() const {
  if (hidden_) return CGRectZero;
  auto profile = DeviceProfile::current();
  double width = isLandscape(orientation_) ? profile.screenHeight : profile.screenWidth;
  return CGRectMake(0, 0, width, profile.statusBarHeight);
}

}  // namespace kw
