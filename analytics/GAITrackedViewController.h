// GAITrackedViewController: a view-controller base that sends a screen view by itself each
// time it comes on screen, under its screen name, through its own tracker or the default one.
// Main thread only, like every view controller.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "analytics/GAITracker.h"
#include "platform/uikit/UIViewController.h"

class GAITrackedViewController : public kw::UIViewController {
 public:
  std::string className() const override { return "GAITrackedViewController"; }

  // Not owned: a tracker that goes away falls back to the default tracker.
  std::shared_ptr<GAITracker> tracker() const { return tracker_.lock(); }
  void setTracker(const std::shared_ptr<GAITracker>& tracker) { tracker_ = tracker; }
  const std::optional<std::string>& screenName() const { return screenName_; }
  void setScreenName(std::optional<std::string> name) { screenName_ = std::move(name); }

  void viewDidAppear(bool animated) override;

 private:
  std::weak_ptr<GAITracker> tracker_;
  std::optional<std::string> screenName_;
};
