// Custom presentations: a presented controller's transitioning delegate may hand the
// presentation (and later the dismissal) an animator of its own, and an interaction
// controller that drives that animator by hand.
//
// The animator gets a transition context: a container view over the window, the "from" and
// "to" controllers, and completeTransition, which the animator must call when its animations
// end (with NO when the transition was cancelled). The presentation is only in place once
// completeTransition(true) was called; completeTransition(false) puts everything back as it
// was before the transition began, and the appearance calls are undone in the platform's way.
//
// UIPercentDrivenInteractiveTransition drives an animator by a completion fraction: the
// animator's UIView animations run at once as always, but their completions wait until the
// interaction finishes or is cancelled, and then come after the part of the duration that is
// left (finish) or done (cancel) on the platform clock.
//
// Main thread only. Delegates and animators are owned by whoever made them; the context
// keeps the animator alive until the transition completes.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/uikit/UIView.h"

namespace kw {

class UIViewController;
class UIViewControllerAnimatedTransitioning;

enum class UITransitionContextKey { From, To };

class UIViewControllerContextTransitioning {
 public:
  virtual ~UIViewControllerContextTransitioning() = default;
  virtual std::shared_ptr<UIView> containerView() const = 0;
  virtual std::shared_ptr<UIViewController> viewControllerForKey(
      UITransitionContextKey key) const = 0;
  // The view of that controller.
  std::shared_ptr<UIView> viewForKey(UITransitionContextKey key) const;
  virtual bool isAnimated() const = 0;
  virtual bool isInteractive() const = 0;
  virtual bool transitionWasCancelled() const = 0;
  // Told by the interaction controller.
  virtual void updateInteractiveTransition(double percentComplete) = 0;
  virtual void finishInteractiveTransition() = 0;
  virtual void cancelInteractiveTransition() = 0;
  // Called by the animator once; later calls do nothing.
  virtual void completeTransition(bool didComplete) = 0;
  virtual std::shared_ptr<UIViewControllerAnimatedTransitioning> animator() const = 0;
};

class UIViewControllerAnimatedTransitioning {
 public:
  virtual ~UIViewControllerAnimatedTransitioning() = default;
  virtual double transitionDuration(
      const std::shared_ptr<UIViewControllerContextTransitioning>& context) = 0;
  virtual void animateTransition(
      const std::shared_ptr<UIViewControllerContextTransitioning>& context) = 0;
  virtual void animationEnded(bool /*transitionCompleted*/) {}
};

class UIViewControllerInteractiveTransitioning {
 public:
  virtual ~UIViewControllerInteractiveTransitioning() = default;
  virtual void startInteractiveTransition(
      const std::shared_ptr<UIViewControllerContextTransitioning>& context) = 0;
};

// Every operation is optional; nullptr stands for "does not answer" (the platform's own
// transition, or no interaction).
class UIViewControllerTransitioningDelegate {
 public:
  virtual ~UIViewControllerTransitioningDelegate() = default;
  virtual std::shared_ptr<UIViewControllerAnimatedTransitioning>
  animationControllerForPresentedController(const std::shared_ptr<UIViewController>& /*presented*/,
                                            const std::shared_ptr<UIViewController>& /*presenting*/,
                                            const std::shared_ptr<UIViewController>& /*source*/) {
    return nullptr;
  }
  virtual std::shared_ptr<UIViewControllerAnimatedTransitioning>
  animationControllerForDismissedController(const std::shared_ptr<UIViewController>&) {
    return nullptr;
  }
  virtual std::shared_ptr<UIViewControllerInteractiveTransitioning>
  interactionControllerForPresentation(
      const std::shared_ptr<UIViewControllerAnimatedTransitioning>&) {
    return nullptr;
  }
  virtual std::shared_ptr<UIViewControllerInteractiveTransitioning>
  interactionControllerForDismissal(const std::shared_ptr<UIViewControllerAnimatedTransitioning>&) {
    return nullptr;
  }
};

class UIPercentDrivenInteractiveTransition
    : public UIViewControllerInteractiveTransitioning,
      public std::enable_shared_from_this<UIPercentDrivenInteractiveTransition> {
 public:
  void startInteractiveTransition(
      const std::shared_ptr<UIViewControllerContextTransitioning>& context) override;
  // Clamped to 0..1. Each does nothing without a transition in progress.
  void updateInteractiveTransition(double percentComplete);
  void finishInteractiveTransition();
  void cancelInteractiveTransition();

  double percentComplete() const { return percentComplete_; }
  // The animator's duration, once a transition started.
  double duration() const { return duration_; }
  bool isInProgress() const { return context_ != nullptr; }

 private:
  void release(double scale);

  std::shared_ptr<UIViewControllerContextTransitioning> context_;
  std::vector<UIView::HeldAnimation> held_;
  double percentComplete_ = 0;
  double duration_ = 0;
};

// The platform's context, for UIViewController's custom presentations.
class UITransitionContext final : public UIViewControllerContextTransitioning {
 public:
  UITransitionContext(std::shared_ptr<UIView> container, std::shared_ptr<UIViewController> from,
                      std::shared_ptr<UIViewController> to, bool animated, bool interactive,
                      std::shared_ptr<UIViewControllerAnimatedTransitioning> animator,
                      std::function<void(bool didComplete)> completion);
  std::shared_ptr<UIView> containerView() const override { return container_; }
  std::shared_ptr<UIViewController> viewControllerForKey(UITransitionContextKey key) const override;
  bool isAnimated() const override { return animated_; }
  bool isInteractive() const override { return interactive_; }
  bool transitionWasCancelled() const override { return cancelled_; }
  void updateInteractiveTransition(double) override {}
  void finishInteractiveTransition() override { cancelled_ = false; }
  void cancelInteractiveTransition() override { cancelled_ = true; }
  void completeTransition(bool didComplete) override;
  std::shared_ptr<UIViewControllerAnimatedTransitioning> animator() const override {
    return animator_;
  }

 private:
  std::shared_ptr<UIView> container_;
  std::shared_ptr<UIViewController> from_;
  std::shared_ptr<UIViewController> to_;
  bool animated_;
  bool interactive_;
  bool cancelled_ = false;
  std::shared_ptr<UIViewControllerAnimatedTransitioning> animator_;
  std::function<void(bool)> completion_;
};

}  // namespace kw
