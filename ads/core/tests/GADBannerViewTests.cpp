// The banner as the application places it: its size from the frame, its request, and the
// delegate callbacks of a request that fails or succeeds.
#include <atomic>

#include <gtest/gtest.h>

#include "ads/core/device/GADApplication.h"
#include "ads/core/public/GADBannerView.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/Spin.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIViewController.h"

namespace {

// Keeps every callback in arrival order as text in `events`, next to the banner each one was given
// in `banners`, so a test compares the whole sequence at once. `lastError` holds only the latest
// failure, and `onMainThread` reflects only the latest receive.
class RecordingDelegate : public GADBannerViewDelegate {
 public:
  void adViewDidReceiveAd(const std::shared_ptr<GADBannerView>& banner) override {
    // Written on every receive, so the cross-thread test reads the thread that delivered the most
    // recent one.
    onMainThread = kw::RunLoop::isMainThread();
    events.push_back("received");
    banners.push_back(banner);
  }
  void adViewDidFailToReceiveAdWithError(const std::shared_ptr<GADBannerView>& banner,
                                         const GADRequestError& error) override {
    // The code becomes part of the text, so a failure with code 2 is recorded as "failed 2".
    events.push_back("failed " + std::to_string(error.code));
    banners.push_back(banner);
    lastError = error;
  }
  std::vector<std::string> events;
  std::vector<std::shared_ptr<GADBannerView>> banners;
  GADRequestError lastError;
  bool onMainThread = false;
};

// GADAdSizeFromCGSize turns only an exact standard width and height into its constant. Any other
// size becomes that same size marked kGADAdSizeFlagCustom. That covers one point off (320x51) and
// a swapped leaderboard (90x728). GADAdSizeIsCustom must agree with a nonzero flag.
TEST(GADAdSizeTest, StandardSizesAreRecognisedFromTheirWidthAndHeight) {
  struct Case {
    kw::CGSize size;
    GADAdSize expected;
  };
  const Case cases[] = {
      {{320, 50}, kGADAdSizeBanner},
      {{728, 90}, kGADAdSizeLeaderboard},
      {{320, 51}, {{320, 51}, kGADAdSizeFlagCustom}},
      {{90, 728}, {{90, 728}, kGADAdSizeFlagCustom}},
  };
  for (const Case& c : cases) {
    // Labels each failure with the case's width and height.
    SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height));
    GADAdSize size = GADAdSizeFromCGSize(c.size);
    EXPECT_EQ(size, c.expected);
    EXPECT_EQ(GADAdSizeIsCustom(size), c.expected.flags != 0);
  }
  // Only the frame's size chooses the ad size; the origin (0, 64) plays no part.
  EXPECT_EQ(GADBannerView::initWithFrame(kw::CGRectMake(0, 64, 728, 90))->adSize(),
            kGADAdSizeLeaderboard);
}

// With no root view controller, loadRequest fails with code 0 and logs why. The slot is never
// asked to load.
TEST(GADBannerViewTest, ARequestWithoutRootViewControllerFailsAtOnce) {
  kw::testing::LogCapture log;
  auto banner = GADBannerView::initWithFrame(kw::CGRectMake(0, 64, 320, 50));
  auto delegate = std::make_shared<RecordingDelegate>();
  banner->setDelegate(delegate);
  // No run-loop spin follows, so the failure must already have reached the delegate when
  // loadRequest returns.
  banner->loadRequest(GADRequest::request());
  EXPECT_EQ(delegate->events, std::vector<std::string>{"failed 0"});
  EXPECT_EQ(delegate->banners.at(0), banner);
  EXPECT_EQ(delegate->lastError.domain, "com.dadoza.ads");
  EXPECT_EQ(delegate->lastError.localizedDescription(),
            "Request Error: Invalid ad request parameter(s). Check the Xcode console for details.");
  EXPECT_TRUE(log.contains(
      "Must set the rootViewController property of GADBannerView before calling loadRequest:"));
  EXPECT_EQ(banner->slot()->state(), GADSlotState::Idle);
}

// With a root view controller, the request passes to the slot, which waits for an ad URL. The
// delegate hears nothing yet.
TEST(GADBannerViewTest, ARequestWithRootViewControllerGoesToTheSlot) {
  auto banner = GADBannerView::initWithFrame(kw::CGRectMake(0, 64, 320, 50));
  auto delegate = std::make_shared<RecordingDelegate>();
  auto root = std::make_shared<kw::UIViewController>();
  banner->setDelegate(delegate);
  banner->setRootViewController(root);
  auto request = GADRequest::request();
  // A test device is set so that the slot's copy can be compared field by field.
  request->setTestDevices({kGADSimulatorID});
  banner->loadRequest(request);
  EXPECT_TRUE(delegate->events.empty());
  EXPECT_EQ(banner->slot()->state(), GADSlotState::WaitingForAdURL);
  // The slot keeps its own copy of the publisher's request.
  ASSERT_NE(banner->slot()->request(), nullptr);
  EXPECT_EQ(banner->slot()->request()->testDevices(), request->testDevices());

  // Slot callbacks are called directly here. The banner forwards each one to the delegate in call
  // order, first the failure with code 2, then the receive.
  banner->slotDidFailToLoadAdContentWithError(*banner->slot(), GADRequestError::errorWithCode(2));
  banner->slotFinishedLoadingAdContent(*banner->slot());
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"failed 2", "received"}));

  // Neither the delegate nor the root view controller is owned by the banner.
  root.reset();
  EXPECT_EQ(banner->rootViewController(), nullptr);
  delegate.reset();
  // With the delegate gone, this callback reaches no one; the test only requires that it returns.
  banner->slotFinishedLoadingAdContent(*banner->slot());
  EXPECT_EQ(banner->delegate(), nullptr);
}

// The worker thread checks the event count right after the callback call. That passes only if the
// banner hands the event to the main thread and blocks the caller until delivery. The main thread
// therefore has to run its loop, or the worker would wait forever.
TEST(GADBannerViewTest, SlotEventsFromAnotherThreadReachTheDelegateOnTheMainThread) {
  auto banner = GADBannerView::initWithFrame(kw::CGRectMake(0, 64, 320, 50));
  auto delegate = std::make_shared<RecordingDelegate>();
  banner->setDelegate(delegate);
  // Set by the worker only after its own check, so the main loop keeps serving until the worker is
  // done.
  std::atomic<bool> returned{false};
  auto slot = kw::Thread::start("slot", [&] {
    banner->slotFinishedLoadingAdContent(*banner->slot());
    // The slot's thread waits until the callback has run.
    EXPECT_EQ(delegate->events.size(), 1u);
    returned = true;
  });
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return returned.load(); }));
  // The join comes after the spin. Joining first would block the main thread that must deliver the
  // callback.
  slot->join();
  EXPECT_TRUE(delegate->onMainThread);
}

// A banner whose requests carry an ad in their test keys, so that each accepted request
// shows as one fetch without the SDK core.
class GADBannerViewRoadTest : public kw::testing::DeviceRootTest {
 protected:
  // Replaces the slot's fetch starter with one that only records the ad URL, so each accepted
  // request adds one entry to fetches_ and touches no network. The lambda holds its own copy of
  // the shared pointer, so the vector stays alive as long as the starter is installed.
  void SetUp() override {
    DeviceRootTest::SetUp();
    auto fetches = fetches_;
    GADSlot::setAdFetchStarter([fetches](const std::shared_ptr<GADSlot>&,
                                         const std::shared_ptr<GADAd>& ad, const kw::Value&,
                                         const std::shared_ptr<GADRequest>&) {
      // An ad without a URL is recorded as an empty string.
      fetches->push_back(ad->adURL().value_or(""));
    });
    banner_ = GADBannerView::initWithFrame(kw::CGRectMake(0, 64, 320, 50));
    banner_->setDelegate(delegate_);
    banner_->setRootViewController(root_);
  }
  void TearDown() override {
    // Removed before the banner and the device root go, so no later test records into this
    // fixture's vector.
    GADSlot::setAdFetchStarter(nullptr);
    banner_.reset();
    DeviceRootTest::TearDown();
  }
  static std::shared_ptr<GADRequest> requestWithAd() {
    auto request = GADRequest::request();
    request->setAdditionalParameters(
        {{"_ad", kw::Value(kw::Dictionary{{"ad_url", "https://ads.localhost/ad"}})}});
    return request;
  }
  // The web view as it is once an ad has rendered in it.
  void showAd() {
    // Failing the running fetch with code 1 ends the load. Showing the web view then stands for a
    // rendered ad. Clearing the events drops the resulting "failed 1", so a test sees only what
    // follows.
    banner_->slot()->adFetcherDidFailToFetchAdWithError(GADRequestError::errorWithCode(1));
    banner_->webView()->setHidden(false);
    delegate_->events.clear();
  }

  // The fixture keeps the delegate and root view controller alive, because the banner only refers
  // to them weakly.
  std::shared_ptr<GADBannerView> banner_;
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  std::shared_ptr<kw::UIViewController> root_ = std::make_shared<kw::UIViewController>();
  std::shared_ptr<std::vector<std::string>> fetches_ = std::make_shared<std::vector<std::string>>();
};

// Each case builds a banner, and a nullopt size expects no banner at all. A 5000-wide frame is
// wider than the screen and is refused. Every banner that is made reports its ad size, has a frame
// of the same width, and uses its web view as the ad view, hidden until an ad renders.
TEST_F(GADBannerViewRoadTest, InitialisersTakeStandardCustomAndInvalidSizes) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<GADBannerView>()> make;
    std::optional<GADAdSize> size;  // nullopt: no banner
  };
  const Case cases[] = {
      {"standard frame", [] { return GADBannerView::initWithFrame(kw::CGRectMake(0, 0, 320, 50)); },
       kGADAdSizeBanner},
      {"custom frame", [] { return GADBannerView::initWithFrame(kw::CGRectMake(0, 0, 300, 60)); },
       GADAdSize{{300, 60}, kGADAdSizeFlagCustom}},
      {"custom beyond the screen",
       [] { return GADBannerView::initWithFrame(kw::CGRectMake(0, 0, 5000, 50)); }, std::nullopt},
      {"ad size", [] { return GADBannerView::initWithAdSize(kGADAdSizeLeaderboard); },
       kGADAdSizeLeaderboard},
      {"invalid ad size",
       [] {
         // A 10x10 size with no flags is neither a standard constant nor marked custom.
         return GADBannerView::initWithAdSize(GADAdSize{{10, 10}, 0});
       },
       std::nullopt},
      {"search banner", [] { return GADSearchBannerView::initWithAdSize(kGADAdSizeBanner); },
       kGADAdSizeBanner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto banner = c.make();
    ASSERT_EQ(banner != nullptr, c.size.has_value());
    if (!banner) continue;
    EXPECT_EQ(banner->adSize(), *c.size);
    EXPECT_EQ(banner->frame().size.width, c.size->size.width);
    EXPECT_EQ(banner->adView(), banner->webView());
    EXPECT_TRUE(banner->webView()->isHidden());
  }
  // Capture starts only after the loop, so the logged message comes from this single call.
  kw::testing::LogCapture log;
  EXPECT_EQ(GADBannerView::initWithAdSize(GADAdSize{{10, 10}, 0}), nullptr);
  EXPECT_TRUE(log.contains("Unable to set adSize property with"));
}

// Any alpha above zero reads back as 1 and only 0 stays 0, so 0.01 shows as fully visible.
TEST_F(GADBannerViewRoadTest, ABannerIsFullyVisibleOrInvisible) {
  for (auto [alpha, shown] : {std::pair{0.5, 1.0}, {0.0, 0.0}, {1.0, 1.0}, {0.01, 1.0}}) {
    banner_->setAlpha(alpha);
    EXPECT_EQ(banner_->alpha(), shown) << alpha;
  }
}

// Changing the frame to 300x250 switches to the medium rectangle and starts exactly one new fetch.
// The same frame again, or a new origin alone, keeps the size and starts none. None of this
// reaches the delegate.
TEST_F(GADBannerViewRoadTest, ResizingReloadsOnceAndMovingReloadsNothing) {
  banner_->loadRequest(requestWithAd());
  ASSERT_EQ(fetches_->size(), 1u);
  banner_->setFrame(kw::CGRectMake(0, 64, 300, 250));
  EXPECT_EQ(fetches_->size(), 2u);
  EXPECT_EQ(banner_->adSize(), kGADAdSizeMediumRectangle);
  banner_->setFrame(kw::CGRectMake(0, 64, 300, 250));
  EXPECT_EQ(fetches_->size(), 2u);
  banner_->setFrame(kw::CGRectMake(10, 80, 300, 250));
  EXPECT_EQ(fetches_->size(), 2u);
  EXPECT_TRUE(delegate_->events.empty());
}

TEST_F(GADBannerViewRoadTest, TimedReloadsNeedAnAdViewInTheHierarchyThatThePublisherDidNotHide) {
  auto& banner = *banner_;
  GADSlot& slot = *banner.slot();
  // The library keeps its web view hidden until an ad renders: an ad that never renders must
  // not end the banner's ads.
  EXPECT_TRUE(banner.webView()->isHidden());
  // Hidden but never shown is the library's own state, so timed reloads are still allowed.
  EXPECT_EQ(banner.slotShouldReloadCurrentRequest(slot), true);
  banner.webView()->setHidden(false);
  EXPECT_EQ(banner.slotShouldReloadCurrentRequest(slot), true);
  banner.webView()->setHidden(true);  // the publisher's hand
  // Hiding after the view was shown counts as the publisher's choice, so reloads stop.
  EXPECT_EQ(banner.slotShouldReloadCurrentRequest(slot), false);
  banner.webView()->setHidden(false);
  banner.webView()->removeFromSuperview();
  // A shown view that is no longer in the hierarchy also stops reloads, and so does having no ad
  // view at all.
  EXPECT_EQ(banner.slotShouldReloadCurrentRequest(slot), false);
  banner.setAdView(nullptr);
  EXPECT_EQ(banner.slotShouldReloadCurrentRequest(slot), false);
  // A banner made for a mediation request gets no reload timer, even when 30 seconds is asked for.
  banner.setCreatedOnMediationRequest(true);
  slot.scheduleReloadTimer(30);
  EXPECT_FALSE(slot.hasReloadTimer());
}

// Resizing a shown ad hides the web view and starts a second fetch. When that fetch fails with
// code 2, the view shows again. Because the hiding was the library's own, timed reloads stay
// allowed.
TEST_F(GADBannerViewRoadTest, AResizeWhoseReloadFailsShowsTheAdAgain) {
  banner_->loadRequest(requestWithAd());
  showAd();
  banner_->setAdSize(kGADAdSizeMediumRectangle);
  EXPECT_TRUE(banner_->webView()->isHidden());
  ASSERT_EQ(fetches_->size(), 2u);
  banner_->slot()->adFetcherDidFailToFetchAdWithError(GADRequestError::errorWithCode(2));
  EXPECT_EQ(delegate_->events, std::vector<std::string>{"failed 2"});
  EXPECT_FALSE(banner_->webView()->isHidden());
  EXPECT_EQ(banner_->slotShouldReloadCurrentRequest(*banner_->slot()), true);
}

TEST_F(GADBannerViewRoadTest, AResizeWhoseReloadIsRefusedShowsTheAdAgain) {
  banner_->loadRequest(requestWithAd());
  showAd();
  // In the background a finished application refuses every request.
  auto application = kw::UIApplication::sharedApplication();
  // A finished launch plus the background makes the resize's request be refused: no fetch starts,
  // and the view is not left hidden.
  GADApplication::sharedApplication().setAppFinishedLaunching(true);
  application->enterBackground();
  banner_->setAdSize(kGADAdSizeMediumRectangle);
  EXPECT_EQ(fetches_->size(), 1u);
  EXPECT_FALSE(banner_->webView()->isHidden());
  EXPECT_EQ(banner_->slotShouldReloadCurrentRequest(*banner_->slot()), true);
  // The application objects are shared by all tests, so their state is put back here.
  application->becomeActive();
  GADApplication::sharedApplication().setAppFinishedLaunching(false);
}

TEST_F(GADBannerViewRoadTest, ARootViewControllerReachesTheWebViewAndTheRequestRuns) {
  // The root view controller set in SetUp has already reached the web view before any request.
  EXPECT_EQ(banner_->webView()->viewController(), root_);
  banner_->loadRequest(requestWithAd());
  EXPECT_EQ(banner_->slot()->state(), GADSlotState::FetchingAd);
  EXPECT_EQ(*fetches_, std::vector<std::string>{"https://ads.localhost/ad"});
  // The recording starter never completes a fetch, so the slot keeps fetching and nothing has
  // rendered.
  EXPECT_EQ(banner_->textDescription(), "no ad");
}

}  // namespace
