// The zig-zag debug gesture over real touch sequences delivered by a window: which strokes
// recognise it, which fail it, and that it starts afresh for the next sequence.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ads/core/web/GADImpressionTicketGestureRecognizer.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIWindow.h"

namespace {

using kw::CGPoint;
using kw::UIGestureRecognizerState;

class ZigZagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_shared<kw::UIWindow>(kw::CGRectMake(0, 0, 320, 480));
    view_ = std::make_shared<kw::UIView>(kw::CGRectMake(0, 100, 320, 50));
    window_->addSubview(view_);
    window_->makeKeyAndVisible();
    recognizer_ = std::make_shared<GADImpressionTicketGestureRecognizer>();
    recognizer_->addAction([this](kw::UIGestureRecognizer& sender) {
      if (sender.state() == UIGestureRecognizerState::Ended) ++recognized_;
    });
    view_->addGestureRecognizer(recognizer_);
  }

  // A path through x positions at y = 120 (+ the jitter of each point, when given).
  static std::vector<CGPoint> path(const std::vector<double>& xs,
                                   const std::vector<double>& jitter = {}) {
    std::vector<CGPoint> points;
    // Pads with zero where jitter is shorter than xs: path({100, 120}, {5}) gives (100, 125) then
    // (120, 120).
    for (size_t i = 0; i < xs.size(); ++i)
      points.push_back(CGPoint{xs[i], 120 + (i < jitter.size() ? jitter[i] : 0)});
    return points;
  }

  // The window is kept by the fixture so the view and its recogniser stay in a live hierarchy for
  // the whole test.
  std::shared_ptr<kw::UIWindow> window_;
  std::shared_ptr<kw::UIView> view_;
  std::shared_ptr<GADImpressionTicketGestureRecognizer> recognizer_;
  // Counts Ended callbacks only, so it equals the number of recognitions; each case resets it.
  int recognized_ = 0;
};

TEST_F(ZigZagTest, TouchSequencesRecogniseOrFailTheGesture) {
  struct Case {
    const char* what;
    std::vector<CGPoint> points;
    bool recognized;
  };
  // Every recognising path moves right by 20 or more, left by 20, right by 20, then left by any
  // amount. For example, 100, 120, 100, 120, 119 gives strokes of +20, -20, +20 and -1. Each
  // failing path breaks one rule: a stroke of 10 or 14, a leftward start, a fifth stroke, or a
  // vertical step of 6 where 5 still passes. A still first point adds no stroke.
  const Case cases[] = {
      {"right 20, left 20, right 20, left 1", path({100, 120, 100, 120, 119}), true},
      {"the same in small steps", path({100, 110, 120, 110, 100, 110, 120, 119}), true},
      {"vertical jitter of 5 points between moves",
       path({100, 120, 100, 120, 119}, {0, 5, 0, -5, 0}), true},
      {"a last stroke of no length: three strokes only", path({100, 120, 100, 120}), false},
      {"a first stroke of 10 points", path({100, 110, 90, 110, 109}), false},
      {"a second stroke of 14 points", path({100, 120, 106, 126, 125}), false},
      {"a third stroke of 14 points", path({100, 120, 100, 114, 113}), false},
      {"starting leftwards", path({100, 90, 110, 90, 110, 109}), false},
      {"a fifth stroke", path({100, 120, 100, 120, 100, 120}), false},
      {"a vertical step of 6 points", path({100, 120, 100, 120, 119}, {0, 6, 0, 0, 0}), false},
      {"a tap", path({100}), false},
      {"standing still, then the zig-zag", path({100, 100, 120, 100, 120, 119}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset per case so an earlier recognition can't make a failing case look recognised.
    recognized_ = 0;
    // Delivers the whole sequence through the window, from the first touch to its end, at window
    // points inside the view.
    window_->sendTouchSequence(c.points);
    EXPECT_EQ(recognized_, c.recognized ? 1 : 0);
    // Every sequence leaves the recogniser ready for the next.
    EXPECT_EQ(recognizer_->state(), UIGestureRecognizerState::Possible);
    // Stroke count and distance must be back at zero even after a failed sequence; otherwise
    // leftovers would count toward the next case's strokes.
    EXPECT_EQ(recognizer_->gestureState(), 0);
    EXPECT_EQ(recognizer_->distanceMoved(), 0);
  }
}

TEST_F(ZigZagTest, TwoFingersOrACancelledTouchFailAtOnce) {
  auto first = std::make_shared<kw::UITouch>();
  auto second = std::make_shared<kw::UITouch>();
  // Two touches in one began call put the recogniser straight into Failed, before any movement.
  recognizer_->touchesBegan({first, second}, kw::UIEvent());
  EXPECT_EQ(recognizer_->state(), UIGestureRecognizerState::Failed);
  // A failed recogniser stays Failed until reset, so every check here resets before the next.
  recognizer_->reset();

  recognizer_->touchesBegan({first}, kw::UIEvent());
  // A cancelled touch also fails it, with no stroke counted and no action fired.
  recognizer_->touchesCancelled({first}, kw::UIEvent());
  EXPECT_EQ(recognizer_->state(), UIGestureRecognizerState::Failed);
  EXPECT_EQ(recognizer_->gestureState(), 0);
  EXPECT_EQ(recognized_, 0);
  recognizer_->reset();

  // Two fingers drawing the zig-zag together through a window.
  window_->sendMultiTouchSequence(
      {path({100, 120, 100, 120, 119}), path({200, 220, 200, 220, 219})});
  // Two fingers each drawing a valid zig-zag still do not recognise it.
  EXPECT_EQ(recognized_, 0);
  // The multi-touch failure leaves nothing behind: the next single-finger zig-zag recognises once.
  window_->sendTouchSequence(path({100, 120, 100, 120, 119}));
  EXPECT_EQ(recognized_, 1) << "one finger still recognises afterwards";
}

TEST_F(ZigZagTest, TheWebViewDelegateLetsItRecogniseWithAnyRecogniserButAnotherZigZag) {
  // An expanded ad over its banner: both views carry the debug gesture, and a pan beside.
  auto delegate = std::make_shared<GADUIWebViewGestureDelegate>();
  // The same delegate object serves both zig-zag recognisers.
  recognizer_->setDelegate(delegate);
  // The inner view fills view_, so window y 120 lands at y 20 inside it and both zig-zags see the
  // same touches.
  auto inner = std::make_shared<kw::UIView>(kw::CGRectMake(0, 0, 320, 50));
  view_->addSubview(inner);
  auto innerZigZag = std::make_shared<GADImpressionTicketGestureRecognizer>();
  innerZigZag->setDelegate(delegate);
  int innerRecognized = 0;
  innerZigZag->addAction([&](kw::UIGestureRecognizer& sender) {
    if (sender.state() == UIGestureRecognizerState::Ended) ++innerRecognized;
  });
  inner->addGestureRecognizer(innerZigZag);
  auto pan = std::make_shared<kw::UIPanGestureRecognizer>();
  pan->setCancelsTouchesInView(false);
  int panned = 0;
  pan->addAction([&](kw::UIGestureRecognizer& sender) {
    // Began fires once per pan, so a count of 1 means the pan started exactly once.
    if (sender.state() == UIGestureRecognizerState::Began) ++panned;
  });
  view_->addGestureRecognizer(pan);

  window_->sendTouchSequence(path({100, 120, 100, 120, 119}));
  // With the shared delegate, only one of the two zig-zags reaches Ended. The delegate still lets
  // the pan recognise alongside it.
  EXPECT_EQ(innerRecognized + recognized_, 1) << "one dialog, not two";
  EXPECT_EQ(panned, 1) << "the page's own pan goes on beside the debug gesture";
}

}  // namespace
