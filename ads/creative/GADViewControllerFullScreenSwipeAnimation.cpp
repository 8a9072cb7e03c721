/*
 * Builds and runs the frame animation that slides a full-screen page in from above or below the
 * touch, then slides it back on dismissal. animateTransition chooses one of three step builders
 * from presenting_ and direction_. The two presentation builders share presentationContext, which
 * saves the page's start frame, the snapshot's end frame and whether a snapshot was shown. The
 * restoring builder reads those saved values to reverse the move. willAnimatePresentation or
 * willAnimateDismissal has to be called before each transition, and a dismissal only makes sense
 * after a presentation on the same object.
 */
#include "ads/creative/GADViewControllerFullScreenSwipeAnimation.h"

#include "ads/core/device/GADDevice.h"
#include "platform/uikit/UIViewController.h"

using kw::UITransitionContextKey;

std::shared_ptr<GADViewControllerFullScreenSwipeAnimation>
GADViewControllerFullScreenSwipeAnimation::make() {
  // Below system 7.0 no animation object is made at all.
  if (!GADDevice::currentDevice().isOSAtLeastMajor(7, 0, 0)) return nullptr;
  return std::shared_ptr<GADViewControllerFullScreenSwipeAnimation>(
      new GADViewControllerFullScreenSwipeAnimation());
}

double GADViewControllerFullScreenSwipeAnimation::transitionDuration(
    const std::shared_ptr<kw::UIViewControllerContextTransitioning>&) {
  // The context is ignored; every transition lasts transitionDuration_, 1.0 seconds unless set.
  return transitionDuration_;
}

GADAnimationContext GADViewControllerFullScreenSwipeAnimation::
    animationContextForTopToBottomAnimationPresentationWithTransitionContext(
        const std::shared_ptr<kw::UIViewControllerContextTransitioning>& context) {
  return presentationContext(context, true);
}

GADAnimationContext GADViewControllerFullScreenSwipeAnimation::
    animationContextForBottomToTopAnimationPresentationWithTransitionContext(
        const std::shared_ptr<kw::UIViewControllerContextTransitioning>& context) {
  return presentationContext(context, false);
}

GADAnimationContext GADViewControllerFullScreenSwipeAnimation::presentationContext(
    const std::shared_ptr<kw::UIViewControllerContextTransitioning>& context, bool topToBottom) {
  auto container = context->containerView();
  const kw::CGRect C = container->bounds();
  const double H = C.size.height;
  GADAnimationContext step;
  step.animatedViewController = context->viewControllerForKey(UITransitionContextKey::To);
  // The page always ends filling the container.
  step.animatedViewEndFrame = C;

  bool draggable = false;
  // Worked example with H=568 and the ad at y=100, height 50. Top to bottom: the snapshot ends at
  // y=568, off the bottom, and the page starts at y=100-568=-468, its bottom edge on the ad's top.
  // Bottom to top: the snapshot ends at y=-50 and the page starts at y=150, the ad's bottom edge.
  if (draggableView_) {
    const kw::CGRect D =
        draggableView_->convertRectToView(draggableView_->bounds(), container.get());
    step.draggableViewScreenshot = draggableView_->snapshotViewAfterScreenUpdates(true);
    step.draggableViewStartFrame = D;
    step.draggableViewEndFrame =
        topToBottom ? kw::CGRectMake(D.origin.x, H, D.size.width, D.size.height)
                    : kw::CGRectMake(D.origin.x, -D.size.height, D.size.width, D.size.height);
    step.animatedViewStartFrame =
        topToBottom ? kw::CGRectMake(C.origin.x, D.origin.y - H, C.size.width, H)
                    : kw::CGRectMake(C.origin.x, D.origin.y + D.size.height, C.size.width, H);
    draggableViewEndFrameAfterAnimation_ = step.draggableViewEndFrame;
    // An invalid draggable step is stripped by the check, and the page falls back to the
    // touch-based start below.
    draggable = !removeDraggableViewAnimationIfInvalidForAnimationContext(step);
  }
  if (!draggable) {
    // The page's edge sits at the touch. With startY_=200 and H=568, top to bottom starts at
    // y=-368 (bottom edge at 200); bottom to top starts at y=200.
    step.animatedViewStartFrame = topToBottom
                                      ? kw::CGRectMake(C.origin.x, startY_ - H, C.size.width, H)
                                      : kw::CGRectMake(C.origin.x, startY_, C.size.width, H);
  }
  // These saved values are all the dismissal has to reverse the presentation.
  animatedViewFrameBeforeAnimation_ = step.animatedViewStartFrame;
  draggableViewShownOnPresentation_ = draggable;
  return step;
}

GADAnimationContext
GADViewControllerFullScreenSwipeAnimation::animationContextForRestoringAnimationToSavedState(
    const std::shared_ptr<kw::UIViewControllerContextTransitioning>& context) {
  auto container = context->containerView();
  GADAnimationContext step;
  // On dismissal the page is the From controller. It moves from wherever it is now back to where
  // the presentation started it.
  step.animatedViewController = context->viewControllerForKey(UITransitionContextKey::From);
  if (step.animatedViewController)
    step.animatedViewStartFrame = step.animatedViewController->view()->frame();
  step.animatedViewEndFrame = animatedViewFrameBeforeAnimation_;
  // The snapshot comes back only if the presentation showed one, from its pushed-out frame to the
  // ad's current place.
  if (draggableView_ && draggableViewShownOnPresentation_) {
    step.draggableViewScreenshot = draggableView_->snapshotViewAfterScreenUpdates(true);
    step.draggableViewStartFrame = draggableViewEndFrameAfterAnimation_;
    step.draggableViewEndFrame =
        draggableView_->convertRectToView(draggableView_->bounds(), container.get());
  }
  return step;
}

bool GADViewControllerFullScreenSwipeAnimation::
    removeDraggableViewAnimationIfInvalidForAnimationContext(GADAnimationContext& context) {
  // Converting bounds through a transform can change the size, so the frames must match the ad's
  // untransformed size; with no draggable view the expected size is zero.
  const kw::CGSize size = draggableView_ ? draggableView_->bounds().size : kw::CGSizeZero;
  const bool valid =
      context.draggableViewStartFrame.size == size && context.draggableViewEndFrame.size == size;
  // The return value is true when the step was stripped, not when it is valid.
  if (valid) return false;
  context.draggableViewScreenshot = nullptr;
  context.draggableViewStartFrame = kw::CGRectZero;
  context.draggableViewEndFrame = kw::CGRectZero;
  draggableViewEndFrameAfterAnimation_ = kw::CGRectZero;
  return true;
}

void GADViewControllerFullScreenSwipeAnimation::animateTransition(
    const std::shared_ptr<kw::UIViewControllerContextTransitioning>& context) {
  auto container = context->containerView();
  auto from = context->viewForKey(UITransitionContextKey::From);
  auto to = context->viewForKey(UITransitionContextKey::To);
  // The page's view is on top either way.
  container->addSubview(presenting_ ? from : to);
  container->addSubview(presenting_ ? to : from);

  // A direction of 1 means top to bottom; every other value, 0 included, means bottom to top.
  GADAnimationContext step =
      !presenting_ ? animationContextForRestoringAnimationToSavedState(context)
      : direction_ == 1
          ? animationContextForTopToBottomAnimationPresentationWithTransitionContext(context)
          : animationContextForBottomToTopAnimationPresentationWithTransitionContext(context);
  auto screenshot = step.draggableViewScreenshot;
  if (screenshot) {
    screenshot->setFrame(step.draggableViewStartFrame);
    // The snapshot is added after both views, so it stays above the page while it moves.
    container->addSubview(screenshot);
  }
  auto animated = step.animatedViewController ? step.animatedViewController->view() : nullptr;
  // The start frames are set before the animation block so the animation runs from them.
  if (animated) animated->setFrame(step.animatedViewStartFrame);
  kw::UIView::animateWithDuration(
      transitionDuration(context),
      [screenshot, animated, step] {
        if (screenshot) screenshot->setFrame(step.draggableViewEndFrame);
        if (animated) animated->setFrame(step.animatedViewEndFrame);
      },
      [context](bool) { context->completeTransition(!context->transitionWasCancelled()); });
}
