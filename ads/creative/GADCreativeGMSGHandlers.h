// The handlers of the ad web view's chain whose messages belong to the click opener, Vodira
// Dira monitoring, app events and the swipe-to controller (the web app's has a header of its
// own). Their tables are empty here: a message for them goes on down the chain (and, handled by
// nobody, to the message centre's observers).
//
// Main thread only.
#pragma once

#include <memory>

#include "ads/core/GADGMSGHandler.h"
#include "ads/creative/GADWebAppGMSGHandler.h"

class GADOpener;
class GADSlot;

class GADOpenerGMSGHandler : public GADGMSGHandler {
 public:
  explicit GADOpenerGMSGHandler(std::shared_ptr<GADOpener> opener)
      : GADGMSGHandler({}), opener_(std::move(opener)) {}
  const std::shared_ptr<GADOpener>& opener() const { return opener_; }

 private:
  std::shared_ptr<GADOpener> opener_;
};

// "visibilityChanged" sets the sending web view's Vodira Dira visibility ("isVisible" "1"
// only) and tells its observer; "untrackActiveViewUnit" marks its unload ping received
// (GADActiveViewGMSGHandler.cpp).
class GADActiveViewGMSGHandler : public GADGMSGHandler {
 public:
  GADActiveViewGMSGHandler();
};

class GADAppEventGMSGHandler : public GADGMSGHandler {
 public:
  explicit GADAppEventGMSGHandler(std::weak_ptr<GADSlot> slot)
      : GADGMSGHandler({}), slot_(std::move(slot)) {}

 private:
  std::weak_ptr<GADSlot> slot_;
};

class GADSwipeToViewControllerGMSGHandler : public GADGMSGHandler {
 public:
  explicit GADSwipeToViewControllerGMSGHandler(std::weak_ptr<GADSlot> slot)
      : GADGMSGHandler({}), slot_(std::move(slot)) {}

 private:
  std::weak_ptr<GADSlot> slot_;
};
