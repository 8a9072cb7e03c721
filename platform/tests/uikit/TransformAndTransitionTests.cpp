// View transforms through frames, conversions, hit tests and visible rectangles; snapshots;
// and custom presentations, animated by a delegate's animator, plain or driven by a fraction
// that finishes or cancels, with the appearance calls undone when a transition is cancelled.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "platform/device/DeviceProfile.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/tests/uikit/SampleAppTestSupport.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIViewControllerTransitioning.h"
#include "platform/uikit/UIWindow.h"

namespace kw::testing {
namespace {

using Strings = std::vector<std::string>;

// Compares all four components with an absolute tolerance of 1e-9. Rotations built from pi leave
// tiny residues: cos(pi/2) comes out near 6e-17 rather than 0, so exact equality of rotated frames
// would fail.
bool near(const CGRect& a, const CGRect& b) {
  return std::fabs(a.origin.x - b.origin.x) < 1e-9 && std::fabs(a.origin.y - b.origin.y) < 1e-9 &&
         std::fabs(a.size.width - b.size.width) < 1e-9 &&
         std::fabs(a.size.height - b.size.height) < 1e-9;
}

TEST(UIViewTransformTest, FramesConversionsHitTestsAndVisibilityGoThroughTheTransform) {
  // A 100 x 40 view centred at (100, 100) in a 200 x 300 window, with a marker at its own
  // top-left corner.
  struct Case {
    const char* name;
    CGAffineTransform transform;
    // The expected frame is the box around the transformed bounds, taken about the centre (100,
    // 100). A quarter turn swaps 100 x 40 into 40 x 100, which gives (80, 50, 40, 100).
    CGRect frame;
    CGPoint cornerInWindow;  // the view's (0, 0)
    CGPoint probe;           // in the window
    bool probeHits;          // outside the untransformed frame in every case
  };
  const double pi = std::numbers::pi;
  // The corner (0, 0) lies at (-50, -20) from the centre, and a rotation by a maps (x, y) to (x
  // cos a - y sin a, x sin a + y cos a). So a quarter turn gives (20, -50), which puts the corner
  // at (120, 50); a half turn gives (150, 120); a scale of two gives (-100, -40), which puts it at
  // (0, 60).
  const Case cases[] = {
      {"identity",
       CGAffineTransformIdentity,
       CGRectMake(50, 80, 100, 40),
       {50, 80},
       {100, 60},
       false},
      {"quarter turn",
       CGAffineTransformMakeRotation(pi / 2),
       CGRectMake(80, 50, 40, 100),
       {120, 50},
       {100, 60},
       true},
      {"half turn",
       CGAffineTransformMakeRotation(pi),
       CGRectMake(50, 80, 100, 40),
       {150, 120},
       {100, 60},
       false},
      {"minus quarter turn",
       CGAffineTransformMakeRotation(-pi / 2),
       CGRectMake(80, 50, 40, 100),
       {80, 150},
       {100, 140},
       true},
      {"scale two",
       CGAffineTransformMakeScale(2, 2),
       CGRectMake(0, 60, 200, 80),
       {0, 60},
       {10, 130},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh window and view for each case, so one case's transform never carries into the next.
    auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 200, 300));
    window->setHidden(false);
    auto view = std::make_shared<UIView>(CGRectMake(50, 80, 100, 40));
    window->addSubview(view);
    view->setTransform(c.transform);
    EXPECT_TRUE(near(view->frame(), c.frame)) << NSStringFromCGRect(view->frame());
    EXPECT_EQ(view->bounds(), CGRectMake(0, 0, 100, 40)) << "bounds stay untransformed";
    EXPECT_EQ(view->center(), CGPointMake(100, 100));

    // A null target view means the window's coordinate space, so the view's own origin is carried
    // through the transform into window coordinates.
    const CGPoint corner = view->convertPointToView(CGPointZero, nullptr);
    EXPECT_NEAR(corner.x, c.cornerInWindow.x, 1e-9);
    EXPECT_NEAR(corner.y, c.cornerInWindow.y, 1e-9);
    // The reverse conversion must bring the expected corner back to (0, 0), so the transform is
    // checked to be undone as well as applied.
    const CGPoint back = view->convertPointFromView(c.cornerInWindow, nullptr);
    EXPECT_NEAR(back.x, 0, 1e-9);
    EXPECT_NEAR(back.y, 0, 1e-9);
    // Converting the whole bounds yields the axis-aligned box around the transformed corners,
    // which is the frame.
    EXPECT_TRUE(near(view->convertRectToView(view->bounds(), nullptr), c.frame));
    // Every expected frame lies inside the 200 x 300 window (the scaled one spans exactly 0 to
    // 200), so clipping leaves the visible rectangle equal to the frame.
    EXPECT_TRUE(near(view->visibleRectInWindow(), c.frame));
    // Probe (100, 60) is 40 above the centre. Undoing a quarter turn puts it at (-40, 0), inside
    // the 100 x 40 bounds, so it hits. Under a half turn it maps to (0, 40), beyond the
    // half-height of 20, so it misses.
    EXPECT_EQ(window->hitTest(c.probe, nullptr) == view, c.probeHits);
  }
}

TEST(UIViewTransformTest, SettingTheFrameUnderAQuarterTurnSizesTheBoundsTheOtherWayRound) {
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  window->setHidden(false);
  auto square = std::make_shared<UIView>(CGRectMake(0, 0, 480, 480));
  auto child = std::make_shared<UIView>(CGRectMake(0, 0, 480, 320));
  window->addSubview(square);
  // The 480 x 320 child sits at the square's top-left, so its centre is 80 above the square's
  // centre. The quarter turn moves that offset 80 to the right, giving a 320 x 480 footprint
  // centred at (240, 240), which is (80, 0, 320, 480).
  square->addSubview(child);
  square->setTransform(CGAffineTransformMakeRotation(std::numbers::pi / 2));
  // With the turn in place, the frame's midpoint becomes the centre: (-80 + 240, 0 + 240) = (160,
  // 240). A turned square is still square, so the bounds stay 480 x 480.
  square->setFrame(CGRectMake(-80, 0, 480, 480));
  EXPECT_EQ(square->center(), CGPointMake(160, 240));
  EXPECT_EQ(square->bounds().size, CGSizeMake(480, 480));

  auto wide = std::make_shared<UIView>(CGRectMake(0, 0, 200, 100));
  window->addSubview(wide);
  wide->setTransform(CGAffineTransformMakeRotation(std::numbers::pi / 2));
  // A 100 x 200 frame is the turned footprint of 200 x 100 bounds, so the long side of the bounds
  // stays horizontal and the centre becomes (50, 100).
  wide->setFrame(CGRectMake(0, 0, 100, 200));
  EXPECT_EQ(wide->bounds().size, CGSizeMake(200, 100)) << "a frame of the turned shape";
  EXPECT_TRUE(near(wide->frame(), CGRectMake(0, 0, 100, 200)));

  // A child of the turned square lies across the window: 480 wide becomes 480 tall.
  EXPECT_TRUE(
      near(child->convertRectToView(child->bounds(), nullptr), CGRectMake(80, 0, 320, 480)));
  // Clipped by the window; moved out of the window it is gone.
  EXPECT_TRUE(near(child->visibleRectInWindow(), CGRectMake(80, 0, 240, 480)));
  // Moving the centre 640 to the right shifts the child's footprint to x 720 through 1040. That is
  // wholly past the 320-wide window, so nothing of it is visible.
  square->setCenter({160 + 640, 240});
  EXPECT_TRUE(CGRectIsNull(child->visibleRectInWindow()));
}

TEST(UIViewSnapshotTest, ASnapshotHasTheViewsSizeAndShowsWhatItShows) {
  auto label = std::make_shared<UILabel>(CGRectMake(30, 40, 120, 20));
  label->setText("Hello");
  // Both flag values are expected to give a snapshot of the same size and content, and each
  // snapshot must report the flag it was taken with.
  for (bool after : {false, true}) {
    auto snapshot = label->snapshotViewAfterScreenUpdates(after);
    ASSERT_TRUE(snapshot);
    // The snapshot's frame has the label's size at the origin, not at the label's position (30,
    // 40).
    EXPECT_EQ(snapshot->frame(), CGRectMake(0, 0, 120, 20));
    EXPECT_EQ(snapshot->textDescription(), label->textDescription());
    EXPECT_EQ(snapshot->superview(), nullptr);
    auto* stand = dynamic_cast<UISnapshotView*>(snapshot.get());
    // ASSERT rather than EXPECT, because the next line dereferences the cast result.
    ASSERT_NE(stand, nullptr);
    EXPECT_EQ(stand->wasTakenAfterScreenUpdates(), after);
  }
  // Taken before the text changes, so the comparison afterwards shows whether the snapshot follows
  // the label live.
  auto before = label->snapshotViewAfterScreenUpdates(true);
  label->setText("Changed");
  EXPECT_NE(before->textDescription(), label->textDescription())
      << "a snapshot keeps what the view showed when it was taken";
}

// Slides the presented view up from the bottom of the container (and back down on
// dismissal) and completes when its animation ends, as the platform asks.
class SlideAnimator : public UIViewControllerAnimatedTransitioning {
 public:
  // Matches the 0.5 s animation below. The fraction-driven test expects interaction.duration() to
  // report this value.
  double transitionDuration(const std::shared_ptr<UIViewControllerContextTransitioning>&) override {
    return 0.5;
  }
  void animateTransition(
      const std::shared_ptr<UIViewControllerContextTransitioning>& context) override {
    // Counted at entry, so tests can see that present and dismiss start the animator before they
    // return.
    ++started;
    auto container = context->containerView();
    auto from = context->viewForKey(UITransitionContextKey::From);
    auto to = context->viewForKey(UITransitionContextKey::To);
    const CGRect whole = container->bounds();
    const CGRect below = CGRectOffset(whole, 0, whole.size.height);
    // The direction comes from the delegate, which sets presentingNext just before it hands over
    // this animator.
    const bool presenting = presentingNext;
    // The second view added goes on top. That is the incoming view when presenting and the
    // outgoing one when dismissing, with the other view underneath.
    container->addSubview(presenting ? from : to);
    container->addSubview(presenting ? to : from);
    auto moving = presenting ? to : from;
    // Start position: an incoming view starts one container height below (y 568 in a 568-tall
    // container), and an outgoing one starts covering the container.
    moving->setFrame(presenting ? below : whole);
    wasInteractive = context->isInteractive();
    UIView::animateWithDuration(
        0.5, [&, moving, whole, below] { moving->setFrame(presenting ? whole : below); },
        [this, context](bool) {
          // Completes with the opposite of the cancelled flag. A cancelled interactive transition
          // therefore completes with false, and the presentation is undone.
          cancelledSeen = context->transitionWasCancelled();
          context->completeTransition(!context->transitionWasCancelled());
        });
  }
  // Collects each end result in order: tests expect {true} after a plain presentation and {false}
  // after a cancelled one.
  void animationEnded(bool completed) override { ended.push_back(completed); }

  bool presentingNext = true;
  int started = 0;
  bool wasInteractive = false;
  bool cancelledSeen = false;
  std::vector<bool> ended;
};

class SlideDelegate : public UIViewControllerTransitioningDelegate {
 public:
  std::shared_ptr<UIViewControllerAnimatedTransitioning> animationControllerForPresentedController(
      const std::shared_ptr<UIViewController>&, const std::shared_ptr<UIViewController>&,
      const std::shared_ptr<UIViewController>&) override {
    // The same animator serves both directions, so the flag must be set here before the animator
    // is returned.
    animator->presentingNext = true;
    return animator;
  }
  std::shared_ptr<UIViewControllerAnimatedTransitioning> animationControllerForDismissedController(
      const std::shared_ptr<UIViewController>&) override {
    animator->presentingNext = false;
    return animator;
  }
  std::shared_ptr<UIViewControllerInteractiveTransitioning> interactionControllerForPresentation(
      const std::shared_ptr<UIViewControllerAnimatedTransitioning>&) override {
    // Null leaves the presentation driven by time. With interactive set, the shared percent-driven
    // object drives the animator instead.
    return interactive ? interaction : nullptr;
  }

  std::shared_ptr<SlideAnimator> animator = std::make_shared<SlideAnimator>();
  std::shared_ptr<UIPercentDrivenInteractiveTransition> interaction =
      std::make_shared<UIPercentDrivenInteractiveTransition>();
  bool interactive = false;
};

class CustomPresentationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Profile and application state are reset before the window is built, so each test starts from
    // the same screen and a fresh application.
    DeviceProfile::setCurrent(smallPhoneProfile());
    UIApplication::resetForTesting();
    window_ = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 568));
    window_->setRootViewController(root_);
    window_->makeKeyAndVisible();
    presented_->setTransitioningDelegate(delegate_);
  }
  void TearDown() override {
    // The window is released before the application is reset, the reverse of the order in SetUp.
    window_.reset();
    UIApplication::resetForTesting();
    DeviceProfile::setCurrent(std::nullopt);
  }
  // Moves the manual clock, then pumps the main run loop, so the animation steps and completions
  // due by the new time run before the test checks anything.
  void advance(double seconds) {
    clock_.advanceSeconds(seconds);
    RunLoop::main().pump();
  }
  Strings callsSince(size_t mark) { return journal_->since(mark); }

  ScopedManualClock clock_;
  std::shared_ptr<sample::Journal> journal_ = std::make_shared<sample::Journal>();
  std::shared_ptr<sample::JournalingController> root_ =
      std::make_shared<sample::JournalingController>(journal_, "R");
  std::shared_ptr<sample::JournalingController> presented_ =
      std::make_shared<sample::JournalingController>(journal_, "P");
  std::shared_ptr<SlideDelegate> delegate_ = std::make_shared<SlideDelegate>();
  std::shared_ptr<UIWindow> window_;
};

TEST_F(CustomPresentationTest, TheAnimatorComposesInAContainerAndThePresentationEndsWhenItSays) {
  size_t mark = journal_->size();
  int completions = 0;
  // The completion block runs only once the animator calls completeTransition, not when present
  // returns.
  root_->presentViewController(presented_, true, [&] { ++completions; });
  EXPECT_EQ(delegate_->animator->started, 1);
  EXPECT_FALSE(delegate_->animator->wasInteractive);
  // During the transition the presented view's superview is the container view the platform built,
  // not the window.
  auto container = presented_->view()->superview();
  ASSERT_TRUE(container);
  EXPECT_EQ(container->superview(), window_);
  EXPECT_EQ(container->frame(), window_->bounds());
  EXPECT_EQ(container->subviews().back(), presented_->view()) << "the presented view on top";
  EXPECT_TRUE(presented_->isBeingPresented());
  // 0.4 s is short of the 0.5 s animation, so the completion cannot have run yet; the further 0.2
  // s passes its end.
  advance(0.4);
  EXPECT_EQ(completions, 0) << "still animating";
  advance(0.2);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(callsSince(mark), (Strings{"P viewDidLoad", "R viewWillDisappear", "P viewWillAppear",
                                       "R viewDidDisappear", "P viewDidAppear"}));
  EXPECT_EQ(presented_->view()->superview(), window_) << "the container is gone";
  EXPECT_EQ(presented_->view()->frame(), window_->bounds());
  EXPECT_EQ(root_->view()->window(), nullptr);
  EXPECT_EQ(window_->topViewController(), presented_);
  // animationEnded ran once, with true, after completeTransition(true).
  EXPECT_EQ(delegate_->animator->ended, std::vector<bool>{true});

  // Dismissal through the same animator: the root's view comes back under it.
  mark = journal_->size();
  // Dismissal goes through the delegate's dismissal hook, which sets presentingNext to false. The
  // presented view then slides down over the root's view.
  presented_->dismissViewControllerAnimated(true);
  EXPECT_EQ(delegate_->animator->started, 2);
  EXPECT_TRUE(presented_->isBeingDismissed());
  // 0.6 s covers the whole 0.5 s animation.
  advance(0.6);
  EXPECT_EQ(callsSince(mark), (Strings{"P viewWillDisappear", "R viewWillAppear",
                                       "P viewDidDisappear", "R viewDidAppear"}));
  EXPECT_EQ(root_->view()->superview(), window_);
  EXPECT_EQ(root_->view()->frame(), window_->bounds());
  EXPECT_EQ(presented_->view()->superview(), nullptr);
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_EQ(window_->subviews().size(), 1u) << "no container left behind";
}

TEST_F(CustomPresentationTest, AFractionDrivenPresentationFinishesOrCancelsWhereItWasLeft) {
  delegate_->interactive = true;
  // The cancelled run comes first, and the same presented controller is reused. So only this first
  // pass loads its view, and the animator's ended list holds just the cancelled result when it is
  // checked.
  for (bool finish : {false, true}) {
    SCOPED_TRACE(finish ? "finished" : "cancelled");
    size_t mark = journal_->size();
    root_->presentViewController(presented_, true);
    ASSERT_TRUE(delegate_->animator->wasInteractive);
    auto& interaction = *delegate_->interaction;
    ASSERT_TRUE(interaction.isInProgress());
    EXPECT_EQ(interaction.duration(), 0.5);
    // Out-of-range and NaN fractions are fed before 0.25, and afterwards the percent must read
    // 0.25.
    for (double f : {-1.0, 2.0, std::nan(""), 0.25}) interaction.updateInteractiveTransition(f);
    EXPECT_EQ(interaction.percentComplete(), 0.25);
    // Five seconds is ten times the duration; while the interaction is in progress, the clock
    // alone must not finish the transition.
    advance(5);
    EXPECT_TRUE(presented_->isBeingPresented()) << "held until the finger lifts";
    if (finish) {
      interaction.finishInteractiveTransition();
      // That remainder is 0.375 s, so 0.3 s falls short and the extra 0.1 s passes it.
      advance(0.3);  // 75 % of 0.5 s is left
      EXPECT_TRUE(presented_->isBeingPresented());
      advance(0.1);
      EXPECT_FALSE(presented_->isBeingPresented());
      EXPECT_EQ(window_->topViewController(), presented_);
      EXPECT_FALSE(delegate_->animator->cancelledSeen);
      EXPECT_EQ(callsSince(mark).back(), "P viewDidAppear");
    } else {
      interaction.cancelInteractiveTransition();
      // 25 % of 0.5 s is 0.125 s, which 0.13 s just covers.
      advance(0.13);  // the 25 % done goes back
      EXPECT_TRUE(delegate_->animator->cancelledSeen);
      EXPECT_EQ(root_->presentedViewController(), nullptr);
      EXPECT_EQ(presented_->presentingViewController(), nullptr);
      EXPECT_EQ(presented_->view()->superview(), nullptr);
      EXPECT_EQ(root_->view()->superview(), window_);
      EXPECT_EQ(window_->subviews().size(), 1u);
      Strings calls = callsSince(mark);
      // The view loads only in this first, cancelled pass, so that entry is dropped to leave just
      // the appearance calls and their reversal.
      if (!calls.empty() && calls.front() == "P viewDidLoad") calls.erase(calls.begin());
      EXPECT_EQ(calls, (Strings{"R viewWillDisappear", "P viewWillAppear", "P viewWillDisappear",
                                "P viewDidDisappear", "R viewWillAppear", "R viewDidAppear"}));
      EXPECT_EQ(delegate_->animator->ended, std::vector<bool>{false});
    }
    // Both outcomes end the interaction, so the next pass of the loop can start a new one.
    EXPECT_FALSE(interaction.isInProgress());
  }
}

}  // namespace
}  // namespace kw::testing
