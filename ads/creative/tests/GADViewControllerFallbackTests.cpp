// The appearance fallback of a full-screen ad screen, on a manual clock: a presentation whose
// animation never reports completion still becomes interactive 0.6 s after it began, and a
// presentation that appeared first is not told to appear again by the fallback.
#include "AdRoadTestSupport.h"

#include "ads/creative/GADViewController.h"
#include "platform/runloop/Clock.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIViewControllerTransitioning.h"
#include "platform/uikit/UIWindow.h"

namespace ad_road {
namespace {

// An animator that composes the page and never completes: the platform never tells the
// presented controller that it appeared.
class StuckAnimator : public kw::UIViewControllerAnimatedTransitioning,
                      public kw::UIViewControllerTransitioningDelegate {
 public:
  // The fixed duration never elapses into anything, because completeTransition is never called
  // from this animator.
  double transitionDuration(
      const std::shared_ptr<kw::UIViewControllerContextTransitioning>&) override {
    return 0.3;
  }
  // It adds the destination view so the page is composed, then keeps the context without
  // completing it, so the presentation stays under way. Only the view controller's own fallback
  // timer can then make the screen interactive.
  void animateTransition(
      const std::shared_ptr<kw::UIViewControllerContextTransitioning>& context) override {
    context->containerView()->addSubview(context->viewForKey(kw::UITransitionContextKey::To));
    held = context;  // kept, never completed
  }
  std::shared_ptr<kw::UIViewControllerAnimatedTransitioning>
  animationControllerForPresentedController(const std::shared_ptr<kw::UIViewController>&,
                                            const std::shared_ptr<kw::UIViewController>&,
                                            const std::shared_ptr<kw::UIViewController>&) override {
    return std::static_pointer_cast<kw::UIViewControllerAnimatedTransitioning>(
        std::dynamic_pointer_cast<StuckAnimator>(self.lock()));
  }
  std::shared_ptr<kw::UIViewControllerContextTransitioning> held;
  std::weak_ptr<kw::UIViewControllerTransitioningDelegate> self;
};

class AppearanceFallbackTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    registerAdCreativeClasses();
    kw::UIApplication::resetForTesting();
    window_ = std::make_shared<kw::UIWindow>(kw::CGRectMake(0, 0, 320, 480));
    window_->setRootViewController(root_);
    window_->makeKeyAndVisible();
    // It swaps in a ViewDidAppear hook that counts only calls reaching a GADViewController, so
    // tests can tell how often base appearance ran. The previous method is kept in previous_, and
    // TearDown puts it back first.
    previous_ = kw::UIViewController::exchangeAppearanceMethod(
        kw::UIViewControllerAppearanceSelector::ViewDidAppear,
        [this](kw::UIViewController& controller, bool) {
          if (dynamic_cast<GADViewController*>(&controller)) ++baseAppearances_;
        });
  }
  void TearDown() override {
    kw::UIViewController::exchangeAppearanceMethod(
        kw::UIViewControllerAppearanceSelector::ViewDidAppear, previous_);
    // The window is hidden and dropped, and the main loop pumped, so work queued by the dismissal
    // runs before the application state is reset.
    window_->setHidden(true);
    window_.reset();
    kw::RunLoop::main().pump();
    kw::UIApplication::resetForTesting();
    DeviceRootTest::TearDown();
  }
  // Moving the manual clock alone fires nothing. Pumping the main run loop afterwards lets every
  // timer that is now due run.
  void advance(double seconds) {
    clock_.advanceSeconds(seconds);
    kw::RunLoop::main().pump();
  }

  kw::ScopedManualClock clock_;
  std::shared_ptr<kw::UIViewController> root_ = std::make_shared<kw::UIViewController>();
  std::shared_ptr<kw::UIWindow> window_;
  kw::UIViewControllerAppearanceMethod previous_;
  int baseAppearances_ = 0;
};

TEST_F(AppearanceFallbackTest, APresentationThatNeverAppearsBecomesInteractiveAfterSixTenths) {
  auto stuck = std::make_shared<StuckAnimator>();
  StuckAnimator& animator = *stuck;
  stuck->self = stuck;
  auto screen = std::make_shared<GADViewController>();
  screen->setTransitioningDelegate(stuck);
  ASSERT_TRUE(screen->presentFromViewController(root_));
  // A non-null context shows that animateTransition ran and that the transition was left
  // incomplete.
  ASSERT_TRUE(animator.held) << "the presentation is under way and stays so";
  EXPECT_FALSE(screen->view()->isUserInteractionEnabled());
  EXPECT_TRUE(screen->interactingWithParent());

  // After 0.59 s the 0.6 s fallback is not yet due, so the view stays non-interactive.
  advance(0.59);
  EXPECT_FALSE(screen->view()->isUserInteractionEnabled());
  EXPECT_FALSE(screen->hasViewAppeared());
  // The extra 0.01 s brings the total to exactly 0.6 s, the moment the fallback fires.
  advance(0.01);
  EXPECT_TRUE(screen->view()->isUserInteractionEnabled());
  EXPECT_TRUE(screen->hasViewAppeared());
  EXPECT_FALSE(screen->interactingWithParent());
  // One base appearance shows that the fallback itself delivered viewDidAppear, since the platform
  // never did.
  EXPECT_EQ(baseAppearances_, 1);
  advance(5);
  EXPECT_EQ(baseAppearances_, 1) << "the fallback fires once";
  // Completing the stuck transition lets relinquishScreen dismiss normally. The final advance then
  // drains what the dismissal schedules.
  animator.held->completeTransition(true);
  screen->relinquishScreen();
  advance(1);
}

TEST_F(AppearanceFallbackTest, AnAppearanceBeforeTheFallbackIsNotRepeatedByIt) {
  auto screen = std::make_shared<GADViewController>();
  ASSERT_TRUE(screen->presentFromViewController(root_));
  advance(0.45);  // the platform's modal slide (0.4 s) has ended
  EXPECT_TRUE(screen->view()->isUserInteractionEnabled());
  EXPECT_TRUE(screen->hasViewAppeared());
  EXPECT_EQ(baseAppearances_, 1);
  screen->view()->setUserInteractionEnabled(true);
  // The total reaches 0.65 s, past the 0.6 s mark, so the fallback has run by the next check.
  advance(0.2);  // the fallback comes due
  EXPECT_EQ(baseAppearances_, 1) << "only the flag is set again";
  EXPECT_TRUE(screen->hasViewAppeared());
  screen->relinquishScreen();
  advance(1);
}

}  // namespace
}  // namespace ad_road
