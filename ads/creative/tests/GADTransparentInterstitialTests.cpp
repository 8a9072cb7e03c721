// A transparent interstitial end to end: the creative asks for it, the ad goes straight into
// the key window over the application, laid out and turned for each interface orientation,
// slides in, fades out when closed or when the ad opens another screen, pairs its
// notifications, lets its controller go, and never touches the status bar.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "AdRoadTestSupport.h"

#include "ads/core/device/GADDevice.h"
#include "ads/core/public/GADInterstitial.h"
#include "ads/creative/GADIntrinsicImages.h"
#include "ads/creative/GADWebAppViewController.h"
#include "platform/runloop/Clock.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIWindow.h"

namespace ad_road {
namespace {

using Strings = std::vector<std::string>;

constexpr const char* kCreative =
    "<html><head><title>Transparent</title></head>"
    "<body style='margin:0;background:transparent'>see-through</body></html>";

class TransparentInterstitialTest : public AdRoadTest {
 protected:
  void SetUp() override {
    AdRoadTest::SetUp();
    kw::UIApplication::resetForTesting();
    GADSlot::setAdFetchStarter(nullptr);
    server_->setAdReply(kw::testing::Reply{200, kCreative, "text/html", {}});
    stage_.emplace(root_, kw::UIScreen::mainScreen()->bounds());
    stage_->observe(kw::UIApplicationDidChangeStatusBarFrameNotification, [this] {
      if (watchStatusBar_) ++statusBarChanges_;
    });
  }
  void TearDown() override {
    interstitial_.reset();
    stage_.reset();
    kw::UIApplication::resetForTesting();
    AdRoadTest::TearDown();
  }

  // Loads the creative, which asks for a transparent background; the screen it will show in.
  std::shared_ptr<GADWebAppViewController> loadTransparentInterstitial() {
    interstitial_ = GADInterstitial::make();
    interstitial_->setAdUnitID("unit/interstitial");
    interstitial_->setDelegate(delegate_);
    interstitial_->loadRequest(GADRequest::request());
    if (!waitFor([&] { return !delegate_->events.empty(); }) || !interstitial_->isReady())
      return nullptr;
    auto webView = interstitial_->slot()->webView();
    auto controller = std::dynamic_pointer_cast<GADWebAppViewController>(webView->viewController());
    if (!controller) return nullptr;
    webView->stringByEvaluatingJavaScriptFromString(
        "location.href = 'gmsg://ad/setInterstitialProperties?transparentBackground=1';");
    if (!waitFor([&] { return controller->transparentInterstitial(); })) return nullptr;
    return controller;
  }

  std::optional<FullScreenStage> stage_;
  std::shared_ptr<GADInterstitial> interstitial_;
  std::shared_ptr<RecordingInterstitialDelegate> delegate_ =
      std::make_shared<RecordingInterstitialDelegate>();
  bool watchStatusBar_ = false;
  int statusBarChanges_ = 0;
};

bool near(const kw::CGRect& a, const kw::CGRect& b) {
  return std::fabs(a.origin.x - b.origin.x) < 1e-6 && std::fabs(a.origin.y - b.origin.y) < 1e-6 &&
         std::fabs(a.size.width - b.size.width) < 1e-6 &&
         std::fabs(a.size.height - b.size.height) < 1e-6;
}

TEST_F(TransparentInterstitialTest, EachOrientationTurnsTheSquareAndSlidesInFromTheUsersBottom) {
  // A is the application frame as the device reports it in each orientation, the square as
  // large as the longer screen side. Each case says where the ad's top-left corner (and the
  // close button in it) is as the user holds the device.
  struct Case {
    int64_t orientation;
    double turn;  // radians
    bool landscape;
    kw::CGPoint slideFrom;   // in units of A's width and height
    kw::CGPoint userCorner;  // in units of A's width and height, from A's origin
  };
  const double pi = std::numbers::pi;
  const Case cases[] = {
      {1, 0, false, {0, 1}, {0, 0}},
      {2, pi, false, {0, -1}, {1, 1}},
      {3, pi / 2, true, {-1, 0}, {1, 0}},
      {4, -pi / 2, true, {1, 0}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    kw::UIApplication::sharedApplication()->setStatusBarOrientation(c.orientation);
    delegate_->events.clear();
    stage_->notifications.clear();
    const kw::CGRect A = GADDevice::currentDevice().standardizedApplicationFrame();
    const kw::CGRect screen = GADDevice::currentDevice().standardizedScreenBounds();
    const double side = std::max(screen.size.width, screen.size.height);
    const double w = A.size.width, h = A.size.height;
    const kw::CGSize webViewSize = c.landscape ? kw::CGSizeMake(h, w) : kw::CGSizeMake(w, h);
    auto controller = loadTransparentInterstitial();
    ASSERT_TRUE(controller);
    auto application = kw::UIApplication::sharedApplication();
    const bool barHidden = application->isStatusBarHidden();
    watchStatusBar_ = true;
    statusBarChanges_ = 0;

    const size_t animationsBefore = kw::UIView::animationsInFlight();
    interstitial_->presentFromRootViewController(root_);
    EXPECT_TRUE(interstitial_->hasBeenUsed());
    EXPECT_EQ(root_->presentedViewController(), nullptr) << "not presented modally";
    ASSERT_EQ(controller->view()->superview(), stage_->window) << "straight into the key window";
    EXPECT_TRUE(controller->displayingAsTransparentInterstitial());
    EXPECT_GT(kw::UIView::animationsInFlight(), animationsBefore) << "sliding in";

    const kw::CGRect frame = GADDevice::currentDevice().standardizedApplicationFrame();
    EXPECT_EQ(controller->view()->frame(), frame);
    EXPECT_EQ(controller->view()->backgroundColor(), kw::UIColor::clearColor());
    auto square = controller->contentView();
    ASSERT_TRUE(square);
    EXPECT_EQ(square->bounds().size, kw::CGSizeMake(side, side));
    EXPECT_EQ(square->center(), kw::CGPointMake(w / 2, h / 2)) << "centred after the slide";
    EXPECT_EQ(square->transform(), kw::CGAffineTransformMakeRotation(c.turn));
    const kw::CGRect webFrame = controller->webView()->frame();
    EXPECT_EQ(webFrame.size, webViewSize);
    EXPECT_EQ(webFrame,
              GADWebAppViewController::frameOfSizeCenteredInFrame(webViewSize, square->bounds()));
    EXPECT_FALSE(controller->webView()->isOpaque());
    EXPECT_EQ(GADWebAppViewController::slideInOffsetForOrientation(c.orientation, frame),
              kw::CGPointMake(c.slideFrom.x * w, c.slideFrom.y * h));
    // The web view fills the application frame as the user sees it.
    EXPECT_TRUE(near(
        controller->webView()->convertRectToView(controller->webView()->bounds(), nullptr), frame));

    // The close button has the built-in picture and sits in the ad's top-left corner as the
    // user holds the device; a tap there, through the turned square, closes the ad.
    auto close = controller->closeButton();
    EXPECT_EQ(close->imageForState(kw::UIControlStateNormal),
              GADIntrinsicImages::sharedInstance().closeButton());
    EXPECT_EQ(close->superview(), square);
    ASSERT_TRUE(waitFor([&] { return controller->view()->isUserInteractionEnabled(); }));
    const kw::CGPoint inward{A.origin.x + c.userCorner.x * w + (c.userCorner.x > 0 ? -16 : 16),
                             A.origin.y + c.userCorner.y * h + (c.userCorner.y > 0 ? -16 : 16)};
    const kw::CGPoint buttonCentre = close->convertPointToView({16, 16}, nullptr);
    EXPECT_NEAR(buttonCentre.x, inward.x, 1e-6);
    EXPECT_NEAR(buttonCentre.y, inward.y, 1e-6);
    if (kw::CGRectContainsPoint(stage_->window->bounds(), inward)) {
      EXPECT_EQ(stage_->window->hitTest(inward, nullptr), close);
      ASSERT_EQ(stage_->window->tap(inward), close);
    } else {
      // The window stays in portrait while the device reports a landscape frame.
      close->sendActionsForControlEvents(kw::UIControlEventTouchUpInside);
    }

    // The fade: the web view goes clear at once and the view leaves when the fade ends.
    EXPECT_EQ(controller->webView()->alpha(), 0) << "fading";
    EXPECT_FALSE(controller->displayingAsTransparentInterstitial());
    std::weak_ptr<GADWebAppViewController> weak = controller;
    controller.reset();
    ASSERT_TRUE(waitFor([&] { return weak.expired(); }));
    EXPECT_EQ(stage_->window->subviews().size(), 1u) << "only the root's view is left";
    EXPECT_EQ(stage_->notifications, (Strings{kAdModalViewControllerWillPresentFullScreen,
                                              kAdModalViewControllerDidDismissFullScreen}));
    EXPECT_EQ(delegate_->events,
              (Strings{"received", "will present", "will dismiss", "did dismiss"}));
    EXPECT_EQ(application->isStatusBarHidden(), barHidden);
    EXPECT_EQ(statusBarChanges_, 0) << "the status bar never changes";
    watchStatusBar_ = false;
    interstitial_.reset();
  }
}

TEST_F(TransparentInterstitialTest, TheFadeHoldsTheViewForAFifthOfASecond) {
  kw::ScopedManualClock clock;
  auto controller = loadTransparentInterstitial();
  ASSERT_TRUE(controller);
  interstitial_->presentFromRootViewController(root_);
  clock.advanceSeconds(1);
  kw::RunLoop::main().pump();
  controller->relinquishScreen();
  EXPECT_EQ(controller->webView()->alpha(), 0);
  clock.advanceSeconds(0.15);
  kw::RunLoop::main().pump();
  EXPECT_EQ(controller->view()->superview(), stage_->window) << "still fading";
  clock.advanceSeconds(0.1);
  kw::RunLoop::main().pump();
  EXPECT_EQ(controller->view()->superview(), nullptr);
  // The handed-in web view goes back to where it was (nowhere) whole.
  EXPECT_EQ(controller->webView()->superview(), nullptr);
  EXPECT_EQ(controller->webView()->alpha(), 1);
  // A second dismissal after the fade began finds nothing transparent and nothing modal.
  controller->relinquishScreen();
  EXPECT_EQ(stage_->notifications, (Strings{kAdModalViewControllerWillPresentFullScreen,
                                            kAdModalViewControllerDidDismissFullScreen}));
}

TEST_F(TransparentInterstitialTest, OpeningAnotherScreenFromTheAdEndsItLikeTheCloseButton) {
  auto controller = loadTransparentInterstitial();
  ASSERT_TRUE(controller);
  auto idleBefore = kw::UIApplication::sharedApplication()->isIdleTimerDisabled();
  interstitial_->presentFromRootViewController(root_);
  ASSERT_TRUE(waitFor([&] { return controller->hasViewAppeared(); }));
  EXPECT_TRUE(kw::UIApplication::sharedApplication()->isIdleTimerDisabled());
  auto opener = controller->webViewDelegate()->opener();
  ASSERT_EQ(opener->delegate(), controller) << "the ad's opener reports to its screen";
  EXPECT_EQ(
      controller->webViewDelegate()->viewControllerForPresentingFromWebView(*controller->webView()),
      root_)
      << "other screens open from the application's controller";

  opener->delegate()->didLeaveApplication();
  EXPECT_TRUE(controller->displayingAsTransparentInterstitial()) << "leaving changes nothing";
  opener->delegate()->didOpenInApplication();
  EXPECT_FALSE(controller->wasPresentedFromViewController());
  std::weak_ptr<GADWebAppViewController> weak = controller;
  opener.reset();
  controller.reset();
  ASSERT_TRUE(waitFor([&] { return weak.expired(); })) << "the controller lets itself go";
  EXPECT_EQ(stage_->notifications, (Strings{kAdModalViewControllerWillPresentFullScreen,
                                            kAdModalViewControllerDidDismissFullScreen}));
  EXPECT_EQ(delegate_->events,
            (Strings{"received", "will present", "will dismiss", "did dismiss"}));
  EXPECT_EQ(kw::UIApplication::sharedApplication()->isIdleTimerDisabled(), idleBefore);
}

TEST_F(TransparentInterstitialTest, WithoutAKeyWindowNothingIsShownOrCounted) {
  auto controller = loadTransparentInterstitial();
  ASSERT_TRUE(controller);
  const auto pingsBefore = server_->requestsFor("/ping/impression").size();
  stage_->window->setHidden(true);
  kw::UIApplication::resetForTesting();
  ASSERT_EQ(kw::UIApplication::sharedApplication()->keyWindow(), nullptr);
  interstitial_->presentFromRootViewController(root_);
  kw::RunLoop::main().pump();
  EXPECT_FALSE(interstitial_->hasBeenUsed());
  EXPECT_TRUE(interstitial_->isReady());
  EXPECT_TRUE(stage_->notifications.empty());
  EXPECT_EQ(controller->view()->superview(), nullptr);
  EXPECT_EQ(delegate_->events, Strings{"received"});
  EXPECT_EQ(server_->requestsFor("/ping/impression").size(), pingsBefore);
}

}  // namespace
}  // namespace ad_road
