// A recogniser disabled while it recognises is cancelled once the actions under way have
// run, and hears nothing more of that sequence; enabled again, it takes the next one.
#include <gtest/gtest.h>

#include "platform/runloop/Clock.h"
#include "platform/tests/uikit/GestureTestSupport.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIWindow.h"

namespace kw {
namespace {

using Strings = std::vector<std::string>;

TEST(GestureDisablingTest, DisablingARecogniserThatRecognisesCancelsIt) {
  ScopedManualClock clock;
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  window->makeKeyAndVisible();
  auto view = std::make_shared<UIView>(CGRectMake(0, 0, 320, 480));
  window->addSubview(view);
  auto pan = std::make_shared<UIPanGestureRecognizer>();
  view->addGestureRecognizer(pan);
  Strings heard;
  bool refuseNext = true;
  pan->addAction([&](UIGestureRecognizer& r) {
    heard.push_back(testing::gestureStateName(r.state()));
    if (r.state() == UIGestureRecognizerState::Began && refuseNext) {
      r.setEnabled(false);
      heard.push_back("still " + testing::gestureStateName(r.state()) + " after disabling");
    }
    if (r.state() == UIGestureRecognizerState::Cancelled) r.setEnabled(true);
  });

  window->pan({100, 100}, {100, 300}, 5, 0.5);
  EXPECT_EQ(heard, (Strings{"began", "still began after disabling", "cancelled"}));
  EXPECT_TRUE(pan->isEnabled()) << "re-armed by its action";

  heard.clear();
  refuseNext = false;
  window->pan({100, 100}, {100, 300}, 2, 0.5);
  EXPECT_EQ(heard, (Strings{"began", "changed", "ended"}));
}

}  // namespace
}  // namespace kw
