// The swipe-to page of a banner end to end: the creative switches it on, a drag begun inside
// a swipeable rectangle pulls the store page over the application and finishes or cancels by
// the release velocity, a drag outside does nothing, a page the root cannot present lets the
// slot go and leaves the swipe armed, the geometry event is sent only on change and never
// under the page, and the reload timer rests while the page is up. Then the frames of each
// kind of transition step, and the completed fraction held to 0..1.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "AdRoadTestSupport.h"

#include "ads/core/fetching/GADSwipeToViewControllerConfigurations.h"
#include "ads/creative/GADSlotSwipeToViewController.h"
#include "ads/creative/GADViewController.h"
#include "platform/foundation/Json.h"
#include "platform/storekitui/SKStoreProductViewController.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIWindow.h"

namespace ad_road {
namespace {

using Strings = std::vector<std::string>;

// The creative keeps each message the SDK sends it in `received`, as the bare name or as the name,
// one space and the JSON of its info; heard() reads that array back and heardNames() cuts each
// entry at the first space, so the info JSON must follow that single space.
constexpr const char* kCreative =
    "<html><head><title>Swipe</title><script>"
    "var received = [];"
    "function DEZE_ReceiveMessage(name, info) {"
    "  received.push(info === undefined ? name : name + ' ' + JSON.stringify(info)); }"
    "</script></head><body style='margin:0'>swipe me</body></html>";

// The banner sits at y 300 of the window; the left half of the ad takes the swipe.
constexpr double kBannerY = 300;

class SwipeTest : public AdRoadTest {
 protected:
  // The base SetUp runs first because server_ and root_ are used below; the application is reset
  // before becomeActive so nothing from an earlier test carries over, and the stage is built last
  // over the main screen's bounds.
  void SetUp() override {
    AdRoadTest::SetUp();
    kw::UIApplication::resetForTesting();
    kw::UIApplication::sharedApplication()->becomeActive();
    kw::SKStoreProductViewController::setStoreEndpoint(server_->server().url("/lookup"));
    server_->setConstants({{"active_view_sampling_intervals", "[60]"}});
    stage_.emplace(root_, kw::UIScreen::mainScreen()->bounds());
  }
  // Teardown runs in reverse of SetUp: the banner goes first, then the stage, then the application
  // reset, and the base fixture last.
  void TearDown() override {
    banner_ = {};
    stage_.reset();
    kw::UIApplication::resetForTesting();
    AdRoadTest::TearDown();
  }

  // A rendered banner whose ad carries a swipe configuration.
  void showBanner(double duration = 0.2) {
    banner_ = makeBanner();
    banner_.view->setFrame(kw::CGRectMake(0, kBannerY, 320, 50));
    root_->view()->addSubview(banner_.view);
    banner_.view->loadRequest(GADRequest::request());
    ASSERT_TRUE(waitFor([&] { return fetches_->size() == 1; }));
    auto ad = std::make_shared<GADAd>();
    ad->setAdHTML(kCreative);
    ad->setAdBaseURL(server_->server().url("/creative/"));
    ad->setResponseType(kGADAdResponseTypeHTML);
    // One swipeable rectangle covers the left half of the 320 x 50 ad (x 0 to 160), so drags must
    // start at x below 160 to count; the metadata comes back to the creative as {"campaign":"c1"}
    // with each swipe event.
    ad->setSwipeToViewControllerConfigurations(
        GADSwipeToViewControllerConfigurations::make(kw::Dictionary{
            {"app_store_product_id", int64_t{364709193}},
            {"swipeable_rectangles", kw::Array{kw::Value(kw::Dictionary{
                                         {"x", 0}, {"y", 0}, {"width", 160}, {"height", 50}})}},
            {"swipe_event_creative_metadata", kw::Dictionary{{"campaign", "c1"}}},
            {"swipe_animation_transition_duration", duration}}));
    // The ad is handed to the slot directly, in place of the fetch that loadRequest started; the
    // wait above makes sure that fetch has begun before the ad arrives.
    slot()->adFetcherDidFetchAd(ad);
    ASSERT_TRUE(waitFor([&] { return !banner_.delegate->events.empty(); }));
    ASSERT_EQ(banner_.delegate->events, Strings{"received"});
    // The delegate's "received" alone is not waited on as proof the page loaded; later helpers
    // evaluate script in it, so the load event is awaited as well.
    ASSERT_TRUE(waitFor([&] { return slot()->webView()->didReceiveLoadEvent(); }));
  }
  std::shared_ptr<GADSlot> slot() const { return banner_.view->slot(); }
  // Returns null if the slot's swipe controller is not this category type; every caller
  // dereferences it, so the tests rely on it being set.
  std::shared_ptr<GADSlotSwipeToViewControllerCategory> swipe() const {
    return std::dynamic_pointer_cast<GADSlotSwipeToViewControllerCategory>(
        slot()->swipeToViewController());
  }
  // Navigating the page to a gmsg URL is how the creative sends the slot a message; `url` is
  // pasted inside single quotes, so it must not contain one, and the pump lets the run loop
  // deliver the message before returning.
  void sendMessage(const std::string& url) {
    slot()->webView()->stringByEvaluatingJavaScriptFromString("location.href = '" + url + "';");
    kw::RunLoop::main().pump();
  }
  // True only if the slot reports the swipe switched on within the wait; `draggable` is sent as
  // ad_draggable 1 or 0.
  bool enable(const std::string& direction, bool draggable = false) {
    sendMessage("gmsg://ad/enableSwipeToViewController?swipe_direction=" + direction +
                "&ad_draggable=" + (draggable ? "1" : "0"));
    return waitFor([&] { return swipe()->swipeToViewControllerEnabled(); });
  }
  // What the creative heard, oldest first.
  Strings heard() {
    // The pump comes first so messages still queued reach the page before `received` is read;
    // anything that does not parse as a JSON array gives an empty list.
    kw::RunLoop::main().pump();
    Strings events;
    auto parsed = kw::parseJson(
        slot()->webView()->stringByEvaluatingJavaScriptFromString("JSON.stringify(received)"), {});
    if (!parsed.ok() || !parsed.value().isArray()) return events;
    for (const kw::Value& event : *parsed.value().asArray()) events.push_back(event.stringValue());
    return events;
  }
  Strings heardNames() {
    Strings names;
    // An entry with no space leaves find at npos, and substr then keeps the whole string.
    for (const std::string& event : heard()) names.push_back(event.substr(0, event.find(' ')));
    return names;
  }
  // A drag from `from` to `to` and, when `back` is not zero, that far back at the end, so the
  // finger leaves moving the other way.
  void drag(kw::CGPoint from, kw::CGPoint to, double back = 0) {
    std::vector<kw::CGPoint> points;
    std::vector<double> times;
    const double start = kw::Clock::toSeconds(kw::Clock::current().now().time_since_epoch());
    // Steps of about 5 points, so the pan begins close to where the finger went down.
    const int steps = std::max(2, static_cast<int>(std::fabs(to.y - from.y) / 5));
    for (int i = 0; i <= steps; ++i) {
      points.push_back(
          {from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
      times.push_back(start + 0.01 * i);
    }
    // The extra point lands `back` points past the end 10 ms later, so the release velocity takes
    // its sign: back -30 on a downward drag ends moving up.
    if (back != 0) {
      points.push_back({to.x, to.y + back});
      times.push_back(start + 0.01 * (steps + 1));
    }
    stage_->window->sendTouchSequence(points, times);
  }
  // Null when nothing is presented or when the presented controller is not a store page.
  std::shared_ptr<kw::SKStoreProductViewController> shownPage() const {
    return std::dynamic_pointer_cast<kw::SKStoreProductViewController>(
        root_->presentedViewController());
  }

  std::optional<FullScreenStage> stage_;
  Banner banner_;
};

// Will-present then did-dismiss, the pair a whole presentation, a cancelled one or a refused one
// all leave behind.
const Strings kFullScreenPair{kAdModalViewControllerWillPresentFullScreen,
                              kAdModalViewControllerDidDismissFullScreen};

TEST_F(SwipeTest, DragsInsideAndOutsideTheRectanglesFinishOrCancelByTheReleaseVelocity) {
  struct Case {
    const char* name;
    const char* direction;
    double startX;  // the left half of the ad takes the swipe
    double toY;
    double back;          // the last move, against the swipe when its sign differs
    const char* outcome;  // "none", "finished", "canceled"
  };
  // Every drag starts at y 325, the middle of the banner at 300; x 80 and 40 fall inside the
  // rectangle and 240 outside it, and the unknown direction is expected to behave as bottom_to_top
  // on an upward drag.
  const Case cases[] = {
      {"down inside, released moving down", "top_to_bottom", 80, 700, 0, "finished"},
      {"down inside, released moving up", "top_to_bottom", 80, 700, -30, "canceled"},
      {"up inside, released moving up", "bottom_to_top", 40, 60, 0, "finished"},
      {"up inside, released moving down", "bottom_to_top", 40, 60, 30, "canceled"},
      {"down outside the rectangles", "top_to_bottom", 240, 700, 0, "none"},
      {"unknown direction counts as up", "sideways", 80, 60, 0, "finished"},
  };
  // Each case builds its own banner and takes it down at the end, so no case inherits a slot, a
  // page or a running swipe.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    showBanner();
    ASSERT_TRUE(enable(c.direction));
    // Cleared after enabling so only the drag's notifications are compared.
    stage_->notifications.clear();
    std::weak_ptr<GADSlot> weakSlot = slot();
    drag({c.startX, kBannerY + 25}, {c.startX, c.toY}, c.back);
    auto recogniser = swipe()->swipeGestureRecognizer();
    // Whatever the outcome, the recogniser must stay enabled for the next swipe.
    EXPECT_TRUE(recogniser->isEnabled()) << "armed for the next swipe";
    const std::string outcome = c.outcome;
    if (outcome == "none") {
      EXPECT_FALSE(swipe()->isPresenting());
      EXPECT_EQ(root_->presentedViewController(), nullptr);
      EXPECT_TRUE(stage_->notifications.empty());
      for (const std::string& name : heardNames())
        EXPECT_EQ(name.find("onSwipeable"), std::string::npos) << name;
    } else if (outcome == "finished") {
      auto page = shownPage();
      ASSERT_TRUE(page);
      EXPECT_TRUE(swipe()->isPresenting()) << "the slot is held under its page";
      ASSERT_TRUE(waitFor([&] { return !page->isBeingPresented(); }));
      EXPECT_EQ(page->view()->superview(), stage_->window);
      EXPECT_EQ(page->view()->frame(), stage_->window->bounds());
      EXPECT_EQ(page->productID(), "364709193");
      Strings names = heardNames();
      EXPECT_EQ(names.back(), "onSwipeableViewControllerPresentationFinished");
      EXPECT_EQ(heard().back(),
                "onSwipeableViewControllerPresentationFinished {\"campaign\":\"c1\"}");
      // While the page is up only will-present has been posted; did-dismiss follows page->finish
      // below.
      EXPECT_EQ(stage_->notifications, Strings{kAdModalViewControllerWillPresentFullScreen});

      // The page's Done closes it: the creative hears it, the slot is let go.
      page->finish();
      EXPECT_FALSE(swipe()->isPresenting());
      ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() == nullptr; }));
      EXPECT_EQ(heard().back(), "onSwipeToViewControllerDismissed {\"campaign\":\"c1\"}");
      EXPECT_EQ(stage_->notifications, kFullScreenPair);
      EXPECT_EQ(root_->view()->superview(), stage_->window);
    } else {
      // A cancelled swipe has already posted both notifications and must leave no page behind.
      EXPECT_EQ(heard().back(),
                "onSwipeableViewControllerPresentationCanceled {\"campaign\":\"c1\"}");
      EXPECT_FALSE(swipe()->isPresenting());
      EXPECT_EQ(stage_->notifications, kFullScreenPair);
      ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() == nullptr; }))
          << "the cancelled transition puts the page away";
      EXPECT_EQ(root_->view()->superview(), stage_->window);
      // Only the root's view may remain in the window, nothing left over from the transition.
      EXPECT_EQ(stage_->window->subviews().size(), 1u);
    }
    // Nothing keeps the slot alive once its banner goes.
    root_->dismissViewControllerAnimated(false);
    banner_.view->removeFromSuperview();
    banner_ = {};
    ASSERT_TRUE(waitFor([&] { return weakSlot.expired(); }));
    fetches_->clear();
  }
}

TEST_F(SwipeTest, APageTheRootCannotPresentLetsTheSlotGoAndLeavesTheSwipeArmed) {
  showBanner();
  ASSERT_TRUE(enable("top_to_bottom"));
  // The application shows a see-through overlay of its own: the banner still takes touches,
  // but the root presents something already.
  auto busy = std::make_shared<kw::UIViewController>();
  // Over-full-screen keeps the root's view showing, and with interaction off on the overlay's view
  // the drag still reaches the banner beneath.
  busy->setModalPresentationStyle(kw::UIModalPresentationStyle::OverFullScreen);
  busy->view()->setUserInteractionEnabled(false);
  root_->presentViewController(busy, false);
  stage_->notifications.clear();
  const size_t heardBefore = heard().size();

  drag({80, kBannerY + 25}, {80, 700});
  EXPECT_FALSE(swipe()->isPresenting()) << "the slot is not held for a page that is not up";
  EXPECT_EQ(root_->presentedViewController(), busy);
  // The pair is still posted although no page appeared, so the reload timer is not left resting.
  EXPECT_EQ(stage_->notifications, kFullScreenPair) << "the reload timer rests only while it is up";
  EXPECT_EQ(heard().size(), heardBefore) << "no transition was finished or cancelled";
  EXPECT_TRUE(swipe()->swipeGestureRecognizer()->isEnabled());

  // The geometry still reaches the creative: nothing holds the swipe as running.
  banner_.view->setFrame(kw::CGRectMake(0, kBannerY + 10, 320, 50));
  // The moved frame gives new geometry, and onAdVisible arriving shows no running swipe is
  // blocking it.
  slot()->sampleActiveView();
  EXPECT_EQ(heardNames().back(), "onAdVisible");

  // Once the root is free the same swipe shows the page.
  root_->dismissViewControllerAnimated(false);
  // The banner now sits at y 310, so y 335 is again the middle of its 50-point height.
  drag({80, kBannerY + 35}, {80, 700});
  auto page = shownPage();
  ASSERT_TRUE(page);
  ASSERT_TRUE(waitFor([&] { return !page->isBeingPresented(); }));
  page->finish();
  ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() == nullptr; }));
}

TEST_F(SwipeTest, TheGeometryEventIsSentOnlyOnChangeAndNeverUnderThePage) {
  showBanner();
  // rfind at position 0 tests for the prefix, keeping only onAdVisible entries with their JSON.
  auto onAdVisible = [&] {
    Strings events;
    for (const std::string& event : heard())
      if (event.rfind("onAdVisible", 0) == 0) events.push_back(event);
    return events;
  };
  // The first sample comes without an explicit sampleActiveView call.
  ASSERT_TRUE(waitFor([&] { return onAdVisible().size() == 1; })) << "the first sample";
  const std::string first = onAdVisible().front();
  auto info = kw::parseJson(first.substr(first.find(' ') + 1), {});
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value()["creativeFrame"]["y"].doubleValue(), kBannerY);
  EXPECT_EQ(info.value()["deviceOrientation"].stringValue(), "portrait");
  EXPECT_EQ(info.value()["anySuperViewScrollable"].stringValue(), "0");

  // Two samples with unchanged geometry must not add a second event.
  slot()->sampleActiveView();
  slot()->sampleActiveView();
  EXPECT_EQ(onAdVisible().size(), 1u) << "unchanged geometry is not repeated";
  banner_.view->setFrame(kw::CGRectMake(0, kBannerY + 10, 320, 50));
  slot()->sampleActiveView();
  EXPECT_EQ(onAdVisible().size(), 2u);

  // Switching off forgets what was sent.
  ASSERT_TRUE(enable("top_to_bottom"));
  // Disabling also removes the banner's gesture recognisers, and the next sample sends again
  // though nothing moved, taking the count to 3.
  sendMessage("gmsg://ad/disableSwipeToViewController");
  ASSERT_TRUE(waitFor([&] { return !swipe()->swipeToViewControllerEnabled(); }));
  EXPECT_TRUE(banner_.view->gestureRecognizers().empty());
  slot()->sampleActiveView();
  EXPECT_EQ(onAdVisible().size(), 3u);

  // Under the page nothing is sent, however the ad moves.
  ASSERT_TRUE(enable("top_to_bottom"));
  // Again y 335, the middle of the banner at y 310.
  drag({80, kBannerY + 35}, {80, 700});
  auto page = shownPage();
  ASSERT_TRUE(page);
  // Moving the banner while the page is up must still send nothing.
  banner_.view->setFrame(kw::CGRectMake(0, kBannerY + 20, 320, 50));
  slot()->sampleActiveView();
  EXPECT_EQ(onAdVisible().size(), 3u);
  ASSERT_TRUE(waitFor([&] { return !page->isBeingPresented(); }));
  page->finish();
  ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() == nullptr; }));
  // Once the page is gone, a sample sends the banner's new geometry at y 320.
  slot()->sampleActiveView();
  EXPECT_EQ(onAdVisible().size(), 4u);
}

TEST_F(SwipeTest, TheReloadTimerRestsWhileThePageIsUp) {
  showBanner();
  ASSERT_TRUE(enable("bottom_to_top"));
  // A 30-second timer is set so its removal and return can be watched across the page's life.
  slot()->scheduleReloadTimer(30);
  ASSERT_TRUE(slot()->hasReloadTimer());
  drag({80, kBannerY + 25}, {80, 60});
  auto page = shownPage();
  ASSERT_TRUE(page);
  EXPECT_FALSE(slot()->hasReloadTimer()) << "no new ad may replace the one under the page";
  ASSERT_TRUE(waitFor([&] { return !page->isBeingPresented(); }));
  EXPECT_FALSE(slot()->hasReloadTimer());
  page->finish();
  // The timer is back as soon as finish returns, before the page has finished leaving the root.
  EXPECT_TRUE(slot()->hasReloadTimer());
  ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() == nullptr; }));
}

// The frames of each kind of step, in a 320 x 480 container with the ad at y 300.
TEST(SwipeAnimationTest, FramesByDirectionAndDraggableAd) {
  // The ad view is a sibling of the container, not inside it, in a 320 x 480 window.
  auto window = std::make_shared<kw::UIWindow>(kw::CGRectMake(0, 0, 320, 480));
  window->setHidden(false);
  auto container = std::make_shared<kw::UIView>(window->bounds());
  window->addSubview(container);
  auto ad = std::make_shared<kw::UIView>(kw::CGRectMake(0, 300, 320, 50));
  window->addSubview(ad);
  auto from = std::make_shared<kw::UIViewController>();
  auto to = std::make_shared<kw::UIViewController>();
  const kw::CGRect C = container->bounds();

  struct Case {
    const char* name;
    int64_t direction;
    const char* draggable;  // "none", "valid", "turned"
    kw::CGRect animatedStart;
    kw::CGRect screenshotStart;  // zero: no screenshot
    kw::CGRect screenshotEnd;
  };
  // With startY 120 and no draggable, a downward page starts at 120 - 480 = -360 so its bottom
  // edge is at 120, and an upward one starts with its top at 120. A valid draggable replaces
  // startY by the ad: downward the page's bottom meets the ad's top (300 - 480) and the ad's
  // screenshot goes from 300 to 480; upward the page's top meets the ad's bottom (350) and the
  // screenshot goes to -50. A rotated ad falls back to startY with no screenshot.
  const Case cases[] = {
      {"down, no draggable", 1, "none", kw::CGRectMake(0, 120 - 480, 320, 480), {}, {}},
      {"down, draggable", 1, "valid", kw::CGRectMake(0, 300 - 480, 320, 480),
       kw::CGRectMake(0, 300, 320, 50), kw::CGRectMake(0, 480, 320, 50)},
      {"down, turned draggable", 1, "turned", kw::CGRectMake(0, 120 - 480, 320, 480), {}, {}},
      {"up, no draggable", 2, "none", kw::CGRectMake(0, 120, 320, 480), {}, {}},
      {"up, draggable", 2, "valid", kw::CGRectMake(0, 350, 320, 480),
       kw::CGRectMake(0, 300, 320, 50), kw::CGRectMake(0, -50, 320, 50)},
      {"none means up", 0, "none", kw::CGRectMake(0, 120, 320, 480), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto animation = GADViewControllerFullScreenSwipeAnimation::make();
    ASSERT_TRUE(animation);
    animation->setDirection(c.direction);
    animation->setStartY(120);
    animation->setTransitionDuration(0.3);
    const std::string kind = c.draggable;
    // The ad view is shared across cases, so its transform is set every time, back to identity
    // where not turned.
    ad->setTransform(kind == "turned" ? kw::CGAffineTransformMakeRotation(std::numbers::pi / 2)
                                      : kw::CGAffineTransformIdentity);
    if (kind != "none") animation->setDraggableView(ad);
    auto context = std::make_shared<kw::UITransitionContext>(container, from, to, true, true,
                                                             animation, [](bool) {});
    animation->willAnimatePresentation();
    GADAnimationContext step =
        c.direction == 1
            ? animation->animationContextForTopToBottomAnimationPresentationWithTransitionContext(
                  context)
            : animation->animationContextForBottomToTopAnimationPresentationWithTransitionContext(
                  context);
    EXPECT_EQ(step.animatedViewController, to);
    EXPECT_EQ(step.animatedViewStartFrame, c.animatedStart);
    EXPECT_EQ(step.animatedViewEndFrame, C);
    // A zero-width screenshot start in the case means no screenshot is expected.
    const bool screenshot = c.screenshotStart.size.width > 0;
    EXPECT_EQ(step.draggableViewScreenshot != nullptr, screenshot);
    EXPECT_EQ(step.draggableViewStartFrame, c.screenshotStart);
    EXPECT_EQ(step.draggableViewEndFrame, c.screenshotEnd);
    EXPECT_EQ(animation->draggableViewShownOnPresentation(), screenshot);
    EXPECT_EQ(animation->animatedViewFrameBeforeAnimation(), c.animatedStart);

    // The dismissal puts back what the presentation moved.
    to->view()->setFrame(C);
    auto back = std::make_shared<kw::UITransitionContext>(container, to, from, true, false,
                                                          animation, [](bool) {});
    animation->willAnimateDismissal();
    // The restoring step runs the presentation backwards: the page from the container's bounds to
    // its saved start, and the screenshot from its end frame to its start frame.
    GADAnimationContext restore =
        animation->animationContextForRestoringAnimationToSavedState(back);
    EXPECT_EQ(restore.animatedViewController, to);
    EXPECT_EQ(restore.animatedViewStartFrame, C);
    EXPECT_EQ(restore.animatedViewEndFrame, c.animatedStart);
    EXPECT_EQ(restore.draggableViewScreenshot != nullptr, screenshot);
    if (screenshot) {
      EXPECT_EQ(restore.draggableViewStartFrame, c.screenshotEnd);
      EXPECT_EQ(restore.draggableViewEndFrame, c.screenshotStart);
    }
  }
}

TEST(SwipeAnimationTest, TheCompletedFractionStaysWithinZeroAndOne) {
  auto animation = GADViewControllerFullScreenSwipeAnimation::make();
  auto controller = GADPercentDrivenUserInteractionAnimationController::make(animation);
  ASSERT_TRUE(controller);
  animation->willAnimatePresentation();
  const double H = 480;
  struct Case {
    int64_t direction;
    double startY;
    double y;
    double fraction;
  };
  // Worked cases: downward from 120, y 300 is 180 of the 360 points between start and bottom, 0.5;
  // upward from 240, y 120 is 120 of 240, 0.5; direction 0 from 100 at 50 is read as upward, 0.5.
  // Positions past the end give 1, behind the start give 0, and a start at the bottom (480) or top
  // (0) with no room left gives 0 at the start itself.
  const Case cases[] = {
      {1, 120, 300, 0.5}, {1, 120, 0, 0},   {1, 120, 900, 1},   {1, 480, 480, 0},
      {1, 480, 470, 0},   {1, 600, 700, 1}, {2, 240, 120, 0.5}, {2, 0, 0, 0},
      {2, 0, -5, 1},      {2, 240, 400, 0}, {0, 100, 50, 0.5},
  };
  for (const Case& c : cases) {
    animation->setDirection(c.direction);
    animation->setStartY(c.startY);
    EXPECT_EQ(controller->fractionForLocation(c.y, H), c.fraction)
        << "direction " << c.direction << " from " << c.startY << " at " << c.y;
  }
  // A NaN start must still give a fraction within 0 and 1.
  animation->setStartY(std::nan(""));
  const double fraction = controller->fractionForLocation(100, H);
  EXPECT_TRUE(fraction >= 0 && fraction <= 1);
  // Which way counts as onwards follows the step being animated.
  animation->setDirection(1);
  EXPECT_TRUE(controller->isAnimatingTopToBottom());
  // In dismissal the same direction reads the other way: 1 becomes bottom-to-top and 2 becomes
  // top-to-bottom.
  animation->willAnimateDismissal();
  EXPECT_TRUE(controller->isAnimatingBottomToTop());
  animation->setDirection(2);
  EXPECT_TRUE(controller->isAnimatingTopToBottom());
}

}  // namespace
}  // namespace ad_road
