/*
 * Drives an interactive swipe transition from a pan gesture. The controller acts as the
 * transitioning delegate, handing the one swipe animation out for both presentation and dismissal,
 * and as the percent-driven interaction for presentation. handlePanGesture turns each move into a
 * completed fraction through fractionForLocation. On release it finishes or cancels, and tells the
 * weakly held delegate either way.
 */
#include "ads/creative/GADPercentDrivenUserInteractionAnimationController.h"

#include <algorithm>
#include <cmath>

#include "ads/core/device/GADDevice.h"
#include "platform/uikit/UIScreen.h"

std::shared_ptr<GADPercentDrivenUserInteractionAnimationController>
GADPercentDrivenUserInteractionAnimationController::make(
    std::shared_ptr<GADViewControllerFullScreenSwipeAnimation> animation) {
  // Either condition gives nullptr. new is used because the constructor is private, so
  // std::make_shared could not reach it.
  if (!animation || !GADDevice::currentDevice().isOSAtLeastMajor(7, 0, 0)) return nullptr;
  return std::shared_ptr<GADPercentDrivenUserInteractionAnimationController>(
      new GADPercentDrivenUserInteractionAnimationController(std::move(animation)));
}

bool GADPercentDrivenUserInteractionAnimationController::isAnimatingTopToBottom() const {
  // Dismissal plays the presentation backwards, so the direction that counts as top to bottom
  // flips: direction 1 when presenting, direction 2 when dismissing.
  return animation_->isPresenting() ? animation_->direction() == 1 : animation_->direction() == 2;
}

double GADPercentDrivenUserInteractionAnimationController::fractionForLocation(
    double y, double screenHeight) const {
  const double startY = animation_->startY();
  // Example, direction 1: startY 100, screenHeight 600 and y 350 give moved 250, room 500 and
  // fraction 0.5. Any other direction measures upwards: startY 400 and y 100 give moved 300, room
  // 400 and fraction 0.75.
  const double moved = animation_->direction() == 1 ? y - startY : startY - y;
  const double room = animation_->direction() == 1 ? screenHeight - startY : startY;
  // A pan that starts at the edge has no room to move: all or nothing, never a division by
  // zero or a fraction past either end.
  if (!(room > 0)) return moved > 0 ? 1.0 : 0.0;
  const double fraction = moved / room;
  // A finger past the far edge or back behind the start is clamped, and a NaN or infinite fraction
  // counts as 0.
  return std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
}

void GADPercentDrivenUserInteractionAnimationController::handlePanGesture(
    kw::UIPanGestureRecognizer& pan) {
  // Keeps this controller alive through the delegate calls, in case the delegate drops its last
  // reference to it mid-call.
  auto keep = shared_from_this();
  auto delegate = this->delegate();
  switch (pan.state()) {
    case kw::UIGestureRecognizerState::Began:
      return;
    case kw::UIGestureRecognizerState::Changed: {
      const double H = kw::UIScreen::mainScreen()->bounds().size.height;
      updateInteractiveTransition(fractionForLocation(pan.locationInView(nullptr).y, H));
      return;
    }
    case kw::UIGestureRecognizerState::Ended: {
      const double vy = pan.velocityInView(nullptr).y;
      // A zero velocity, or one pointing back against the transition, cancels.
      if ((isAnimatingTopToBottom() && vy > 0) || (isAnimatingBottomToTop() && vy < 0)) {
        finishInteractiveTransition();
        if (delegate) delegate->animationControllerDidFinishAnimationTransition(*this);
      } else {
        cancelInteractiveTransition();
        if (delegate) delegate->animationControllerDidCancelAnimationTransition(*this);
      }
      return;
    }
    default:
      cancelInteractiveTransition();
      if (delegate) delegate->animationControllerDidCancelAnimationTransition(*this);
  }
}

std::shared_ptr<kw::UIViewControllerAnimatedTransitioning>
GADPercentDrivenUserInteractionAnimationController::animationControllerForPresentedController(
    const std::shared_ptr<kw::UIViewController>&, const std::shared_ptr<kw::UIViewController>&,
    const std::shared_ptr<kw::UIViewController>&) {
  animation_->willAnimatePresentation();
  return animation_;
}

std::shared_ptr<kw::UIViewControllerAnimatedTransitioning>
GADPercentDrivenUserInteractionAnimationController::animationControllerForDismissedController(
    const std::shared_ptr<kw::UIViewController>&) {
  animation_->willAnimateDismissal();
  return animation_;
}

std::shared_ptr<kw::UIViewControllerInteractiveTransitioning>
GADPercentDrivenUserInteractionAnimationController::interactionControllerForPresentation(
    const std::shared_ptr<kw::UIViewControllerAnimatedTransitioning>&) {
  return std::static_pointer_cast<kw::UIPercentDrivenInteractiveTransition>(shared_from_this());
}
