/*
 * Implements the controller's lazy view, its containment tree, modal presentation and dismissal,
 * and the forwarding of appearance state. Children are owned through shared pointers, and their
 * parents are reached through raw back pointers; presentation links work the same way, with
 * `presented_` owning and `presenting_` pointing back. Presenting and dismissing always act from
 * the family root. Each one links or unlinks controllers, moves views in the window and begins the
 * appearance transitions, then hands the ends to a `UITransition` or to a custom animator's finish
 * callback. Any modal transition in flight is finished before a new one starts. A mutex-guarded
 * table of exchangeable viewDidAppear/viewDidDisappear implementations is shared by all
 * controllers.
 */
#include "platform/uikit/UIViewController.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/foundation/Log.h"
#include "platform/foundation/Singleton.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UITransition.h"
#include "platform/uikit/UIViewControllerTransitioning.h"
#include "platform/uikit/UIWindow.h"

namespace kw {

namespace {

// Returns true for FullScreen, PageSheet, FormSheet and CurrentContext. When it is true, the
// presenter's view leaves the window and the presenter gets disappearance calls. For
// OverFullScreen it is false, so the presenter stays in the window and stays Appeared.
bool coversPresenter(UIModalPresentationStyle style) {
  return style != UIModalPresentationStyle::OverFullScreen &&
         style != UIModalPresentationStyle::OverCurrentContext &&
         style != UIModalPresentationStyle::Custom;
}

}  // namespace

UIViewController::UIViewController() = default;

UIViewController::UIViewController(std::string nibName) : nibName_(std::move(nibName)) {}

// Children and the presented controller hold raw pointers back to this controller, so those
// pointers are cleared here. The view is detached only if it still names this controller.
UIViewController::~UIViewController() {
  for (auto& child : children_) child->parent_ = nullptr;
  if (presented_) presented_->presenting_ = nullptr;
  if (view_ && view_->viewController() == this) view_->setViewController(nullptr);
}

// An overriding loadView may leave `view_` null, so a plain screen-sized view stands in.
// viewDidLoad runs once per load, after `view_` is set.
std::shared_ptr<UIView> UIViewController::view() {
  if (!view_) {
    loadView();
    if (!view_) setView(std::make_shared<UIView>(UIScreen::mainScreen()->bounds()));
    viewDidLoad();
  }
  return view_;
}

// The old view's back pointer is cleared only when it still names this controller, so a view
// handed to another controller keeps its new owner. Passing null detaches the view, and the next
// view() call loads a new one.
void UIViewController::setView(std::shared_ptr<UIView> view) {
  if (view_ && view_->viewController() == this) view_->setViewController(nullptr);
  view_ = std::move(view);
  if (view_) view_->setViewController(this);
}

void UIViewController::loadView() {
  auto v = std::make_shared<UIView>(UIScreen::mainScreen()->bounds());
  // With the flexible width and height mask, the view follows size changes of its superview.
  v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  setView(std::move(v));
}

void UIViewController::viewWillAppear(bool) {}
namespace {

std::mutex gAppearanceMutex;
// Indexed by the selector's enum value: ViewDidAppear is 0 and ViewDidDisappear is 1. An empty
// entry means the base implementation does nothing.
UIViewControllerAppearanceMethod gAppearanceMethods[2];

// The bool only exists to run the registration during static initialisation.
[[maybe_unused]] const bool gAppearanceReset = registerTestReset([] {
  std::lock_guard lock(gAppearanceMutex);
  for (auto& method : gAppearanceMethods) method = nullptr;
});

// Returns a copy taken under the lock, so the method runs after the lock is released. A
// replacement can therefore call exchangeAppearanceMethod without deadlocking on the non-recursive
// mutex.
UIViewControllerAppearanceMethod appearanceMethod(UIViewControllerAppearanceSelector selector) {
  std::lock_guard lock(gAppearanceMutex);
  return gAppearanceMethods[static_cast<int>(selector)];
}

}  // namespace

UIViewControllerAppearanceMethod UIViewController::exchangeAppearanceMethod(
    UIViewControllerAppearanceSelector selector, UIViewControllerAppearanceMethod replacement) {
  std::lock_guard lock(gAppearanceMutex);
  // std::exchange hands back the previous entry, which a replacement can keep and call first to
  // chain.
  return std::exchange(gAppearanceMethods[static_cast<int>(selector)], std::move(replacement));
}

// The exchanged method runs only through this base version, so an override must call it for the
// method to run.
void UIViewController::viewDidAppear(bool animated) {
  if (auto method = appearanceMethod(UIViewControllerAppearanceSelector::ViewDidAppear)) {
    method(*this, animated);
  }
}
void UIViewController::viewWillDisappear(bool) {}
void UIViewController::viewDidDisappear(bool animated) {
  if (auto method = appearanceMethod(UIViewControllerAppearanceSelector::ViewDidDisappear)) {
    method(*this, animated);
  }
}

// navigationItem() and tabBarItem() create the items if they are missing. Because tabBarItem is
// virtual, a subclass's item receives the title too.
void UIViewController::setTitle(std::string title) {
  title_ = std::move(title);
  navigationItem()->setTitle(title_);
  tabBarItem()->setTitle(title_);
}

std::shared_ptr<UINavigationItem> UIViewController::navigationItem() {
  // The item is created with the title current at first use; setTitle keeps it in step afterwards.
  if (!navigationItem_) navigationItem_ = std::make_shared<UINavigationItem>(title_);
  return navigationItem_;
}

std::shared_ptr<UITabBarItem> UIViewController::tabBarItem() {
  if (!tabBarItem_) tabBarItem_ = std::make_shared<UITabBarItem>(title_, nullptr, 0);
  return tabBarItem_;
}

std::shared_ptr<UIViewController> UIViewController::parentViewController() const {
  return parent_ ? parent_->sharedAs<UIViewController>() : nullptr;
}

// Walks every ancestor and returns the nearest match. For a child inside a navigation controller
// inside a tab bar controller, this finds the navigation controller, while tabBarController passes
// it and finds the tab bar controller.
std::shared_ptr<UINavigationController> UIViewController::navigationController() const {
  for (UIViewController* p = parent_; p; p = p->parent_) {
    if (auto* nav = dynamic_cast<UINavigationController*>(p)) {
      return nav->sharedAs<UINavigationController>();
    }
  }
  return nullptr;
}

std::shared_ptr<UITabBarController> UIViewController::tabBarController() const {
  for (UIViewController* p = parent_; p; p = p->parent_) {
    if (auto* tab = dynamic_cast<UITabBarController*>(p)) {
      return tab->sharedAs<UITabBarController>();
    }
  }
  return nullptr;
}

void UIViewController::adoptChild(const std::shared_ptr<UIViewController>& child) {
  // Null, self and an already-adopted child are ignored. A child with another parent is released
  // from it first, so it is never in two `children_` lists.
  if (!child || child.get() == this || child->parent_ == this) return;
  if (child->parent_) child->parent_->releaseChild(child.get());
  child->parent_ = this;
  children_.push_back(child);
}

// Searches by raw pointer; a controller that isn't a child is a no-op. The erase may drop the last
// owning reference, so callers must hold their own.
void UIViewController::releaseChild(UIViewController* child) {
  auto it = std::find_if(children_.begin(), children_.end(),
                         [&](const auto& c) { return c.get() == child; });
  if (it == children_.end()) return;
  (*it)->parent_ = nullptr;
  children_.erase(it);
}

// willMoveToParentViewController gets the new parent before adoption;
// didMoveToParentViewController is not called here.
void UIViewController::addChildViewController(const std::shared_ptr<UIViewController>& child) {
  if (!child || child->parent_ == this) return;
  child->willMoveToParentViewController(this);
  adoptChild(child);
}

void UIViewController::removeFromParentViewController() {
  if (!parent_) return;
  // releaseChild erases the parent's shared pointer, which may be the last owner. This reference
  // keeps `this` alive through didMoveToParentViewController.
  auto keep = sharedAs<UIViewController>();
  parent_->releaseChild(this);
  didMoveToParentViewController(nullptr);
}

void UIViewController::willMoveToParentViewController(UIViewController*) {}
void UIViewController::didMoveToParentViewController(UIViewController*) {}

UIViewController* UIViewController::familyRoot() {
  UIViewController* root = this;
  while (root->parent_) root = root->parent_;
  return root;
}

// Also checks ancestors, so a child inside a presented controller reports the same presenting
// controller as its root.
std::shared_ptr<UIViewController> UIViewController::presentingViewController() const {
  for (const UIViewController* c = this; c; c = c->parent_) {
    if (c->presenting_) return c->presenting_->sharedAs<UIViewController>();
  }
  return nullptr;
}

// Repeats presentViewController's checks without logging. It refuses null, the root itself, and
// controllers that are already a child or already presented.
bool UIViewController::canPresentViewController(
    const std::shared_ptr<UIViewController>& controller) {
  UIViewController* root = familyRoot();
  if (!controller || controller.get() == root || controller->parent_ || controller->presenting_)
    return false;
  // A dismissal in flight still has `presented_` set until finishDismissal runs, so the transition
  // is finished before the check. isViewLoaded is tested first so view() never triggers a load.
  finishTransition(root->modalTransition_);
  return !root->presented_ && root->isViewLoaded() && root->view()->window();
}

void UIViewController::presentViewController(const std::shared_ptr<UIViewController>& controller,
                                             bool animated, std::function<void()> completion) {
  UIViewController* root = familyRoot();
  if (!controller || controller.get() == root || controller->parent_ || controller->presenting_) {
    log("Application tried to present a view controller that is already shown elsewhere.");
    return;
  }
  finishTransition(root->modalTransition_);
  // Checking isViewLoaded first keeps a presentation from forcing the root's view to load.
  auto window = root->isViewLoaded() ? root->view()->window() : nullptr;
  if (root->presented_ || !window) {
    logf("Warning: Attempt to present %s on %s whose view is not in the window hierarchy!",
         controller->className().c_str(), root->className().c_str());
    return;
  }
  // A delegate's animator takes over the whole presentation, including the linking.
  if (auto delegate = controller->transitioningDelegate()) {
    if (auto animator = delegate->animationControllerForPresentedController(
            controller, root->sharedAs<UIViewController>(), sharedAs<UIViewController>())) {
      root->presentCustom(controller, animator, animated, std::move(completion));
      return;
    }
  }
  // Captured by the lambda so the root outlives the transition.
  auto keepRoot = root->sharedAs<UIViewController>();
  root->presented_ = controller;
  controller->presenting_ = root;
  controller->beingPresented_ = true;
  bool covers = coversPresenter(controller->presentationStyle_);
  auto presentedView = controller->view();
  presentedView->setFrame(window->bounds());
  window->addSubview(presentedView);
  // The presenter's will-disappear comes before the presented controller's will-appear, the
  // platform order the header describes.
  if (covers) root->beginAppearanceTransition(false, animated);
  controller->beginAppearanceTransition(true, animated);
  // Stored so a later present or dismiss can finish this transition first.
  root->modalTransition_ = UITransition::start(
      animated, UITransition::kModalDuration,
      [keepRoot, controller, covers, animated, completion = std::move(completion)] {
        keepRoot->finishPresentation(controller, covers, animated, completion);
      });
}

// Runs on the root. The root's view is removed only for covering styles, then the did-calls follow
// in the same order as the will-calls, with the completion last.
void UIViewController::finishPresentation(const std::shared_ptr<UIViewController>& presented,
                                          bool covers, bool,
                                          const std::function<void()>& completion) {
  if (covers && view_) view_->removeFromSuperview();
  if (covers) endAppearanceTransition();
  presented->endAppearanceTransition();
  presented->beingPresented_ = false;
  if (completion) completion();
}

void UIViewController::dismissViewControllerAnimated(bool animated,
                                                     std::function<void()> completion) {
  // Picks the target. When this controller presented nothing, it uses the root's presented
  // controller if there is one, otherwise the root's presenter. Example: a child of modal M
  // dismisses, and M presented nothing but was presented by P, so the target is P and M goes away.
  UIViewController* target = this;
  if (!target->presented_) {
    UIViewController* root = familyRoot();
    if (root->presented_) {
      target = root;
    } else if (root->presenting_) {
      target = root->presenting_;
    } else {
      return;  // nothing shown modally here
    }
  }
  finishTransition(target->modalTransition_);
  auto presented = target->presented_;
  // Finishing a transition may already have unlinked everything, so `presented_` is read again.
  if (!presented) return;
  auto keepTarget = target->sharedAs<UIViewController>();
  std::shared_ptr<UIViewController> top = presented;
  // Finds the top of the presented stack, finishing each transition on the way.
  while (top->presented_) {
    // Ending a dismissal still under way above `top` unlinks what it had presented.
    finishTransition(top->modalTransition_);
    if (!top->presented_) break;
    top = top->presented_;
  }
  // A custom animator is used only when nothing is stacked above the dismissed controller;
  // otherwise the standard path runs.
  if (top == presented) {
    if (auto delegate = presented->transitioningDelegate()) {
      if (auto animator = delegate->animationControllerForDismissedController(presented)) {
        target->dismissCustom(presented, animator, animated, std::move(completion));
        return;
      }
    }
  }
  // Covering follows the style of the controller the target presented directly, not the top one's
  // style.
  bool covers = coversPresenter(presented->presentationStyle_);
  auto window = top->isViewLoaded() ? top->view()->window() : nullptr;
  top->beingDismissed_ = true;
  // Only the top controller gets disappearance calls; the controllers between it and the target
  // get none.
  top->beginAppearanceTransition(false, animated);
  if (covers && window && target->isViewLoaded()) {
    auto targetView = target->view();
    targetView->setFrame(window->bounds());
    // The target's view goes back just below the presented view, so it is revealed beneath it.
    // target->view() is called only when loaded.
    window->insertSubviewBelowSubview(targetView, presented->view().get());
  }
  if (covers) target->beginAppearanceTransition(true, animated);
  target->modalTransition_ = UITransition::start(
      animated, UITransition::kModalDuration,
      [keepTarget, presented, top, covers, animated, completion = std::move(completion)] {
        // The top's did-disappear comes before the target's did-appear in finishDismissal.
        top->endAppearanceTransition();
        top->beingDismissed_ = false;
        keepTarget->finishDismissal(presented, covers, animated, completion);
      });
}

void UIViewController::finishDismissal(const std::shared_ptr<UIViewController>& presented,
                                       bool covers, bool, const std::function<void()>& completion) {
  // Unlink the whole presented chain, top to bottom.
  std::vector<std::shared_ptr<UIViewController>> chain;
  // The vector holds strong references, so clearing `presented_` links in the loop does not
  // destroy controllers midway.
  for (auto c = presented; c; c = c->presented_) chain.push_back(c);
  // Unlinks from the top of the stack downwards, removing each loaded view from its superview.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    auto& c = *it;
    if (c->isViewLoaded()) c->view()->removeFromSuperview();
    c->presenting_ = nullptr;
    c->presented_ = nullptr;
  }
  presented_ = nullptr;
  // The target's did-appear comes after all views are gone, and the completion comes last.
  if (covers) endAppearanceTransition();
  if (completion) completion();
}

namespace {

// A view over the whole window that the animator composes the transition in.
std::shared_ptr<UIView> makeContainer(const std::shared_ptr<UIWindow>& window) {
  auto container = std::make_shared<UIView>(window->bounds());
  container->setAutoresizingMask(UIViewAutoresizingFlexibleWidth |
                                 UIViewAutoresizingFlexibleHeight);
  // Appended last, so the container lies above every existing window subview.
  window->addSubview(container);
  return container;
}

// Puts `view` back in `window` behind everything when the animator left it in the container.
void returnToWindow(const std::shared_ptr<UIView>& view, const std::shared_ptr<UIView>& container,
                    const std::shared_ptr<UIWindow>& window) {
  if (!view || view->superview() != container) return;
  view->setFrame(window->bounds());
  // Index 0 puts the view behind all other window subviews.
  window->insertSubviewAtIndex(view, 0);
}

}  // namespace

void UIViewController::presentCustom(
    const std::shared_ptr<UIViewController>& controller,
    const std::shared_ptr<UIViewControllerAnimatedTransitioning>& animator, bool animated,
    std::function<void()> completion) {
  // Runs on the root. presentViewController has already checked that the root's view is in a
  // window.
  auto window = view()->window();
  auto keepRoot = sharedAs<UIViewController>();
  presented_ = controller;
  controller->presenting_ = this;
  controller->beingPresented_ = true;
  const bool covers = coversPresenter(controller->presentationStyle_);
  controller->view()->setFrame(window->bounds());
  auto container = makeContainer(window);
  if (covers) beginAppearanceTransition(false, animated);
  controller->beginAppearanceTransition(true, animated);
  auto delegate = controller->transitioningDelegate();
  auto interaction = delegate ? delegate->interactionControllerForPresentation(animator) : nullptr;
  auto finished = [keepRoot, controller, container, window, covers, animated,
                   completion = std::move(completion)](bool didComplete) {
    const auto& root = keepRoot;
    if (didComplete) {
      // On completion, a root view the animator left in the container goes back behind everything,
      // and the presented view takes the container's place. finishPresentation then removes the
      // root's view for covering styles.
      returnToWindow(root->view_, container, window);
      window->insertSubviewAboveSubview(controller->view(), container.get());
      container->removeFromSuperview();
      root->finishPresentation(controller, covers, animated, completion);
      return;
    }
    // Cancelled: as if it had never been presented.
    returnToWindow(root->view_, container, window);
    // The root's view may have been taken out altogether; it is restored at the bottom.
    if (root->view_ && !root->view_->superview()) window->insertSubviewAtIndex(root->view_, 0);
    controller->view()->removeFromSuperview();
    container->removeFromSuperview();
    root->presented_ = nullptr;
    controller->presenting_ = nullptr;
    controller->beingPresented_ = false;
    // Each begin is balanced. The presented controller goes Appearing, Disappearing, Disappeared;
    // a covered root goes Disappearing, Appearing, Appeared.
    controller->beginAppearanceTransition(false, animated);
    controller->endAppearanceTransition();
    if (covers) {
      root->beginAppearanceTransition(true, animated);
      root->endAppearanceTransition();
    }
  };
  auto context =
      std::make_shared<UITransitionContext>(container, keepRoot, controller, animated,
                                            interaction != nullptr, animator, std::move(finished));
  // An interaction controller drives the context when the delegate gives one; otherwise the
  // animator runs it.
  if (interaction) {
    interaction->startInteractiveTransition(context);
  } else {
    animator->animateTransition(context);
  }
}

void UIViewController::dismissCustom(
    const std::shared_ptr<UIViewController>& presented,
    const std::shared_ptr<UIViewControllerAnimatedTransitioning>& animator, bool animated,
    std::function<void()> completion) {
  // Runs on the target. The window is the presented view's, or else the target's if that view is
  // loaded.
  auto window = presented->view()->window();
  if (!window) window = isViewLoaded() ? view()->window() : nullptr;
  if (!window) {
    // Off screen: nothing to animate in.
    finishDismissal(presented, coversPresenter(presented->presentationStyle_), animated,
                    completion);
    return;
  }
  auto keepTarget = sharedAs<UIViewController>();
  const bool covers = coversPresenter(presented->presentationStyle_);
  presented->beingDismissed_ = true;
  // The presented controller's will-disappear comes before the target's will-appear.
  presented->beginAppearanceTransition(false, animated);
  if (covers) {
    // view() may load the target's view here. It is sized but not placed in the window; after
    // completion it is inserted at the bottom if it still has no superview.
    view()->setFrame(window->bounds());
    beginAppearanceTransition(true, animated);
  }
  auto container = makeContainer(window);
  auto delegate = presented->transitioningDelegate();
  auto interaction = delegate ? delegate->interactionControllerForDismissal(animator) : nullptr;
  auto finished = [keepTarget, presented, container, window, covers, animated,
                   completion = std::move(completion)](bool didComplete) {
    const auto& target = keepTarget;
    // Cleared whether the dismissal completes or is cancelled.
    presented->beingDismissed_ = false;
    if (didComplete) {
      returnToWindow(target->view_, container, window);
      if (covers && target->view_ && !target->view_->superview())
        window->insertSubviewAtIndex(target->view_, 0);
      presented->endAppearanceTransition();
      container->removeFromSuperview();
      target->finishDismissal(presented, covers, animated, completion);
      return;
    }
    // Cancelled: the presented controller stays up.
    window->insertSubviewAboveSubview(presented->view(), container.get());
    presented->view()->setFrame(window->bounds());
    if (covers && target->view_) target->view_->removeFromSuperview();
    container->removeFromSuperview();
    presented->beginAppearanceTransition(true, animated);
    presented->endAppearanceTransition();
    if (covers) {
      target->beginAppearanceTransition(false, animated);
      target->endAppearanceTransition();
    }
  };
  auto context =
      std::make_shared<UITransitionContext>(container, presented, keepTarget, animated,
                                            interaction != nullptr, animator, std::move(finished));
  if (interaction) {
    interaction->startInteractiveTransition(context);
  } else {
    animator->animateTransition(context);
  }
}

uint64_t UIViewController::supportedInterfaceOrientations() const {
  // Portrait plus both landscape bits: 2 | 8 | 16 = 26.
  return UIInterfaceOrientationMaskAllButUpsideDown;
}

bool UIViewController::shouldAutorotateToInterfaceOrientation(int64_t orientation) const {
  // True only for UIInterfaceOrientationPortrait (1).
  return orientation == UIInterfaceOrientationPortrait;
}

int64_t UIViewController::interfaceOrientation() const {
  return UIApplication::sharedApplication()->statusBarOrientation();
}

void UIViewController::willRotateToInterfaceOrientation(int64_t orientation, double duration) {
  // Only the children appearanceChildren reports hear about rotation.
  for (auto& child : appearanceChildren()) {
    child->willRotateToInterfaceOrientation(orientation, duration);
  }
}

void UIViewController::didRotateFromInterfaceOrientation(int64_t fromOrientation) {
  for (auto& child : appearanceChildren())
    child->didRotateFromInterfaceOrientation(fromOrientation);
}

bool UIViewController::isAppearingOrAppeared() const {
  return appearance_ == AppearanceState::Appearing || appearance_ == AppearanceState::Appeared;
}

void UIViewController::beginAppearanceTransition(bool isAppearing, bool animated) {
  // Keeps the controller alive while overrides run. The lock yields null if it isn't owned by a
  // shared pointer.
  auto keep = weak_from_this().lock();
  if (isAppearing) {
    // A repeated state is dropped, and its children are not touched. Example: an Appearing
    // controller ignores begin(true), but begin(false) moves it to Disappearing.
    if (isAppearingOrAppeared()) return;
    view();  // a controller's view exists before it appears
    appearance_ = AppearanceState::Appearing;
    appearanceAnimated_ = animated;
    viewWillAppear(animated);
  } else {
    if (!isAppearingOrAppeared()) return;
    appearance_ = AppearanceState::Disappearing;
    appearanceAnimated_ = animated;
    viewWillDisappear(animated);
  }
  // Children begin after the controller's own will-call.
  for (auto& child : appearanceChildren()) child->beginAppearanceTransition(isAppearing, animated);
}

void UIViewController::endAppearanceTransition() {
  auto keep = weak_from_this().lock();
  // Only Appearing and Disappearing advance; any other state leaves the controller and its
  // children untouched.
  if (appearance_ == AppearanceState::Appearing) {
    // The view is laid out before the controller hears that it appeared.
    if (view_) view_->layoutIfNeeded();
    appearance_ = AppearanceState::Appeared;
    viewDidAppear(appearanceAnimated_);
  } else if (appearance_ == AppearanceState::Disappearing) {
    appearance_ = AppearanceState::Disappeared;
    viewDidDisappear(appearanceAnimated_);
  } else {
    return;
  }
  // Children get their did-calls after the controller's own.
  for (auto& child : appearanceChildren()) child->endAppearanceTransition();
}

std::vector<std::shared_ptr<UIViewController>> UIViewController::appearanceChildren() {
  std::vector<std::shared_ptr<UIViewController>> shown;
  // With no view loaded, no child can be shown, so the result is empty.
  if (!view_) return shown;
  for (auto& child : children_) {
    if (child->isViewLoaded() && child->view_->isDescendantOfView(view_.get())) {
      shown.push_back(child);
    }
  }
  return shown;
}

std::shared_ptr<UIResponder> UIViewController::nextResponder() const {
  if (view_) {
    // The view's superview comes first; without one, the parent controller is next. A root
    // controller with no superview ends the chain with null.
    if (auto super = view_->superview()) return super;
  }
  return parent_ ? parent_->weak_from_this().lock() : nullptr;
}

}  // namespace kw
