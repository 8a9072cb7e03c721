// Geometry helpers and the view tree: conversion, hit testing, visibility, autoresizing and
// animations on the main run loop under a manual clock.
#include <gtest/gtest.h>

#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIGeometry.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIWindow.h"

namespace kw {
namespace {

TEST(UIGeometryTest, RectangleOperationsFollowThePlatformsRules) {
  const CGRect a = CGRectMake(0, 0, 100, 50);
  struct Case {
    const char* name;
    CGRect got;
    CGRect want;
  };
  // The worked cases use a, which spans x 0 to 100 and y 0 to 50. Overlapping it with
  // (50,25,100,100) leaves x 50 to 100 and y 25 to 50. The union with (-10,40,20,20) spans x -10
  // to 100 and y 0 to 60. Insetting by 60 on a width of 100 gives a negative width, which is null.
  // A top edge inset of 50 leaves a height of 0, which is empty but not null.
  const Case cases[] = {
      {"overlap", CGRectIntersection(a, CGRectMake(50, 25, 100, 100)), CGRectMake(50, 25, 50, 25)},
      {"no overlap is null", CGRectIntersection(a, CGRectMake(200, 0, 10, 10)), CGRectNull},
      {"negative size is normalised", CGRectStandardize(CGRectMake(10, 10, -10, -5)),
       CGRectMake(0, 5, 10, 5)},
      {"union", CGRectUnion(a, CGRectMake(-10, 40, 20, 20)), CGRectMake(-10, 0, 110, 60)},
      {"union with null", CGRectUnion(CGRectNull, a), a},
      {"inset", CGRectInset(a, 10, 5), CGRectMake(10, 5, 80, 40)},
      {"inset past empty is null", CGRectInset(a, 60, 0), CGRectNull},
      {"edge insets", UIEdgeInsetsInsetRect(a, UIEdgeInsetsMake(50, 0, 0, 0)),
       CGRectMake(0, 50, 100, 0)},
  };
  for (const auto& c : cases) {
    // Two null rectangles count as equal through CGRectIsNull rather than by comparing their
    // fields.
    EXPECT_TRUE(c.got == c.want || (CGRectIsNull(c.got) && CGRectIsNull(c.want)))
        << c.name << ": " << NSStringFromCGRect(c.got);
  }
  // Containment includes the minimum edge and excludes the maximum edge, and rectangles that only
  // touch do not overlap.
  EXPECT_TRUE(CGRectContainsPoint(a, {0, 0}));
  EXPECT_FALSE(CGRectContainsPoint(a, {100, 10})) << "the maximum edge is outside";
  EXPECT_FALSE(CGRectIntersectsRect(a, CGRectMake(100, 0, 10, 10))) << "touching is not overlap";
  EXPECT_TRUE(CGRectContainsRect(a, CGRectMake(10, 10, 90, 40)));
}

// The button sits at (20,30) inside a container at (10,100), so its origin in the window is
// (30,130).
class ViewTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
    window_->makeKeyAndVisible();
    container_ = std::make_shared<UIView>(CGRectMake(10, 100, 300, 200));
    window_->addSubview(container_);
    child_ = std::make_shared<UIButton>(CGRectMake(20, 30, 100, 40));
    container_->addSubview(child_);
  }

  std::shared_ptr<UIWindow> window_;
  std::shared_ptr<UIView> container_;
  std::shared_ptr<UIButton> child_;
};

TEST_F(ViewTreeTest, ConversionFollowsFramesAndScrollOffsets) {
  EXPECT_EQ(child_->convertPointToView({0, 0}, nullptr), (CGPoint{30, 130}));
  EXPECT_EQ(child_->convertRectToView(child_->bounds(), container_.get()),
            CGRectMake(20, 30, 100, 40));
  auto sibling = std::make_shared<UIView>(CGRectMake(0, 300, 320, 100));
  window_->addSubview(sibling);
  // The sibling starts at y 300, so the button's origin is 130 - 300 = -170 in the sibling's
  // coordinates.
  EXPECT_EQ(child_->convertPointToView({0, 0}, sibling.get()), (CGPoint{30, -170}));
  EXPECT_EQ(sibling->convertPointFromView({0, 0}, child_.get()), (CGPoint{30, -170}));
  // Scrolling the container (its bounds origin) moves what it holds the other way.
  container_->setBounds(CGRectMake(0, 25, 300, 200));
  EXPECT_EQ(child_->convertPointToView({0, 0}, nullptr), (CGPoint{30, 105}));
  // The window point (35,110) becomes (25,35) in the container's scrolled coordinates and (5,5) in
  // the button's, which is inside the button.
  EXPECT_EQ(window_->hitTest({35, 110}, nullptr), child_);
}

TEST_F(ViewTreeTest, HitTestingSkipsViewsThatCannotTakeTouches) {
  UIEvent touches(UIEventTypeTouches);
  const CGPoint inChild{40, 140};
  EXPECT_EQ(window_->hitTest(inChild, &touches), child_);
  struct Case {
    const char* name;
    std::function<void()> change;
    std::function<void()> undo;
  };
  // Each case makes the button unable to take touches in one way. The undo restores it before the
  // next case.
  const Case cases[] = {
      {"hidden ancestor", [&] { container_->setHidden(true); },
       [&] { container_->setHidden(false); }},
      {"transparent", [&] { child_->setAlpha(0.005); }, [&] { child_->setAlpha(1); }},
      {"no interaction", [&] { child_->setUserInteractionEnabled(false); },
       [&] { child_->setUserInteractionEnabled(true); }},
      {"disabled control", [&] { child_->setEnabled(false); }, [&] { child_->setEnabled(true); }},
  };
  for (const auto& c : cases) {
    c.change();
    EXPECT_NE(window_->hitTest(inChild, &touches), child_) << c.name;
    c.undo();
  }
  // A label takes no touches: the tap falls through to what is behind it.
  auto label = std::make_shared<UILabel>(CGRectMake(0, 0, 300, 200));
  container_->addSubview(label);
  EXPECT_EQ(window_->hitTest(inChild, &touches), child_);
  // A front-most interactive view wins.
  auto cover = std::make_shared<UIView>(CGRectMake(0, 0, 300, 200));
  container_->addSubview(cover);
  EXPECT_EQ(window_->hitTest(inChild, &touches), cover);
}

TEST_F(ViewTreeTest, AButtonTapSendsTouchUpInsideOnlyWhenReleasedInside) {
  int inside = 0, outside = 0;
  child_->addAction([&](UIControl&) { ++inside; }, UIControlEventTouchUpInside);
  child_->addAction([&](UIControl&) { ++outside; }, UIControlEventTouchUpOutside);
  EXPECT_EQ(window_->tap({40, 140}), child_);
  // The pan starts on the button and ends at (300,400), outside it, so the release sends
  // TouchUpOutside instead of TouchUpInside.
  EXPECT_EQ(window_->pan({40, 140}, {300, 400}, 3, 0.3), child_);
  EXPECT_EQ(inside, 1);
  EXPECT_EQ(outside, 1);
  // A null target with all events removes every action, so the next tap counts nothing.
  child_->removeTarget(nullptr, UIControlEventAllEvents);
  window_->tap({40, 140});
  EXPECT_EQ(inside, 1);
}

TEST_F(ViewTreeTest, VisibleRectIsClippedByClippingAncestorsAndTheWindow) {
  EXPECT_EQ(child_->visibleRectInWindow(), CGRectMake(30, 130, 100, 40));
  child_->setFrame(CGRectMake(250, 180, 100, 40));  // sticks out of the container
  // The frame (250,180) in the container is (260,280) in the window. The window's width of 320
  // cuts the width from 100 to 60.
  EXPECT_EQ(child_->visibleRectInWindow(), CGRectMake(260, 280, 60, 40)) << "window clips";
  container_->setClipsToBounds(true);
  // The container ends at x 310 and y 300, which leaves 50 by 20.
  EXPECT_EQ(child_->visibleRectInWindow(), CGRectMake(260, 280, 50, 20));
  container_->setHidden(true);
  EXPECT_TRUE(child_->isHiddenOrHasHiddenAncestor());
  EXPECT_TRUE(CGRectIsNull(child_->visibleRectInWindow()));
  container_->setHidden(false);
  container_->removeFromSuperview();
  EXPECT_EQ(child_->window(), nullptr);
  EXPECT_TRUE(CGRectIsNull(child_->visibleRectInWindow())) << "not in a window";
}

TEST_F(ViewTreeTest, AutoresizingSharesTheChangeAmongFlexibleParts) {
  // The banner's mask: flexible left, right and top margins keep it centred, at a fixed
  // distance from the bottom.
  auto banner = std::make_shared<UIView>(CGRectMake(0, 64, 320, 50));
  banner->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin |
                              UIViewAutoresizingFlexibleRightMargin |
                              UIViewAutoresizingFlexibleTopMargin);
  auto filler = std::make_shared<UIView>(CGRectMake(0, 0, 320, 480));
  filler->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  // Two flexible parts share the change in proportion to their lengths.
  auto half = std::make_shared<UIView>(CGRectMake(0, 0, 100, 10));
  half->setAutoresizingMask(UIViewAutoresizingFlexibleWidth |
                            UIViewAutoresizingFlexibleRightMargin);
  auto host = std::make_shared<UIView>(CGRectMake(0, 0, 320, 480));
  host->addSubview(banner);
  host->addSubview(filler);
  host->addSubview(half);
  // The width grows by 448 and the height by 544. `half` shares its 448 between its width of 100
  // and its right margin of 220, so the width gains 100/320 × 448 = 140 and becomes 240. The
  // banner's two zero margins split the change evenly, so x becomes 224. Its top margin is the
  // only flexible vertical part and takes all 544.
  host->setFrame(CGRectMake(0, 0, 768, 1024));
  EXPECT_EQ(half->frame(), CGRectMake(0, 0, 240, 10));
  EXPECT_EQ(banner->frame(), CGRectMake(224, 64 + 544, 320, 50));
  EXPECT_EQ(filler->frame(), CGRectMake(0, 0, 768, 1024));
  // With autoresizing of subviews off, the host's resize leaves `filler` as it was.
  host->setAutoresizesSubviews(false);
  host->setFrame(CGRectMake(0, 0, 100, 100));
  EXPECT_EQ(filler->frame(), CGRectMake(0, 0, 768, 1024));
}

TEST(UIViewAnimationTest, CompletionWaitsForTheClockOrTheNextPassWhenAnimationsAreOff) {
  // Time moves only when advanceSeconds is called, so the 0.3 second duration is met only after
  // 0.29 + 0.02 seconds.
  ScopedManualClock clock;
  auto view = std::make_shared<UIView>(CGRectMake(0, 0, 10, 10));
  std::vector<bool> finished;
  UIView::animateWithDuration(
      0.3, [&] { view->setAlpha(0); }, [&](bool done) { finished.push_back(done); });
  EXPECT_EQ(view->alpha(), 0) << "the final value is set at once";
  RunLoop::main().pump();
  EXPECT_TRUE(finished.empty()) << "held back until the duration passes";
  EXPECT_EQ(UIView::animationsInFlight(), 1u);
  clock.advanceSeconds(0.29);
  RunLoop::main().pump();
  EXPECT_TRUE(finished.empty());
  clock.advanceSeconds(0.02);
  RunLoop::main().pump();
  EXPECT_EQ(finished, std::vector<bool>{true});
  EXPECT_EQ(UIView::animationsInFlight(), 0u);

  // Without animation, the completion runs on the next pump, even with a 5 second duration and a 1
  // second delay. Animations are enabled again afterwards.
  UIView::performWithoutAnimation([&] {
    UIView::animateWithDurationDelayOptions(
        5, 1, 0, [&] { view->setAlpha(1); }, [&](bool done) { finished.push_back(done); });
  });
  RunLoop::main().pump();
  EXPECT_EQ(finished, (std::vector<bool>{true, true})) << "no clock needed without animation";
  EXPECT_TRUE(UIView::areAnimationsEnabled());
}

}  // namespace
}  // namespace kw
