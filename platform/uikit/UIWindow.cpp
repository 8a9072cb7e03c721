/*
 * Implements the window. It keeps the root controller's view as a subview filling its bounds,
 * sends the root appearance calls when the window is shown or hidden or the root is replaced, and
 * reports key and visibility changes to the shared application. It also synthesizes touch
 * sequences: the first finger's first point is hit-tested, and every finger becomes a touch on
 * that view. Each phase goes first to the enabled recognisers of that view and its ancestors, then
 * to the view itself, unless a recogniser that has recognised cancels touches in view. tap and pan
 * build one-finger sequences on top of this.
 */
#include "platform/uikit/UIWindow.h"

#include <algorithm>

#include "platform/runloop/Clock.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIViewController.h"

namespace kw {

namespace {

double clockSeconds() {
  return Clock::toSeconds(Clock::current().now().time_since_epoch());
}

}  // namespace

UIWindow::UIWindow(CGRect frame) : UIView(frame) {
  // Calls the base class directly, so visible_ stays false and the application hears nothing until
  // the window is first shown.
  UIView::setHidden(true);
}

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> controller) {
  // Setting the same controller again sends no appearance calls.
  if (controller == root_) return;
  auto old = root_;
  // Appearance calls are sent only while the window is both marked visible and not hidden.
  bool shown = visible_ && !isHidden();
  if (old && shown) old->beginAppearanceTransition(false, false);
  root_ = std::move(controller);
  if (root_) {
    auto view = root_->view();
    view->setFrame(bounds());
    addSubview(view);
    if (shown) root_->beginAppearanceTransition(true, false);
  }
  // The old view is touched only when loaded and still a direct subview here; a view already moved
  // elsewhere stays where it is.
  if (old && old->isViewLoaded() && old->view()->superview().get() == this) {
    old->view()->removeFromSuperview();
  }
  // The new screen is on the display before it is told that it appeared.
  if (root_ && shown) UIApplication::sharedApplication()->windowDisplayed(*this);
  // The old controller finishes disappearing before the new one finishes appearing.
  if (old && shown) old->endAppearanceTransition();
  if (root_ && shown) root_->endAppearanceTransition();
}

void UIWindow::makeKeyAndVisible() {
  makeKeyWindow();
  setHidden(false);
}

void UIWindow::makeKeyWindow() {
  UIApplication::sharedApplication()->windowBecameKey(sharedAs<UIWindow>());
}

bool UIWindow::isKeyWindow() const {
  return UIApplication::sharedApplication()->keyWindow().get() == this;
}

void UIWindow::setHidden(bool hidden) {
  UIView::setHidden(hidden);
  auto app = UIApplication::sharedApplication();
  // Acts only when visibility actually changes, so showing an already visible window again sends
  // no second appearance.
  if (!hidden && !visible_) {
    visible_ = true;
    app->windowBecameVisible(sharedAs<UIWindow>(), *this);
    if (root_) {
      root_->view()->setFrame(bounds());
      // Shown windows appear without animation, so begin and end come back to back.
      root_->beginAppearanceTransition(true, false);
      root_->endAppearanceTransition();
    }
  } else if (hidden && visible_) {
    visible_ = false;
    // Holds a reference to this window through the root's disappearance and the application's
    // windowHidden call.
    auto keep = sharedAs<UIWindow>();
    if (root_) {
      root_->beginAppearanceTransition(false, false);
      root_->endAppearanceTransition();
    }
    app->windowHidden(this);
  }
}

namespace {

// Depth first: the controller, then each child's subtree, then the chain of controllers it
// presented.
void collectControllers(const std::shared_ptr<UIViewController>& controller,
                        std::vector<std::shared_ptr<UIControllerEvents>>& out) {
  if (!controller) return;
  out.push_back(controller);
  for (auto& child : controller->childViewControllers()) collectControllers(child, out);
  collectControllers(controller->presentedViewController(), out);
}

}  // namespace

std::vector<std::shared_ptr<UIControllerEvents>> UIWindow::rotatingControllers() const {
  std::vector<std::shared_ptr<UIControllerEvents>> controllers;
  // Only the root and its chain of presented controllers rotate; children are left out.
  for (auto c = root_; c; c = c->presentedViewController()) controllers.push_back(c);
  return controllers;
}

std::vector<std::shared_ptr<UIControllerEvents>> UIWindow::allControllers() const {
  std::vector<std::shared_ptr<UIControllerEvents>> controllers;
  collectControllers(root_, controllers);
  return controllers;
}

std::shared_ptr<UIViewController> UIWindow::topViewController() const {
  auto top = root_;
  while (top && top->presentedViewController()) top = top->presentedViewController();
  return top;
}

std::shared_ptr<UIView> UIWindow::sendTouchSequence(const std::vector<CGPoint>& points,
                                                    const std::vector<double>& timestamps) {
  return sendMultiTouchSequence({points}, timestamps);
}

std::shared_ptr<UIView> UIWindow::sendMultiTouchSequence(
    const std::vector<std::vector<CGPoint>>& fingers, const std::vector<double>& timestamps) {
  // An empty or mismatched input delivers nothing and returns nullptr.
  if (fingers.empty() || fingers.front().empty()) return nullptr;
  const size_t steps = fingers.front().size();
  for (const auto& path : fingers) {
    if (path.size() != steps) return nullptr;
  }
  auto keep = sharedAs<UIWindow>();
  // Missing timestamps fall back to the clock's current time. For example, with three points and
  // one timestamp, only the first phase uses the given time.
  auto timeAt = [&](size_t i) { return i < timestamps.size() ? timestamps[i] : clockSeconds(); };
  UIEvent probe(UIEventTypeTouches, timeAt(0));
  // The first finger decides where the sequence goes; the others join its view, as fingers
  // that land together on one view do.
  auto hit = hitTest(convertPointFromView(fingers.front().front(), nullptr), &probe);
  if (!hit) return nullptr;

  UITouchSet touches;
  for (const auto& path : fingers) {
    auto touch = std::make_shared<UITouch>();
    touch->view_ = hit;
    touch->window_ = keep;
    touch->locationInWindow_ = path.front();
    touch->previousLocationInWindow_ = path.front();
    touches.push_back(std::move(touch));
  }

  // The recognisers of the hit view and its ancestors, nearest first.
  std::vector<std::shared_ptr<UIGestureRecognizer>> recognizers;
  for (auto v = hit; v; v = v->superview()) {
    for (const auto& r : v->gestureRecognizers()) {
      auto d = r->delegate();
      // The delegate is asked using the first touch only.
      if (r->isEnabled() && (!d || d->gestureRecognizerShouldReceiveTouch(r, *touches.front()))) {
        recognizers.push_back(r);
      }
    }
  }
  // Only one recogniser wins a sequence unless a delegate lets two recognise together.
  std::vector<std::shared_ptr<UIGestureRecognizer>> winners;
  for (const auto& r : recognizers) {
    std::weak_ptr<UIGestureRecognizer> weak = r;
    // A recogniser may win only if, for every earlier winner, one of the two delegates allows
    // recognising together. If A has won and neither delegate agrees for B, B's arbiter returns
    // false.
    r->setArbiter([&winners, weak](UIGestureRecognizer&) {
      auto me = weak.lock();
      if (!me) return false;
      for (const auto& w : winners) {
        auto mine = me->delegate();
        auto theirs = w->delegate();
        bool together =
            (mine &&
             mine->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(me, w)) ||
            (theirs &&
             theirs->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(w, me));
        if (!together) return false;
      }
      winners.push_back(me);
      return true;
    });
  }
  // Once the view has been cancelled it gets no further phases of this sequence.
  bool viewCancelled = false;

  auto deliver = [&](UITouchPhase phase, size_t i) {
    for (const auto& touch : touches) {
      touch->phase_ = phase;
      touch->timestamp_ = timeAt(i);
    }
    UIEvent event(UIEventTypeTouches, timeAt(i));
    event.setTouches(touches);
    for (const auto& r : recognizers) {
      auto s = r->state();
      // Recognisers that have failed, been cancelled or ended receive no later phases.
      if (s == UIGestureRecognizerState::Failed || s == UIGestureRecognizerState::Cancelled ||
          s == UIGestureRecognizerState::Ended) {
        continue;
      }
      switch (phase) {
        case UITouchPhase::Began:
          r->touchesBegan(touches, event);
          break;
        case UITouchPhase::Moved:
          r->touchesMoved(touches, event);
          break;
        case UITouchPhase::Ended:
          r->touchesEnded(touches, event);
          break;
        default:
          r->touchesCancelled(touches, event);
          break;
      }
    }
    if (viewCancelled) return;
    // Checked after the recognisers have seen this phase, so a recogniser that recognises on this
    // event already takes it from the view.
    bool taken = std::any_of(recognizers.begin(), recognizers.end(), [](const auto& r) {
      return r->hasRecognized() && r->cancelsTouchesInView();
    });
    if (taken) {
      viewCancelled = true;
      // When taken at Began, the view never saw the touches and is not told to cancel. Later, it
      // gets exactly one touchesCancelled.
      if (phase != UITouchPhase::Began) hit->touchesCancelled(touches, event);
      return;
    }
    switch (phase) {
      case UITouchPhase::Began:
        hit->touchesBegan(touches, event);
        break;
      case UITouchPhase::Moved:
        hit->touchesMoved(touches, event);
        break;
      case UITouchPhase::Ended:
        hit->touchesEnded(touches, event);
        break;
      default:
        hit->touchesCancelled(touches, event);
        break;
    }
  };
  deliver(UITouchPhase::Began, 0);
  for (size_t i = 1; i < steps; ++i) {
    for (size_t f = 0; f < touches.size(); ++f) {
      touches[f]->previousLocationInWindow_ = touches[f]->locationInWindow_;
      touches[f]->locationInWindow_ = fingers[f][i];
    }
    deliver(UITouchPhase::Moved, i);
  }
  // The ended phase reuses the last point's time. A single-point tap gets began and ended at index
  // 0, with no moved phase.
  deliver(UITouchPhase::Ended, steps - 1);
  // Resets every recogniser so the next sequence starts from its initial state.
  for (const auto& r : recognizers) r->reset();
  return hit;
}

std::shared_ptr<UIView> UIWindow::tap(CGPoint point) {
  return sendTouchSequence({point});
}

std::shared_ptr<UIView> UIWindow::pan(CGPoint from, CGPoint to, int steps, double duration) {
  // Steps below one count as one. The loop makes steps+1 points: with steps 4 and duration 0.2,
  // points fall at fractions 0, 0.25 and so on up to 1, 0.05 s apart.
  steps = std::max(1, steps);
  double start = clockSeconds();
  std::vector<CGPoint> points;
  std::vector<double> times;
  for (int i = 0; i <= steps; ++i) {
    double f = static_cast<double>(i) / steps;
    points.push_back({from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
    times.push_back(start + duration * f);
  }
  return sendTouchSequence(points, times);
}

}  // namespace kw
