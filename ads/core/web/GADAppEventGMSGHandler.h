// GADAppEventGMSGHandler: carries a creative's app events ("appEvent" with "name" and an
// optional "info") to the owner of its slot, the banner view or interstitial that decides what
// the application hears. A message without a name is dropped.
//
// Main thread only; the slot is not owned.
#pragma once

#include <memory>

#include "ads/core/web/GADGMSGHandler.h"

class GADSlot;

class GADAppEventGMSGHandler : public GADGMSGHandler {
 public:
  explicit GADAppEventGMSGHandler(std::weak_ptr<GADSlot> slot);

  std::shared_ptr<GADSlot> slot() const { return slot_.lock(); }
  void setSlot(std::weak_ptr<GADSlot> slot) { slot_ = std::move(slot); }

  void didReceiveAppEventNotification(const GADGMSGArguments& arguments);

 private:
  std::weak_ptr<GADSlot> slot_;
};
