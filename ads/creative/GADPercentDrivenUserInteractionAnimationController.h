// GADPercentDrivenUserInteractionAnimationController: drives the swipe transition by the
// user's pan. It is the presented page's transitioning delegate (the swipe animation both
// ways, itself as the interaction of the presentation), turns the pan's vertical position into
// the completed fraction, and on release finishes the transition when the finger moves on in
// the transition's direction, else cancels it, telling its delegate either way.
//
// Main thread only; the delegate is not owned.
#pragma once

#include <memory>

#include "ads/creative/GADViewControllerFullScreenSwipeAnimation.h"
#include "platform/uikit/UIGestureRecognizer.h"

class GADPercentDrivenUserInteractionAnimationController;

class GADPercentDrivenUserInteractionAnimationControllerDelegate {
 public:
  virtual ~GADPercentDrivenUserInteractionAnimationControllerDelegate() = default;
  virtual void animationControllerDidFinishAnimationTransition(
      GADPercentDrivenUserInteractionAnimationController& controller) = 0;
  virtual void animationControllerDidCancelAnimationTransition(
      GADPercentDrivenUserInteractionAnimationController& controller) = 0;
};

class GADPercentDrivenUserInteractionAnimationController
    : public kw::UIPercentDrivenInteractiveTransition,
      public kw::UIViewControllerTransitioningDelegate {
 public:
  // nullptr on systems before 7.0 or without an animation.
  static std::shared_ptr<GADPercentDrivenUserInteractionAnimationController> make(
      std::shared_ptr<GADViewControllerFullScreenSwipeAnimation> animation);

  const std::shared_ptr<GADViewControllerFullScreenSwipeAnimation>& animation() const {
    return animation_;
  }
  std::shared_ptr<GADPercentDrivenUserInteractionAnimationControllerDelegate> delegate() const {
    return delegate_.lock();
  }
  void setDelegate(std::weak_ptr<GADPercentDrivenUserInteractionAnimationControllerDelegate> d) {
    delegate_ = std::move(d);
  }

  bool isAnimatingTopToBottom() const;
  bool isAnimatingBottomToTop() const { return !isAnimatingTopToBottom(); }
  // The completed fraction for a pan at window y `y` on a screen `screenHeight` tall: how far
  // the finger went from the start towards the edge the page comes from, held to 0..1 (a pan
  // that starts at that edge counts as all or nothing).
  double fractionForLocation(double y, double screenHeight) const;

  // Changed: updates the fraction. Ended: finishes or cancels by the vertical velocity.
  // Cancelled or failed: cancels. Began: nothing, the transition is only starting.
  void handlePanGesture(kw::UIPanGestureRecognizer& pan);

  // Transitioning delegate.
  std::shared_ptr<kw::UIViewControllerAnimatedTransitioning>
  animationControllerForPresentedController(
      const std::shared_ptr<kw::UIViewController>& presented,
      const std::shared_ptr<kw::UIViewController>& presenting,
      const std::shared_ptr<kw::UIViewController>& source) override;
  std::shared_ptr<kw::UIViewControllerAnimatedTransitioning>
  animationControllerForDismissedController(
      const std::shared_ptr<kw::UIViewController>& dismissed) override;
  std::shared_ptr<kw::UIViewControllerInteractiveTransitioning>
  interactionControllerForPresentation(
      const std::shared_ptr<kw::UIViewControllerAnimatedTransitioning>& animator) override;

 private:
  explicit GADPercentDrivenUserInteractionAnimationController(
      std::shared_ptr<GADViewControllerFullScreenSwipeAnimation> animation)
      : animation_(std::move(animation)) {}

  std::shared_ptr<GADViewControllerFullScreenSwipeAnimation> animation_;
  std::weak_ptr<GADPercentDrivenUserInteractionAnimationControllerDelegate> delegate_;
};
