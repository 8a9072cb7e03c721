/*
 * On each appearance the controller sets its screen name as "&cd" on its tracker and sends an
 * "appview" hit.
 */
#include "analytics/GAITrackedViewController.h"

#include "analytics/GAI.h"
#include "analytics/GAILog.h"

void GAITrackedViewController::viewDidAppear(bool animated) {
  kw::UIViewController::viewDidAppear(animated);
  // Without a screen name it only logs; nothing is sent.
  if (!screenName_) {
    GAI_LOG(kGAILogLevelInfo, "-[GAITrackedViewController viewDidAppear:]",
            "Tracked view controller missing view name.");
    return;
  }
  std::shared_ptr<GAITracker> target = tracker();
  // A tracker that has gone away falls back to the default one, and with neither nothing is sent.
  if (!target) target = GAI::sharedInstance().defaultTracker();
  if (!target) return;
  target->gai_set(std::string("&cd"), *screenName_);
  target->gai_send(kw::dict({{"&t", "appview"}}));
}
