// The handlers of the ad web view's chain whose messages belong to Vodira Dira monitoring and
// the swipe-to controller (the opener's, the web app's and the ads core's app-event handler
// have headers of their own). Their tables are empty here: a message for them goes on down the
// chain (and, handled by nobody, to the message centre's observers).
//
// Main thread only.
#pragma once

#include <memory>

#include "ads/core/web/GADAppEventGMSGHandler.h"
#include "ads/core/web/GADGMSGHandler.h"
#include "ads/creative/GADOpenerGMSGHandler.h"
#include "ads/creative/GADWebAppGMSGHandler.h"

class GADOpener;
class GADSlot;

// "visibilityChanged" sets the sending web view's Vodira Dira visibility ("isVisible" "1"
// only) and tells its observer; "untrackActiveViewUnit" marks its unload ping received
// (GADActiveViewGMSGHandler.cpp).
class GADActiveViewGMSGHandler : public GADGMSGHandler {
 public:
  GADActiveViewGMSGHandler();
};

// "enableSwipeToViewController" ("swipe_direction" "top_to_bottom" or "bottom_to_top",
// "ad_draggable" "1") and "disableSwipeToViewController" switch the slot's swipe-to page on
// and off (GADSwipeToViewControllerGMSGHandler.cpp).
class GADSwipeToViewControllerGMSGHandler : public GADGMSGHandler {
 public:
  explicit GADSwipeToViewControllerGMSGHandler(std::weak_ptr<GADSlot> slot);

 private:
  std::weak_ptr<GADSlot> slot_;
};
