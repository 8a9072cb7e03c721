// GADViewControllerFullScreenSwipeAnimation: the transition that pulls a full-screen page over
// the application from a swipe on a banner, and pushes it back when the page closes. The page
// comes in from the top (direction 1) or the bottom (anything else), its edge at the touch or,
// for a draggable ad, at the ad's edge while a snapshot of the ad is pushed out of the way.
// The dismissal restores what the presentation moved.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/uikit/UIViewControllerTransitioning.h"

// The frames of one animation step.
struct GADAnimationContext {
  std::shared_ptr<kw::UIViewController> animatedViewController;
  kw::CGRect animatedViewStartFrame = kw::CGRectZero;
  kw::CGRect animatedViewEndFrame = kw::CGRectZero;
  kw::CGRect draggableViewStartFrame = kw::CGRectZero;
  kw::CGRect draggableViewEndFrame = kw::CGRectZero;
  std::shared_ptr<kw::UIView> draggableViewScreenshot;
};

class GADViewControllerFullScreenSwipeAnimation : public kw::UIViewControllerAnimatedTransitioning {
 public:
  // nullptr on systems before 7.0.
  static std::shared_ptr<GADViewControllerFullScreenSwipeAnimation> make();

  // 1 top to bottom, 2 bottom to top, 0 none (treated as bottom to top).
  int64_t direction() const { return direction_; }
  void setDirection(int64_t direction) { direction_ = direction; }
  // The window y where the pan began.
  double startY() const { return startY_; }
  void setStartY(double y) { startY_ = y; }
  // The ad view when the ad is draggable, else nullptr.
  const std::shared_ptr<kw::UIView>& draggableView() const { return draggableView_; }
  void setDraggableView(std::shared_ptr<kw::UIView> view) { draggableView_ = std::move(view); }
  void setTransitionDuration(double seconds) { transitionDuration_ = seconds; }
  bool isPresenting() const { return presenting_; }
  kw::CGRect draggableViewEndFrameAfterAnimation() const {
    return draggableViewEndFrameAfterAnimation_;
  }
  kw::CGRect animatedViewFrameBeforeAnimation() const { return animatedViewFrameBeforeAnimation_; }
  bool draggableViewShownOnPresentation() const { return draggableViewShownOnPresentation_; }

  void willAnimatePresentation() { presenting_ = true; }
  void willAnimateDismissal() { presenting_ = false; }

  double transitionDuration(
      const std::shared_ptr<kw::UIViewControllerContextTransitioning>& context) override;
  void animateTransition(
      const std::shared_ptr<kw::UIViewControllerContextTransitioning>& context) override;

  // The frames of each kind of step; the presentation builders remember what the dismissal
  // restores.
  GADAnimationContext animationContextForTopToBottomAnimationPresentationWithTransitionContext(
      const std::shared_ptr<kw::UIViewControllerContextTransitioning>& context);
  GADAnimationContext animationContextForBottomToTopAnimationPresentationWithTransitionContext(
      const std::shared_ptr<kw::UIViewControllerContextTransitioning>& context);
  GADAnimationContext animationContextForRestoringAnimationToSavedState(
      const std::shared_ptr<kw::UIViewControllerContextTransitioning>& context);
  // A draggable step whose frames no longer match the ad view's size (a transform, say)
  // loses its snapshot and draggable frames; true when it did.
  bool removeDraggableViewAnimationIfInvalidForAnimationContext(GADAnimationContext& context);

 private:
  GADViewControllerFullScreenSwipeAnimation() = default;
  GADAnimationContext presentationContext(
      const std::shared_ptr<kw::UIViewControllerContextTransitioning>& context, bool topToBottom);

  int64_t direction_ = 0;
  double startY_ = 0;
  std::shared_ptr<kw::UIView> draggableView_;
  double transitionDuration_ = 1.0;
  bool presenting_ = false;
  kw::CGRect draggableViewEndFrameAfterAnimation_ = kw::CGRectZero;
  kw::CGRect animatedViewFrameBeforeAnimation_ = kw::CGRectZero;
  bool draggableViewShownOnPresentation_ = false;
};
