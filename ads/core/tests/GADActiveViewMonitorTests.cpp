// The Vodira Dira monitor over real view trees on a manual clock: what each tree reports as
// visible, the sampling schedule, and a monitor that ends when what it watches or tells is gone.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ads/core/slot/GADActiveViewMonitor.h"
#include "ads/core/slot/GADSlot.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIScrollView.h"
#include "platform/uikit/UIWindow.h"

namespace {

using kw::CGRect;
using kw::CGRectMake;

// Delegate that records, at each refresh, the visible bounds and the visibility flag in the same
// order, so both vectors always have one entry per refresh and index i of one matches index i of
// the other.
class Samples : public GADActiveViewMonitorDelegate {
 public:
  void didRefreshActiveViewMonitor(GADActiveViewMonitor& monitor) override {
    rects.push_back(monitor.monitoredViewVisibleBounds());
    visible.push_back(monitor.isMonitoredViewVisible());
  }
  std::vector<CGRect> rects;
  std::vector<bool> visible;
};

// Exact comparison of all four fields; the expected rectangles are whole numbers added to the
// frame's top, so no tolerance is needed.
bool sameRect(const CGRect& a, const CGRect& b) {
  return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
         a.size.height == b.size.height;
}

class ActiveViewMonitorTest : public kw::testing::DeviceRootTest {
 protected:
  // Each test starts with an active application and a key, visible window the size of the screen.
  // It also keeps the application frame, whose top edge is where the visible area begins.
  void SetUp() override {
    DeviceRootTest::SetUp();
    kw::UIApplication::sharedApplication()->becomeActive();
    window_ = std::make_shared<kw::UIWindow>(kw::UIScreen::mainScreen()->bounds());
    window_->makeKeyAndVisible();
    frame_ = kw::UIScreen::mainScreen()->applicationFrame();
  }
  void TearDown() override {
    // Puts the application back after cases that move it to the background and foreground.
    kw::UIApplication::resetForTesting();
    DeviceRootTest::TearDown();
  }

  // Moving the manual clock only makes timers due; pumping the main run loop is what fires them
  // and so produces the samples.
  void advance(double seconds) {
    clock_.advanceSeconds(seconds);
    kw::RunLoop::main().pump();
  }

  kw::ScopedManualClock clock_;
  std::shared_ptr<kw::UIWindow> window_;
  CGRect frame_;
  std::shared_ptr<Samples> samples_ = std::make_shared<Samples>();
};

TEST_F(ActiveViewMonitorTest, RealViewTreesReportTheirVisiblePart) {
  struct Case {
    const char* what;
    // Builds the tree and returns the measured view.
    std::function<std::shared_ptr<kw::UIView>(kw::UIWindow&)> build;
    CGRect rect;  // in window coordinates; the zero rectangle for none
    bool visible;
  };
  // Views are placed relative to the application frame's top, because any part above it counts as
  // off screen (see "half above the application frame").
  const double top = frame_.origin.y;
  const Case cases[] = {
      {"on screen",
       [&](kw::UIWindow& w) {
         auto v = std::make_shared<kw::UIView>(CGRectMake(0, top + 10, 320, 50));
         w.addSubview(v);
         return v;
       },
       CGRectMake(0, top + 10, 320, 50), true},
      {"no window",
       [](kw::UIWindow&) { return std::make_shared<kw::UIView>(CGRectMake(0, 100, 320, 50)); },
       kw::CGRectZero, false},
      {"half below a clipping container",
       [&](kw::UIWindow& w) {
         auto box = std::make_shared<kw::UIView>(CGRectMake(0, top, 320, 100));
         box->setClipsToBounds(true);
         w.addSubview(box);
         auto v = std::make_shared<kw::UIView>(CGRectMake(0, 75, 320, 50));
         box->addSubview(v);
         return v;
       },
       CGRectMake(0, top + 75, 320, 25), true},
      {"scrolled out of a scroll view",
       [&](kw::UIWindow& w) {
         auto scroll = std::make_shared<kw::UIScrollView>(CGRectMake(0, top, 320, 200));
         scroll->setClipsToBounds(true);
         w.addSubview(scroll);
         auto v = std::make_shared<kw::UIView>(CGRectMake(0, 0, 320, 50));
         scroll->addSubview(v);
         scroll->setContentOffset({0, 400});
         return v;
       },
       kw::CGRectZero, false},
      {"hidden ancestor",
       [&](kw::UIWindow& w) {
         auto box = std::make_shared<kw::UIView>(CGRectMake(0, top, 320, 100));
         box->setHidden(true);
         w.addSubview(box);
         auto v = std::make_shared<kw::UIView>(CGRectMake(0, 0, 320, 50));
         box->addSubview(v);
         return v;
       },
       CGRectMake(0, top, 320, 50), false},
      {"half above the application frame",
       [&](kw::UIWindow& w) {
         auto v = std::make_shared<kw::UIView>(CGRectMake(0, top - 25, 320, 50));
         w.addSubview(v);
         return v;
       },
       CGRectMake(0, top, 320, 25), true},
      {"hidden itself",
       [&](kw::UIWindow& w) {
         auto v = std::make_shared<kw::UIView>(CGRectMake(0, top, 320, 50));
         v->setHidden(true);
         w.addSubview(v);
         return v;
       },
       CGRectMake(0, top, 320, 50), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto samples = std::make_shared<Samples>();
    auto view = c.build(*window_);
    // The schedule's value does not matter here, because sample() reports once at once without a
    // timer.
    auto monitor = GADActiveViewMonitor::make(view, kw::Array{1.0});
    monitor->setDelegate(samples);
    monitor->sample();
    ASSERT_EQ(samples->rects.size(), 1u);
    EXPECT_TRUE(sameRect(samples->rects[0], c.rect))
        << samples->rects[0].origin.x << "," << samples->rects[0].origin.y << " "
        << samples->rects[0].size.width << "x" << samples->rects[0].size.height;
    EXPECT_EQ(samples->visible[0], c.visible);
    // In the background nothing is visible, wherever it stands.
    kw::UIApplication::sharedApplication()->enterBackground();
    monitor->sample();
    EXPECT_FALSE(samples->visible.back());
    kw::UIApplication::sharedApplication()->enterForeground();
    // Removing the view leaves the window empty for the next case, so earlier views cannot cover
    // or clip later ones.
    view->removeFromSuperview();
  }
}

// The first monitor only reads its schedule: 0.1, 0.5, 1 and then 1 again, so the last interval
// repeats for as long as the monitor runs.
TEST_F(ActiveViewMonitorTest, TheScheduleRepeatsItsLastIntervalAndAnEmptyOneSamplesOnce) {
  auto view = std::make_shared<kw::UIView>(CGRectMake(0, frame_.origin.y, 320, 50));
  window_->addSubview(view);

  auto monitor = GADActiveViewMonitor::make(view, kw::Array{0.1, 0.5, 1});
  EXPECT_EQ(monitor->nextRefreshInterval(), 0.1);
  EXPECT_EQ(monitor->nextRefreshInterval(), 0.5);
  EXPECT_EQ(monitor->nextRefreshInterval(), 1);
  EXPECT_EQ(monitor->nextRefreshInterval(), 1);

  auto every = GADActiveViewMonitor::make(view, kw::Array{1});
  every->setDelegate(samples_);
  every->startMonitoring();
  // With a schedule of {1}, each advance of one second gives exactly one more sample, so after
  // second n there are n samples.
  for (size_t second = 1; second <= 5; ++second) {
    advance(1);
    EXPECT_EQ(samples_->rects.size(), second);
  }
  // Stopped, it waits; started again, it goes on where it stood.
  every->stopMonitoring();
  advance(10);
  EXPECT_EQ(samples_->rects.size(), 5u);
  // After the restart, one second gives one sample, so the monitor resumes on its last interval
  // and does not go back to the start of the schedule.
  every->startMonitoring();
  advance(1);
  EXPECT_EQ(samples_->rects.size(), 6u);
  every->stopMonitoring();

  // An empty schedule gives a single sample on the shortest timer. After it, the monitor is
  // disabled and has no timer, so a minute later there is still only one sample.
  auto once = GADActiveViewMonitor::make(view, kw::Array{});
  auto onceSamples = std::make_shared<Samples>();
  once->setDelegate(onceSamples);
  once->startMonitoring();
  advance(0.001);  // the shortest timer the run loop makes
  EXPECT_EQ(onceSamples->rects.size(), 1u);
  EXPECT_FALSE(once->isEnabled());
  EXPECT_FALSE(once->hasPendingTimer());
  advance(60);
  EXPECT_EQ(onceSamples->rects.size(), 1u);

  // make refuses a null view and a missing schedule; an empty schedule is accepted, as shown
  // above.
  EXPECT_EQ(GADActiveViewMonitor::make(nullptr, kw::Array{1}), nullptr);
  EXPECT_EQ(GADActiveViewMonitor::make(view, std::nullopt), nullptr);
}

// The monitor does not keep its delegate or its view alive, and losing either one stops its timer.
TEST_F(ActiveViewMonitorTest, AMonitorEndsWhenItsViewOrDelegateIsGone) {
  auto view = std::make_shared<kw::UIView>(CGRectMake(0, frame_.origin.y, 320, 50));
  window_->addSubview(view);

  // The delegate is not kept alive by the monitor, and its going ends the schedule.
  auto monitor = GADActiveViewMonitor::make(view, kw::Array{1});
  {
    auto delegate = std::make_shared<Samples>();
    monitor->setDelegate(delegate);
    monitor->startMonitoring();
    advance(1);
    EXPECT_EQ(delegate->rects.size(), 1u);
  }
  // The monitor's weak reference to the delegate reads null once the block's last shared pointer
  // is gone; the next tick then finds nobody to tell and does not schedule another tick.
  EXPECT_EQ(monitor->delegate(), nullptr);
  advance(1);
  EXPECT_FALSE(monitor->hasPendingTimer());

  // A view that went away ends it too.
  auto other = std::make_shared<kw::UIView>(CGRectMake(0, 0, 10, 10));
  window_->addSubview(other);
  auto watching = GADActiveViewMonitor::make(other, kw::Array{1});
  watching->setDelegate(samples_);
  watching->startMonitoring();
  // The view is removed and released before the first tick, so the monitor never samples it.
  other->removeFromSuperview();
  other.reset();
  advance(1);
  EXPECT_TRUE(samples_->rects.empty());
  EXPECT_FALSE(watching->hasPendingTimer());

  // A monitor released with its timer pending: the timer fires into nothing.
  auto released = GADActiveViewMonitor::make(view, kw::Array{1});
  released->setDelegate(samples_);
  released->startMonitoring();
  // The monitor is released while its one-second timer is still pending. Two seconds later the
  // timer has come due, yet samples_ stays empty, so nothing reports after the monitor is gone.
  released.reset();
  advance(2);
  EXPECT_TRUE(samples_->rects.empty());
}

}  // namespace
