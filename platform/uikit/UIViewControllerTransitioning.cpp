/*
 * Implements the transition context that custom presentations hand to an animator, and the
 * percent-driven interaction controller. That controller lets the animator's UIView animations
 * start at once but holds their completions, then schedules each completion on the main run loop
 * when the interaction finishes or is cancelled.
 */
#include "platform/uikit/UIViewControllerTransitioning.h"

#include <algorithm>

#include "platform/runloop/RunLoop.h"
#include "platform/uikit/UIViewController.h"

namespace kw {

std::shared_ptr<UIView> UIViewControllerContextTransitioning::viewForKey(
    UITransitionContextKey key) const {
  auto controller = viewControllerForKey(key);
  return controller ? controller->view() : nullptr;
}

UITransitionContext::UITransitionContext(
    std::shared_ptr<UIView> container, std::shared_ptr<UIViewController> from,
    std::shared_ptr<UIViewController> to, bool animated, bool interactive,
    std::shared_ptr<UIViewControllerAnimatedTransitioning> animator,
    std::function<void(bool)> completion)
    : container_(std::move(container)),
      from_(std::move(from)),
      to_(std::move(to)),
      animated_(animated),
      interactive_(interactive),
      animator_(std::move(animator)),
      completion_(std::move(completion)) {}

std::shared_ptr<UIViewController> UITransitionContext::viewControllerForKey(
    UITransitionContextKey key) const {
  return key == UITransitionContextKey::From ? from_ : to_;
}

void UITransitionContext::completeTransition(bool didComplete) {
  // Taking the completion out first makes any later or reentrant call return early, so it runs at
  // most once.
  auto completion = std::exchange(completion_, nullptr);
  if (!completion) return;
  // A local copy, so animationEnded still reaches the animator even if the completion releases
  // this context.
  auto animator = animator_;
  completion(didComplete);
  if (animator) animator->animationEnded(didComplete);
}

void UIPercentDrivenInteractiveTransition::startInteractiveTransition(
    const std::shared_ptr<UIViewControllerContextTransitioning>& context) {
  // A start while a transition is already in progress is ignored.
  if (!context || context_) return;
  // Keeps this controller alive while the animator runs; it must already be owned by a shared_ptr.
  auto keep = shared_from_this();
  context_ = context;
  percentComplete_ = 0;
  auto animator = context->animator();
  // A negative duration counts as zero, and so does a missing animator.
  duration_ = animator ? std::max(0.0, animator->transitionDuration(context)) : 0;
  UIView::beginHoldingAnimations();
  if (animator) animator->animateTransition(context);
  // Collects every animation the animator started between the begin and end holding calls.
  held_ = UIView::endHoldingAnimations();
}

void UIPercentDrivenInteractiveTransition::updateInteractiveTransition(double percentComplete) {
  if (!context_) return;
  // A fraction outside 0..1 (a drag past either end) or none at all holds at the nearer end.
  percentComplete_ = percentComplete >= 0 ? std::min(percentComplete, 1.0) : 0.0;
  context_->updateInteractiveTransition(percentComplete_);
}

void UIPercentDrivenInteractiveTransition::finishInteractiveTransition() {
  if (!context_) return;
  context_->finishInteractiveTransition();
  // Finishing plays out the part left. For example, at 0.3 a 2 s animation completes after 1.4 s.
  release(1 - percentComplete_);
}

void UIPercentDrivenInteractiveTransition::cancelInteractiveTransition() {
  if (!context_) return;
  context_->cancelInteractiveTransition();
  // Cancelling plays back the part done. For example, at 0.3 a 2 s animation completes after 0.6
  // s.
  release(percentComplete_);
}

void UIPercentDrivenInteractiveTransition::release(double scale) {
  auto held = std::exchange(held_, {});
  // Cleared before scheduling, so isInProgress turns false and further updates, finishes and
  // cancels do nothing.
  context_ = nullptr;
  for (auto& animation : held) {
    const double seconds = UIView::areAnimationsEnabled() ? animation.seconds * scale : 0;
    // A zero or negative scaled time, or animations being disabled, skips the timer and performs
    // the completion on the run loop directly.
    if (seconds <= 0) {
      RunLoop::main().perform(std::move(animation.finish));
    } else {
      RunLoop::main().addTimerSeconds(seconds, false, std::move(animation.finish));
    }
  }
}

}  // namespace kw
