// Gesture recognisers on real touch sequences: pans with timestamps give translation and
// velocity, recognition cancels the view's touches, and only one recogniser wins unless a
// delegate lets two recognise together.
#include <gtest/gtest.h>

#include "platform/runloop/Clock.h"
#include "platform/tests/uikit/GestureTestSupport.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIWindow.h"

namespace kw {
namespace {

using Strings = std::vector<std::string>;

// Every test gets a visible 320 x 480 window, a full-size panel and a 200 x 100 button at the
// panel's top-left, so points such as (10,10) or (20,20) hit the button. The button's two actions
// write into calls_, the same list the recognisers' actions write to, so the tests can check how
// button and recogniser events interleave.
class GestureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
    window_->makeKeyAndVisible();
    panel_ = std::make_shared<UIView>(CGRectMake(0, 0, 320, 480));
    window_->addSubview(panel_);
    button_ = std::make_shared<UIButton>(CGRectMake(0, 0, 200, 100));
    panel_->addSubview(button_);
    button_->addAction([this](UIControl&) { calls_.push_back("button up inside"); },
                       UIControlEventTouchUpInside);
    button_->addAction([this](UIControl&) { calls_.push_back("button cancelled"); },
                       UIControlEventTouchCancel);
  }

  ScopedManualClock clock_;
  std::shared_ptr<UIWindow> window_;
  std::shared_ptr<UIView> panel_;
  std::shared_ptr<UIButton> button_;
  Strings calls_;
};

// The pan begins on the second of the five touches, 0.1 seconds apart; its began action runs
// before the button hears its cancel, and both come before any changed.
TEST_F(GestureTest, APanReportsTranslationAndVelocityFromTheTouchTimestampsAndTakesTheTouch) {
  auto pan = std::make_shared<UIPanGestureRecognizer>();
  std::vector<CGPoint> velocities;
  pan->addAction([&](UIGestureRecognizer& r) {
    calls_.push_back(std::string("pan ") + testing::gestureStateName(r.state()));
    // The cast matches because this action is only ever attached to the pan created above.
    velocities.push_back(static_cast<UIPanGestureRecognizer&>(r).velocityInView(nullptr));
  });
  button_->addGestureRecognizer(pan);
  EXPECT_EQ(pan->view(), button_);
  window_->sendTouchSequence({{10, 10}, {15, 10}, {40, 10}, {70, 10}, {110, 10}},
                             {100.0, 100.1, 100.2, 100.3, 100.4});
  EXPECT_EQ(calls_,
            (Strings{"pan began", "button cancelled", "pan changed", "pan changed", "pan ended"}));
  EXPECT_NEAR(velocities.back().x, 400, 1e-6) << "40 points in the last tenth of a second";
  EXPECT_EQ(velocities.back().y, 0);
  EXPECT_EQ(pan->state(), UIGestureRecognizerState::Possible) << "reset after the sequence";

  // A short drag stays a tap for the button, and the pan fails.
  calls_.clear();
  // Two steps covering about four points in x and two in y never begin the pan, so nothing cancels
  // the button and it sees a normal touch-up inside.
  window_->pan({10, 10}, {14, 12}, 2, 0.1);
  EXPECT_EQ(calls_, Strings{"button up inside"});
}

TEST_F(GestureTest, OnlyTheNearestRecogniserWinsUnlessADelegateAllowsBoth) {
  auto inner = std::make_shared<UITapGestureRecognizer>();
  auto outer = std::make_shared<UITapGestureRecognizer>();
  inner->addAction([&](UIGestureRecognizer&) { calls_.push_back("inner tap"); });
  outer->addAction([&](UIGestureRecognizer&) { calls_.push_back("outer tap"); });
  button_->addGestureRecognizer(inner);
  panel_->addGestureRecognizer(outer);
  // (20,20) lies in the button, so inner on the button and outer on its superview both see the
  // touch; by default only inner's action runs.
  window_->tap({20, 20});
  EXPECT_EQ(calls_, (Strings{"inner tap", "button cancelled"}))
      << "the button's touch is cancelled instead of ending";

  struct Together : UIGestureRecognizerDelegate {
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(
        const std::shared_ptr<UIGestureRecognizer>&,
        const std::shared_ptr<UIGestureRecognizer>&) override {
      return true;
    }
  };
  auto together = std::make_shared<Together>();
  // The delegate is set on outer only and answers yes for any pair; that is enough here for both
  // actions to run, inner's first, with the button still cancelled.
  outer->setDelegate(together);
  calls_.clear();
  window_->tap({20, 20});
  EXPECT_EQ(calls_, (Strings{"inner tap", "outer tap", "button cancelled"}));

  // A recogniser that leaves the touches to the view, and a disabled one.
  calls_.clear();
  inner->setEnabled(false);
  // With inner disabled only outer recognises, and because it no longer cancels touches in its
  // view, the button's touch ends normally after outer's action.
  outer->setCancelsTouchesInView(false);
  window_->tap({20, 20});
  EXPECT_EQ(calls_, (Strings{"outer tap", "button up inside"}));
  panel_->removeGestureRecognizer(outer.get());
  EXPECT_EQ(outer->view(), nullptr);
}

// A view that attaches its own recogniser while it is being made, before anything owns it.
class SelfRecognizingView : public UIView {
 public:
  explicit SelfRecognizingView(CGRect frame) : UIView(frame) {
    tap_ = std::make_shared<UITapGestureRecognizer>();
    addGestureRecognizer(tap_);
    // view() is read here, while the view is still being constructed; the checks below show it is
    // null at this point and names the view once make_shared has returned.
    viewWhileMade_ = tap_->view();
  }
  std::shared_ptr<UITapGestureRecognizer> tap_;
  std::shared_ptr<UIView> viewWhileMade_;
};

TEST_F(GestureTest, ARecognizerAddedWhileItsViewIsMadeNamesTheViewOnceItIsOwned) {
  auto view = std::make_shared<SelfRecognizingView>(CGRectMake(0, 300, 100, 100));
  EXPECT_EQ(view->viewWhileMade_, nullptr);
  EXPECT_EQ(view->tap_->view(), view);

  // The tap is found in its view's own coordinates.
  std::vector<CGPoint> taps;
  UIView* inView = view.get();
  view->tap_->addAction([&](UIGestureRecognizer& r) { taps.push_back(r.locationInView(inView)); });
  window_->addSubview(view);
  // The window tap at (20,320) lands in the view framed at (0,300), which gives (20,20) in the
  // view's own coordinates.
  window_->tap({20, 320});
  EXPECT_EQ(taps, std::vector<CGPoint>{CGPointMake(20, 20)});

  // The copy keeps the recogniser alive past the view; once the view's last owner is released,
  // view() reports null, so the recogniser does not keep its view alive.
  auto tap = view->tap_;
  view->removeFromSuperview();
  view.reset();
  EXPECT_EQ(tap->view(), nullptr) << "the view is gone";
}

TEST_F(GestureTest, ADelegateCanRefuseTheStartAndASubclassSeesEveryMove) {
  // A recogniser in the way the debug gesture works: counts moves, recognises on lift.
  struct Counting : UIGestureRecognizer {
    int moves = 0;
    void touchesMoved(const UITouchSet& t, const UIEvent& e) override {
      UIGestureRecognizer::touchesMoved(t, e);
      ++moves;
    }
    void touchesEnded(const UITouchSet& t, const UIEvent& e) override {
      UIGestureRecognizer::touchesEnded(t, e);
      // Recognition is decided only on lift: three or more moves end it and run the action, fewer
      // fail it.
      setState(moves >= 3 ? UIGestureRecognizerState::Ended : UIGestureRecognizerState::Failed);
    }
    void reset() override {
      // Without zeroing moves here, the count from one pan would carry into the next, and the
      // two-step pan below would be recognised.
      UIGestureRecognizer::reset();
      moves = 0;
    }
  };
  struct Refuse : UIGestureRecognizerDelegate {
    bool gestureRecognizerShouldBegin(const std::shared_ptr<UIGestureRecognizer>&) override {
      return false;
    }
  };
  auto counting = std::make_shared<Counting>();
  int recognised = 0;
  counting->addAction([&](UIGestureRecognizer&) { ++recognised; });
  button_->addGestureRecognizer(counting);
  window_->pan({10, 10}, {60, 10}, 4, 0.4);
  EXPECT_EQ(recognised, 1);
  window_->pan({10, 10}, {60, 10}, 2, 0.4);
  EXPECT_EQ(recognised, 1) << "too few moves";
  auto refuse = std::make_shared<Refuse>();
  // With a delegate that refuses to begin, the same four-step pan that was recognised above no
  // longer runs the action.
  counting->setDelegate(refuse);
  window_->pan({10, 10}, {60, 10}, 4, 0.4);
  EXPECT_EQ(recognised, 1);
}

TEST_F(GestureTest, FingersDownTogetherArriveAsOneSetInEveryPhase) {
  // Records the touch count of every phase and where each finger is.
  struct Recording : UIGestureRecognizer {
    Strings* calls;
    void record(const char* phase, const UITouchSet& t) {
      // Each line holds the phase, the size of the delivered set, numberOfTouches(), then every
      // touch's position from locationInView(nullptr), cut to integers.
      std::string line = std::string(phase) + " " + std::to_string(t.size()) + " " +
                         std::to_string(numberOfTouches());
      for (const auto& touch : t) {
        CGPoint p = touch->locationInView(nullptr);
        line += " (" + std::to_string(static_cast<int>(p.x)) + "," +
                std::to_string(static_cast<int>(p.y)) + ")";
      }
      calls->push_back(line);
    }
    void touchesBegan(const UITouchSet& t, const UIEvent& e) override {
      UIGestureRecognizer::touchesBegan(t, e);
      record("began", t);
    }
    void touchesMoved(const UITouchSet& t, const UIEvent& e) override {
      UIGestureRecognizer::touchesMoved(t, e);
      record("moved", t);
    }
    void touchesEnded(const UITouchSet& t, const UIEvent& e) override {
      UIGestureRecognizer::touchesEnded(t, e);
      record("ended", t);
    }
  };
  auto recording = std::make_shared<Recording>();
  recording->calls = &calls_;
  panel_->addGestureRecognizer(recording);

  // Two fingers, each with a start and an end point; the call returns the hit view, the button,
  // since (10,10) lies in it. The panel's recogniser sees both fingers in one set per phase, and
  // ended carries the last positions.
  EXPECT_EQ(window_->sendMultiTouchSequence({{{10, 10}, {30, 12}}, {{50, 60}, {70, 62}}}), button_);
  EXPECT_EQ(calls_, (Strings{"began 2 2 (10,10) (50,60)", "moved 2 2 (30,12) (70,62)",
                             "ended 2 2 (30,12) (70,62)", "button up inside"}));
  EXPECT_EQ(recording->numberOfTouches(), 0u) << "reset after the sequence";

  // Paths of different lengths are no sequence at all.
  calls_.clear();
  // Unequal path lengths and an empty list both return null and deliver no phase to anything.
  EXPECT_EQ(window_->sendMultiTouchSequence({{{10, 10}, {30, 12}}, {{50, 60}}}), nullptr);
  EXPECT_EQ(window_->sendMultiTouchSequence({}), nullptr);
  EXPECT_TRUE(calls_.empty());

  // One finger through the same entry counts one touch.
  window_->sendTouchSequence({{10, 10}});
  // A one-point path has no move, so only began and ended are reported.
  EXPECT_EQ(calls_, (Strings{"began 1 1 (10,10)", "ended 1 1 (10,10)", "button up inside"}));
}

}  // namespace
}  // namespace kw
