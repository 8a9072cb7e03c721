// The interstitial end to end: the whole road through the SDK core page and the ad server
// fixture, the creative rendered in the slot's web view, presented full screen from the
// application's root, and closed by the close button or by the creative. And the failures:
// a root that cannot present, a second relinquish, reuse after presentation.
#include "AdRoadTestSupport.h"

#include "ads/core/public/GADInterstitial.h"
#include "ads/creative/GADWebAppViewController.h"
#include "platform/testing/Spin.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIWindow.h"

namespace ad_road {
namespace {

// Every name passed to DEZE_ReceiveMessage is appended to `received`, in order, so tests read the
// creative's history as one comma-joined string.
constexpr const char* kCreative =
    "<html><head><title>Interstitial</title><script>"
    "var received = [];"
    "function DEZE_ReceiveMessage(name, info) { received.push(name); }"
    "</script></head><body style='margin:0'>interstitial</body></html>";

class InterstitialTest : public AdRoadTest {
 protected:
  // The ad server answers every ad request with kCreative, and stage_ is built over root_ at
  // 320x480; each test reads the full-screen notifications it recorded.
  void SetUp() override {
    AdRoadTest::SetUp();
    kw::UIApplication::resetForTesting();
    GADSlot::setAdFetchStarter(nullptr);
    server_->setAdReply(kw::testing::Reply{200, kCreative, "text/html", {}});
    stage_.emplace(root_, kw::CGRectMake(0, 0, 320, 480));
  }
  // The interstitial is released before the stage and before the application reset, so its screen
  // and web view are gone before what they were shown on.
  void TearDown() override {
    interstitial_.reset();
    stage_.reset();
    kw::UIApplication::resetForTesting();
    AdRoadTest::TearDown();
  }

  // Loads the fixture creative; true when the interstitial is ready.
  bool loadInterstitial() {
    // The wait ends on any delegate event, success or failure. If none comes, the message prints
    // the slot state and the number of ad requests. The helper returns true only when an event
    // came and the interstitial reports ready.
    interstitial_ = GADInterstitial::make();
    interstitial_->setAdUnitID("unit/interstitial");
    interstitial_->setDelegate(delegate_);
    interstitial_->loadRequest(GADRequest::request());
    const bool done = waitFor([&] { return !delegate_->events.empty(); });
    EXPECT_TRUE(done) << "state " << interstitial_->slot()->state() << " ad requests "
                      << server_->requestsFor("/ad").size();
    return done && interstitial_->isReady();
  }

  // This returns null when root_ presents nothing or presents a controller of another type.
  std::shared_ptr<GADWebAppViewController> shownController() const {
    return std::dynamic_pointer_cast<GADWebAppViewController>(root_->presentedViewController());
  }

  // The SDK events the creative received so far.
  std::string receivedByCreative() {
    // One pump first delivers any SDK messages still queued for the creative.
    kw::RunLoop::main().pump();
    return interstitial_->slot()->webView()->stringByEvaluatingJavaScriptFromString(
        "received.join(',')");
  }

  // If nothing was presented this returns false at once, without waiting for an appearance.
  bool presentAndAppear() {
    interstitial_->presentFromRootViewController(root_);
    auto controller = shownController();
    return controller && waitFor([&] { return controller->hasViewAppeared(); });
  }

  // The stage is optional so it can be built in SetUp, once root_ exists, and destroyed in
  // TearDown before the base fixture.
  std::optional<FullScreenStage> stage_;
  std::shared_ptr<GADInterstitial> interstitial_;
  std::shared_ptr<RecordingInterstitialDelegate> delegate_ =
      std::make_shared<RecordingInterstitialDelegate>();
};

// The close button must end the presentation with one will-present/did-dismiss pair of
// notifications, with the delegate callbacks in order, and with the status bar and idle timer put
// back.
TEST_F(InterstitialTest, TheCloseButtonEndsAPresentationWithOnePairAndCallbacksInOrder) {
  ASSERT_TRUE(loadInterstitial());
  EXPECT_EQ(delegate_->events, std::vector<std::string>{"received"});
  auto application = kw::UIApplication::sharedApplication();
  // The baseline is asserted so that the hidden status bar seen after presenting is known to be
  // the interstitial's doing.
  ASSERT_FALSE(application->isStatusBarHidden());

  ASSERT_TRUE(presentAndAppear());
  auto controller = shownController();
  EXPECT_TRUE(interstitial_->hasBeenUsed());
  EXPECT_TRUE(application->isStatusBarHidden());
  EXPECT_TRUE(application->isIdleTimerDisabled());
  EXPECT_EQ(controller->webView(), interstitial_->slot()->webView());
  // The slot's web view is handed in, so the creative hears it expand first.
  ASSERT_TRUE(waitFor([&] { return receivedByCreative() == "expanding,onshow"; }))
      << receivedByCreative();

  // The 0.6 s fallback after the system's own appearance call sends nothing more.
  ASSERT_TRUE(waitFor([&] { return controller->view()->isUserInteractionEnabled(); }));
  // The one pump after interaction is enabled gives any late appearance handling a chance to run.
  // The unchanged list shows that it sent no second "onshow".
  kw::RunLoop::main().pump();
  EXPECT_EQ(receivedByCreative(), "expanding,onshow");

  std::weak_ptr<GADWebAppViewController> weak = controller;
  // The tap is simulated directly. "onhide" reaches the creative by the next pump, but "collapsed"
  // only arrives once the screen has been released.
  controller->closeButton()->sendActionsForControlEvents(kw::UIControlEventTouchUpInside);
  EXPECT_EQ(receivedByCreative(), "expanding,onshow,onhide");
  controller.reset();
  ASSERT_TRUE(waitFor([&] { return weak.expired(); }));
  EXPECT_EQ(receivedByCreative(), "expanding,onshow,onhide,collapsed");
  EXPECT_EQ(stage_->notifications,
            (std::vector<std::string>{kAdModalViewControllerWillPresentFullScreen,
                                      kAdModalViewControllerDidDismissFullScreen}));
  EXPECT_EQ(delegate_->events,
            (std::vector<std::string>{"received", "will present", "will dismiss", "did dismiss"}));
  EXPECT_FALSE(application->isStatusBarHidden());
  EXPECT_FALSE(application->isIdleTimerDisabled());
  EXPECT_EQ(root_->presentedViewController(), nullptr);
}

// The creative closes itself by navigating to the close message. The wait ends when the controller
// no longer reports being presented.
TEST_F(InterstitialTest, TheCreativesCloseEndsItOnceEvenAfterTheCloseButton) {
  ASSERT_TRUE(loadInterstitial());
  ASSERT_TRUE(presentAndAppear());
  auto controller = shownController();
  auto application = kw::UIApplication::sharedApplication();

  controller->webView()->stringByEvaluatingJavaScriptFromString(
      "location.href = 'gmsg://ad/close';");
  ASSERT_TRUE(waitFor([&] { return !controller->wasPresentedFromViewController(); }));
  // The publisher changes the idle timer after the ad closed; a late second relinquish (the
  // close button after the creative's "close") must neither undo that nor post again.
  application->setIdleTimerDisabled(true);
  // The direct relinquish and then the button tap both come after the close. The checks below show
  // that neither dismissed again, posted a second notification pair, or reset the idle timer the
  // publisher set.
  controller->relinquishScreen();
  controller->closeButton()->sendActionsForControlEvents(kw::UIControlEventTouchUpInside);
  std::weak_ptr<GADWebAppViewController> weak = controller;
  controller.reset();
  ASSERT_TRUE(waitFor([&] { return weak.expired(); }));
  EXPECT_TRUE(application->isIdleTimerDisabled());
  EXPECT_EQ(stage_->notifications,
            (std::vector<std::string>{kAdModalViewControllerWillPresentFullScreen,
                                      kAdModalViewControllerDidDismissFullScreen}));
  EXPECT_EQ(delegate_->events,
            (std::vector<std::string>{"received", "will present", "will dismiss", "did dismiss"}));
}

// Three kinds of root that cannot present are tried on one loaded interstitial. Each attempt must
// leave it unused and still ready, and must fire no notification, callback or impression ping.
TEST_F(InterstitialTest, ARootThatCannotPresentChangesNothing) {
  ASSERT_TRUE(loadInterstitial());
  auto application = kw::UIApplication::sharedApplication();
  // The count is taken after loading, so only pings caused by the failed presents would change it.
  const auto pingsBefore = server_->requestsFor("/ping/impression").size();

  struct Case {
    const char* name;
    std::function<std::shared_ptr<kw::UIViewController>()> root;
  };
  // The second case presents `busy`, and `busy` stays presented through the third case. The check
  // after the loop confirms this.
  auto busy = std::make_shared<kw::UIViewController>();
  const Case cases[] = {
      {"no root", [] { return nullptr; }},
      {"root already presenting",
       [&] {
         // The present runs when the case's lambda is called inside the loop, not when the table
         // is built.
         root_->presentViewController(busy, false);
         return root_;
       }},
      {"root off screen", [] { return std::make_shared<kw::UIViewController>(); }},
  };
  // The same interstitial is reused across the cases, so each failed attempt must leave it fit for
  // the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    interstitial_->presentFromRootViewController(c.root());
    EXPECT_FALSE(interstitial_->hasBeenUsed());
    EXPECT_TRUE(interstitial_->isReady());
    EXPECT_TRUE(stage_->notifications.empty());
    EXPECT_FALSE(application->isStatusBarHidden());
    EXPECT_FALSE(application->isIdleTimerDisabled());
    EXPECT_EQ(delegate_->events, std::vector<std::string>{"received"});
  }
  EXPECT_EQ(root_->presentedViewController(), busy);
  EXPECT_EQ(server_->requestsFor("/ping/impression").size(), pingsBefore);

  // Once the root is free the same interstitial still shows.
  root_->dismissViewControllerAnimated(false);
  ASSERT_TRUE(presentAndAppear());
  EXPECT_TRUE(interstitial_->hasBeenUsed());
}

// After one presentation, both a new load and a new present fail with the same "failed 6" event,
// and no second ad request is sent.
TEST_F(InterstitialTest, APresentedInterstitialRefusesToLoadOrPresentAgain) {
  ASSERT_TRUE(loadInterstitial());
  ASSERT_TRUE(presentAndAppear());
  shownController()->relinquishScreen();
  ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() == nullptr; }));
  // Clearing the events means only the two failures from the calls below are compared.
  delegate_->events.clear();

  interstitial_->loadRequest(GADRequest::request());
  interstitial_->presentFromRootViewController(root_);
  // The pump lets both failure callbacks arrive before they are checked.
  kw::RunLoop::main().pump();
  EXPECT_EQ(delegate_->events, (std::vector<std::string>{"failed 6", "failed 6"}));
  EXPECT_EQ(server_->requestsFor("/ad").size(), 1u);
  EXPECT_EQ(root_->presentedViewController(), nullptr);
}

// Without a load, present must do nothing visible: no delegate event, no use recorded, no screen.
TEST_F(InterstitialTest, PresentingBeforeTheAdIsReadyOnlyLogs) {
  interstitial_ = GADInterstitial::make();
  interstitial_->setDelegate(delegate_);
  interstitial_->presentFromRootViewController(root_);
  EXPECT_FALSE(interstitial_->hasBeenUsed());
  EXPECT_TRUE(delegate_->events.empty());
  EXPECT_EQ(root_->presentedViewController(), nullptr);
}

}  // namespace
}  // namespace ad_road
