/*
 * Runs the recogniser state machine and the tap and pan recognisers built on it. The delivery code
 * calls the touch methods, and the base methods record the first touch of each set. Subclasses
 * compare that touch's position with a starting point and call setState. setState checks the first
 * step out of Possible with the delegate and the arbiter, then sends the actions for Began,
 * Changed, Ended and Cancelled. sendActions works on a copy of the action list and uses
 * sendingActions_ and cancelWhenSent_ so that a cancel asked for by an action waits until the
 * outermost round of actions ends. reset clears the per-sequence state, including the arbiter.
 */
#include "platform/uikit/UIGestureRecognizer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kw {

namespace {

// Window points a touch may drift from its start before a tap fails or a pan begins; both tests
// use strict greater-than, so a drift of exactly 10 stays within.
constexpr double kSlop = 10;

double distance(CGPoint a, CGPoint b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

}  // namespace

void UIGestureRecognizer::addAction(Action action, const void* owner) {
  if (action) actions_.push_back({std::move(action), owner});
}

void UIGestureRecognizer::removeTarget(const void* owner) {
  // A null owner matches every entry, so removeTarget(nullptr) clears all actions, including ones
  // added without an owner.
  actions_.erase(std::remove_if(actions_.begin(), actions_.end(),
                                [&](const Entry& e) { return !owner || e.owner == owner; }),
                 actions_.end());
}

std::shared_ptr<UIView> UIGestureRecognizer::view() const {
  if (!view_ || !viewAsResponder_) return nullptr;
  // Shares the owner of the view (none while it is being made or destroyed).
  std::shared_ptr<UIResponder> owner = viewAsResponder_->weak_from_this().lock();
  if (!owner) return nullptr;
  return std::shared_ptr<UIView>(owner, view_);
}

bool UIGestureRecognizer::hasRecognized() const {
  // Ended counts as recognised, so a finished recogniser still holds its sequence until reset;
  // Possible, Cancelled and Failed do not.
  return state_ == UIGestureRecognizerState::Began || state_ == UIGestureRecognizerState::Changed ||
         state_ == UIGestureRecognizerState::Ended;
}

void UIGestureRecognizer::setState(UIGestureRecognizerState state) {
  // Only the first step from Possible to Began or Ended is checked; Changed or Cancelled from
  // Possible go through unchecked. The arbiter is asked only when there is no delegate or the
  // delegate agrees, and a refusal sets Failed without sending any actions.
  bool starting =
      state_ == UIGestureRecognizerState::Possible &&
      (state == UIGestureRecognizerState::Began || state == UIGestureRecognizerState::Ended);
  if (starting) {
    auto self = weak_from_this().lock();
    auto d = delegate_.lock();
    if ((d && !d->gestureRecognizerShouldBegin(self)) || (arbiter_ && !arbiter_(*this))) {
      state_ = UIGestureRecognizerState::Failed;
      return;
    }
  }
  state_ = state;
  // Possible and Failed are silent, so a failure never reaches the actions.
  if (state != UIGestureRecognizerState::Possible && state != UIGestureRecognizerState::Failed) {
    sendActions();
  }
}

void UIGestureRecognizer::sendActions() {
  // Keeps the recogniser alive in case an action drops its last owner. The list is copied so
  // actions may add or remove targets mid-loop; such changes apply from the next send.
  auto keep = weak_from_this().lock();
  auto entries = actions_;
  // A nested call, made when an action calls setState, runs its actions but leaves the deferred
  // cancel to the outermost call.
  const bool outer = !sendingActions_;
  sendingActions_ = true;
  for (auto& entry : entries) entry.action(*this);
  if (!outer) return;
  sendingActions_ = false;
  // std::exchange clears the flag, and the cancel happens only if the recogniser is still
  // recognising; the Cancelled step sends the actions once more.
  if (std::exchange(cancelWhenSent_, false) && hasRecognized()) {
    setState(UIGestureRecognizerState::Cancelled);
  }
}

void UIGestureRecognizer::setEnabled(bool enabled) {
  enabled_ = enabled;
  // Enabling, or disabling while not recognising or after Ended, only stores the flag.
  if (enabled || !hasRecognized() || state_ == UIGestureRecognizerState::Ended) return;
  // When the recogniser is disabled from inside an action, the cancel is put off so the actions
  // now running finish with the current state first.
  if (sendingActions_) {
    cancelWhenSent_ = true;
    return;
  }
  setState(UIGestureRecognizerState::Cancelled);
}

CGPoint UIGestureRecognizer::locationInView(const UICoordinateSpace* view) const {
  return touch_ ? touch_->locationInView(view) : CGPointZero;
}

void UIGestureRecognizer::touchesBegan(const UITouchSet& touches, const UIEvent&) {
  // Only the first touch is followed. An empty set keeps the previous touch but sets the count to
  // 0.
  if (!touches.empty()) touch_ = touches.front();
  touchCount_ = touches.size();
}
void UIGestureRecognizer::touchesMoved(const UITouchSet&, const UIEvent&) {}
void UIGestureRecognizer::touchesEnded(const UITouchSet&, const UIEvent&) {}
void UIGestureRecognizer::touchesCancelled(const UITouchSet&, const UIEvent&) {
  // A recogniser still in Possible stays there until reset.
  if (hasRecognized()) setState(UIGestureRecognizerState::Cancelled);
}

void UIGestureRecognizer::reset() {
  state_ = UIGestureRecognizerState::Possible;
  touch_ = nullptr;
  touchCount_ = 0;
  // The arbiter is cleared so each sequence starts without one until the delivery code sets it
  // again.
  arbiter_ = nullptr;
}

void UITapGestureRecognizer::touchesBegan(const UITouchSet& touches, const UIEvent& event) {
  UIGestureRecognizer::touchesBegan(touches, event);
  // The start point is in window coordinates, and it is CGPointZero when there is no touch.
  start_ = locationInView(nullptr);
}

void UITapGestureRecognizer::touchesMoved(const UITouchSet& touches, const UIEvent& event) {
  UIGestureRecognizer::touchesMoved(touches, event);
  // Example: from a start at (0,0), a move to (6,8) is exactly 10 away and keeps the tap possible,
  // while (6,9) is about 10.8 away and fails it.
  if (state() == UIGestureRecognizerState::Possible &&
      distance(start_, locationInView(nullptr)) > kSlop) {
    setState(UIGestureRecognizerState::Failed);
  }
}

void UITapGestureRecognizer::touchesEnded(const UITouchSet& touches, const UIEvent& event) {
  UIGestureRecognizer::touchesEnded(touches, event);
  // Lifting while still Possible recognises at once; this Possible→Ended step is the one setState
  // checks with the delegate and arbiter.
  if (state() == UIGestureRecognizerState::Possible) setState(UIGestureRecognizerState::Ended);
}

CGPoint UIPanGestureRecognizer::translationInView(const UIView*) const {
  CGPoint now = locationInView(nullptr);
  return {now.x - origin_.x, now.y - origin_.y};
}

void UIPanGestureRecognizer::setTranslation(CGPoint translation, const UIView*) {
  CGPoint now = locationInView(nullptr);
  // origin_ is moved so the translation reads `translation` right now. setTranslation(CGPointZero)
  // makes later translations count from the current point.
  origin_ = {now.x - translation.x, now.y - translation.y};
}

CGPoint UIPanGestureRecognizer::velocityInView(const UIView*) const {
  return velocity_;
}

void UIPanGestureRecognizer::touchesBegan(const UITouchSet& touches, const UIEvent& event) {
  UIGestureRecognizer::touchesBegan(touches, event);
  // Origin and last point both start at the down point. The timestamp is 0 when there is no touch.
  origin_ = last_ = locationInView(nullptr);
  lastTime_ = currentTouch() ? currentTouch()->timestamp() : 0;
  velocity_ = CGPointZero;
}

void UIPanGestureRecognizer::touchesMoved(const UITouchSet& touches, const UIEvent& event) {
  UIGestureRecognizer::touchesMoved(touches, event);
  if (!currentTouch()) return;
  CGPoint now = locationInView(nullptr);
  double dt = currentTouch()->timestamp() - lastTime_;
  // Velocity is the change since the previous move divided by the time between them: (0,0) at 1.0
  // s then (30,0) at 1.1 s gives (300,0). When dt is not positive, the last velocity is kept
  // instead of dividing by zero.
  if (dt > 0) velocity_ = {(now.x - last_.x) / dt, (now.y - last_.y) / dt};
  last_ = now;
  lastTime_ = currentTouch()->timestamp();
  if (state() == UIGestureRecognizerState::Possible) {
    // The distance is measured from origin_, not last_, so small moves add up until they pass the
    // slop.
    if (distance(origin_, now) > kSlop) setState(UIGestureRecognizerState::Began);
  } else if (state() == UIGestureRecognizerState::Began ||
             state() == UIGestureRecognizerState::Changed) {
    // Every later move sends Changed, even one that lands on the same point.
    setState(UIGestureRecognizerState::Changed);
  }
}

void UIPanGestureRecognizer::touchesEnded(const UITouchSet& touches, const UIEvent& event) {
  UIGestureRecognizer::touchesEnded(touches, event);
  if (state() == UIGestureRecognizerState::Began || state() == UIGestureRecognizerState::Changed) {
    setState(UIGestureRecognizerState::Ended);
  } else if (state() == UIGestureRecognizerState::Possible) {
    // Lifting before the drag passes the slop fails the pan.
    setState(UIGestureRecognizerState::Failed);
  }
}

void UIPanGestureRecognizer::reset() {
  UIGestureRecognizer::reset();
  // Only velocity is cleared here; origin_, last_ and lastTime_ are set again by touchesBegan.
  velocity_ = CGPointZero;
}

}  // namespace kw
