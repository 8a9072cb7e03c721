// The full-screen protocol every ad screen shares: the status bar and idle timer around a
// presentation, a stacked screen that leaves both alone, the orientation codes, and what
// returning to the foreground does (closing, or keeping an ad whose click opened another
// application once).
#include "AdRoadTestSupport.h"

#include "ads/creative/GADOpener.h"
#include "ads/creative/GADViewController.h"
#include "ads/creative/GADWebAppViewController.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIWindow.h"

namespace ad_road {
namespace {

// It records, in order, only the present and dismiss events a slot reports. The load callbacks are
// no-ops.
class RecordingSlotEvents : public GADSlotAdEventDelegate {
 public:
  void slotFinishedLoadingAdContent(GADSlot&) override {}
  void slotDidFailToLoadAdContentWithError(GADSlot&, const GADRequestError&) override {}
  void slotWillPresentScreen(GADSlot&) override { events.push_back("will present"); }
  void slotWillDismissScreen(GADSlot&) override { events.push_back("will dismiss"); }
  void slotDidDismissScreen(GADSlot&) override { events.push_back("did dismiss"); }
  std::vector<std::string> events;
};

class FullScreenTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    registerAdCreativeClasses();
    kw::UIApplication::resetForTesting();
    window_ = std::make_shared<kw::UIWindow>(kw::CGRectMake(0, 0, 320, 480));
    window_->setRootViewController(root_);
    window_->makeKeyAndVisible();
    slot_ = GADSlot::make();
    // events_ is built by its member initializer before SetUp runs, so it is ready to become the
    // slot's delegate.
    slot_->setAdEventDelegate(events_);
  }
  void TearDown() override {
    window_->setHidden(true);
    window_.reset();
    slot_.reset();
    DeviceRootTest::TearDown();
  }

  // It presents a slot-bound GADViewController from `from` and blocks until it reports its view
  // appeared. EXPECT rather than ASSERT is used because the helper returns a value, so a failure
  // is recorded and the caller still gets the controller.
  std::shared_ptr<GADViewController> presented(const std::shared_ptr<kw::UIViewController>& from) {
    auto controller = std::make_shared<GADViewController>();
    controller->setSlot(slot_);
    EXPECT_TRUE(controller->presentFromViewController(from));
    EXPECT_TRUE(waitFor([&] { return controller->hasViewAppeared(); }));
    return controller;
  }

  std::shared_ptr<kw::UIViewController> root_ = std::make_shared<kw::UIViewController>();
  std::shared_ptr<kw::UIWindow> window_;
  std::shared_ptr<GADSlot> slot_;
  std::shared_ptr<RecordingSlotEvents> events_ = std::make_shared<RecordingSlotEvents>();
};

TEST_F(FullScreenTest, TheStatusBarAndIdleTimerComeBackAsThePublisherLeftThem) {
  struct Case {
    bool statusBarHidden;
    bool idleTimerDisabled;
  };
  // Each of the four combinations sets the publisher's status bar and idle timer state before
  // presenting.
  for (const Case c :
       {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message()
                 << "hidden " << c.statusBarHidden << " idle off " << c.idleTimerDisabled);
    auto application = kw::UIApplication::sharedApplication();
    application->setStatusBarHidden(c.statusBarHidden);
    application->setIdleTimerDisabled(c.idleTimerDisabled);
    events_->events.clear();
    {
      auto controller = presented(root_);
      // While the screen is up, both are forced on, whatever the publisher had.
      EXPECT_TRUE(application->isStatusBarHidden());
      EXPECT_TRUE(application->isIdleTimerDisabled());
      // The checks run right after relinquishScreen, without waiting, so the restore happens
      // synchronously when the screen is relinquished.
      controller->relinquishScreen();
      EXPECT_EQ(application->isStatusBarHidden(), c.statusBarHidden);
      EXPECT_EQ(application->isIdleTimerDisabled(), c.idleTimerDisabled);
      // The test waits for the dismissal to finish so that the next pass presents fresh from root_
      // instead of stacking on a leftover screen.
      ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() == nullptr; }));
    }
    EXPECT_EQ(events_->events,
              (std::vector<std::string>{"will present", "will dismiss", "did dismiss"}));
  }
}

TEST_F(FullScreenTest, AStackedScreenOnlyPresentsAndDismisses) {
  auto application = kw::UIApplication::sharedApplication();
  std::vector<std::string> notes;
  // It catches every notification whose name starts with "kAdModal". The lambda holds `notes` by
  // reference, so the observer is removed at the end.
  auto token = kw::NotificationCenter::defaultCenter().addObserver(
      std::nullopt, nullptr, [&](const kw::Notification& note) {
        if (note.name.starts_with("kAdModal")) notes.push_back(note.name);
      });
  auto first = presented(root_);
  events_->events.clear();
  {
    auto second = presented(first);
    EXPECT_FALSE(second->isFirstGADViewController());
    // First turned both on, then the publisher turns them off. A stacked screen must leave that
    // new state alone when it goes.
    application->setStatusBarHidden(false);  // the publisher shows it meanwhile
    application->setIdleTimerDisabled(false);
    second->relinquishScreen();
    EXPECT_FALSE(application->isStatusBarHidden());
    EXPECT_FALSE(application->isIdleTimerDisabled());
    ASSERT_TRUE(waitFor([&] { return first->presentedViewController() == nullptr; }));
  }
  // The pump lets any deferred slot event arrive. None does, because a stacked screen reports
  // nothing to the slot.
  kw::RunLoop::main().pump();
  EXPECT_TRUE(events_->events.empty());
  EXPECT_EQ(notes.size(), 3u);  // both presentations, the stacked dismissal
  first->relinquishScreen();
  // The count is checked right after relinquishScreen with no pump, so the first screen's
  // dismissal notification is posted synchronously.
  EXPECT_EQ(notes.size(), 4u);
  kw::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(FullScreenTest, OrientationCodesRestrictRotation) {
  struct Case {
    int64_t code;
    int64_t expectedCode;
    uint64_t mask;
  };
  const Case cases[] = {
      {2, 2, kw::UIInterfaceOrientationMaskPortrait},
      {0, 2, kw::UIInterfaceOrientationMaskPortrait},  // 0 keeps the previous code
      {3, 3, kw::UIInterfaceOrientationMaskLandscape},
      {1, 1, kw::UIInterfaceOrientationMaskAll},
      {7, 7, kw::UIInterfaceOrientationMaskAll},
  };
  // One controller serves every case, so case order matters. Code 0 is checked right after code 2
  // and must keep 2.
  GADViewController controller;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    controller.setSupportedOrientations(c.code);
    EXPECT_EQ(controller.supportedOrientations(), c.expectedCode);
    EXPECT_EQ(controller.supportedInterfaceOrientations(), c.mask);
    // Orientation n is checked against mask bit 1<<n; for example, orientation 3 is tested with
    // bit value 8.
    for (int64_t orientation = 1; orientation <= 4; ++orientation) {
      const uint64_t bit = uint64_t{1} << orientation;
      EXPECT_EQ(controller.shouldAutorotateToInterfaceOrientation(orientation), (c.mask & bit) != 0)
          << orientation;
    }
  }
}

TEST_F(FullScreenTest, ReturningToTheForegroundClosesTheScreen) {
  auto controller = presented(root_);
  auto application = kw::UIApplication::sharedApplication();
  application->enterBackground();
  application->enterForeground();
  // Closing is deferred to the main queue, so immediately after the foreground event the screen is
  // still presented.
  EXPECT_TRUE(controller->wasPresentedFromViewController());  // deferred to the main queue
  ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() == nullptr; }));
  EXPECT_FALSE(controller->wasPresentedFromViewController());
}

TEST_F(FullScreenTest, AnAdThatOpenedAnotherApplicationStaysOnceOnReturn) {
  auto controller = GADWebAppViewController::initWithWebView(nullptr);
  controller->loadHTML("<html><body>web app</body></html>", "");
  ASSERT_TRUE(controller->presentFromViewController(root_));
  // The test waits for a first completed load, so the opener belongs to a live web view delegate.
  ASSERT_TRUE(waitFor([&] {
    return controller->webViewDelegate() && controller->webViewDelegate()->hasLoadedAtLeastOnce();
  }));
  auto application = kw::UIApplication::sharedApplication();
  controller->webViewDelegate()->opener()->setDidOpenAnotherApplication(true);
  application->enterBackground();
  application->enterForeground();
  // Two pumps give any deferred close work time to run, which shows that the screen really stayed.
  kw::RunLoop::main().pump();
  kw::RunLoop::main().pump();
  EXPECT_EQ(root_->presentedViewController(), controller);
  EXPECT_TRUE(application->isStatusBarHidden());

  // The flag only spares the ad once, so a second return closes it.
  application->enterBackground();
  application->enterForeground();
  ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() == nullptr; }));

  // With the creative's own close control the ad always closes on return.
  auto custom = GADWebAppViewController::initWithWebView(nullptr);
  custom->setUseCustomClose(true);
  ASSERT_TRUE(custom->presentFromViewController(root_));
  // Only the delegate's existence is awaited here, because the opener is all this case needs.
  ASSERT_TRUE(waitFor([&] { return custom->webViewDelegate() != nullptr; }));
  custom->webViewDelegate()->opener()->setDidOpenAnotherApplication(true);
  application->enterBackground();
  application->enterForeground();
  ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() == nullptr; }));
}

}  // namespace
}  // namespace ad_road
