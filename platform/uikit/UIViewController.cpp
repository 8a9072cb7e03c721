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
#include "platform/uikit/UIWindow.h"

namespace kw {

namespace {

bool coversPresenter(UIModalPresentationStyle style) {
  return style != UIModalPresentationStyle::OverFullScreen &&
         style != UIModalPresentationStyle::OverCurrentContext &&
         style != UIModalPresentationStyle::Custom;
}

}  // namespace

UIViewController::UIViewController() = default;

UIViewController::UIViewController(std::string nibName) : nibName_(std::move(nibName)) {}

UIViewController::~UIViewController() {
  for (auto& child : children_) child->parent_ = nullptr;
  if (presented_) presented_->presenting_ = nullptr;
  if (view_ && view_->viewController() == this) view_->setViewController(nullptr);
}

std::shared_ptr<UIView> UIViewController::view() {
  if (!view_) {
    loadView();
    if (!view_) setView(std::make_shared<UIView>(UIScreen::mainScreen()->bounds()));
    viewDidLoad();
  }
  return view_;
}

void UIViewController::setView(std::shared_ptr<UIView> view) {
  if (view_ && view_->viewController() == this) view_->setViewController(nullptr);
  view_ = std::move(view);
  if (view_) view_->setViewController(this);
}

void UIViewController::loadView() {
  auto v = std::make_shared<UIView>(UIScreen::mainScreen()->bounds());
  v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  setView(std::move(v));
}

void UIViewController::viewWillAppear(bool) {}
namespace {

std::mutex gAppearanceMutex;
UIViewControllerAppearanceMethod gAppearanceMethods[2];

[[maybe_unused]] const bool gAppearanceReset = registerTestReset([] {
  std::lock_guard lock(gAppearanceMutex);
  for (auto& method : gAppearanceMethods) method = nullptr;
});

UIViewControllerAppearanceMethod appearanceMethod(UIViewControllerAppearanceSelector selector) {
  std::lock_guard lock(gAppearanceMutex);
  return gAppearanceMethods[static_cast<int>(selector)];
}

}  // namespace

UIViewControllerAppearanceMethod UIViewController::exchangeAppearanceMethod(
    UIViewControllerAppearanceSelector selector, UIViewControllerAppearanceMethod replacement) {
  std::lock_guard lock(gAppearanceMutex);
  return std::exchange(gAppearanceMethods[static_cast<int>(selector)], std::move(replacement));
}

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

void UIViewController::setTitle(std::string title) {
  title_ = std::move(title);
  navigationItem()->setTitle(title_);
  tabBarItem()->setTitle(title_);
}

std::shared_ptr<UINavigationItem> UIViewController::navigationItem() {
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
  if (!child || child.get() == this || child->parent_ == this) return;
  if (child->parent_) child->parent_->releaseChild(child.get());
  child->parent_ = this;
  children_.push_back(child);
}

void UIViewController::releaseChild(UIViewController* child) {
  auto it = std::find_if(children_.begin(), children_.end(),
                         [&](const auto& c) { return c.get() == child; });
  if (it == children_.end()) return;
  (*it)->parent_ = nullptr;
  children_.erase(it);
}

void UIViewController::addChildViewController(const std::shared_ptr<UIViewController>& child) {
  if (!child || child->parent_ == this) return;
  child->willMoveToParentViewController(this);
  adoptChild(child);
}

void UIViewController::removeFromParentViewController() {
  if (!parent_) return;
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

std::shared_ptr<UIViewController> UIViewController::presentingViewController() const {
  for (const UIViewController* c = this; c; c = c->parent_) {
    if (c->presenting_) return c->presenting_->sharedAs<UIViewController>();
  }
  return nullptr;
}

bool UIViewController::canPresentViewController(
    const std::shared_ptr<UIViewController>& controller) {
  UIViewController* root = familyRoot();
  if (!controller || controller.get() == root || controller->parent_ || controller->presenting_)
    return false;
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
  auto window = root->isViewLoaded() ? root->view()->window() : nullptr;
  if (root->presented_ || !window) {
    logf("Warning: Attempt to present %s on %s whose view is not in the window hierarchy!",
         controller->className().c_str(), root->className().c_str());
    return;
  }
  auto keepRoot = root->sharedAs<UIViewController>();
  root->presented_ = controller;
  controller->presenting_ = root;
  controller->beingPresented_ = true;
  bool covers = coversPresenter(controller->presentationStyle_);
  auto presentedView = controller->view();
  presentedView->setFrame(window->bounds());
  window->addSubview(presentedView);
  if (covers) root->beginAppearanceTransition(false, animated);
  controller->beginAppearanceTransition(true, animated);
  root->modalTransition_ = UITransition::start(
      animated, UITransition::kModalDuration,
      [keepRoot, controller, covers, animated, completion = std::move(completion)] {
        keepRoot->finishPresentation(controller, covers, animated, completion);
      });
}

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
  if (!presented) return;
  auto keepTarget = target->sharedAs<UIViewController>();
  std::shared_ptr<UIViewController> top = presented;
  while (top->presented_) {
    finishTransition(top->modalTransition_);
    top = top->presented_;
  }
  bool covers = coversPresenter(presented->presentationStyle_);
  auto window = top->isViewLoaded() ? top->view()->window() : nullptr;
  top->beingDismissed_ = true;
  top->beginAppearanceTransition(false, animated);
  if (covers && window && target->isViewLoaded()) {
    auto targetView = target->view();
    targetView->setFrame(window->bounds());
    window->insertSubviewBelowSubview(targetView, presented->view().get());
  }
  if (covers) target->beginAppearanceTransition(true, animated);
  target->modalTransition_ = UITransition::start(
      animated, UITransition::kModalDuration,
      [keepTarget, presented, top, covers, animated, completion = std::move(completion)] {
        top->endAppearanceTransition();
        top->beingDismissed_ = false;
        keepTarget->finishDismissal(presented, covers, animated, completion);
      });
}

void UIViewController::finishDismissal(const std::shared_ptr<UIViewController>& presented,
                                       bool covers, bool, const std::function<void()>& completion) {
  // Unlink the whole presented chain, top to bottom.
  std::vector<std::shared_ptr<UIViewController>> chain;
  for (auto c = presented; c; c = c->presented_) chain.push_back(c);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    auto& c = *it;
    if (c->isViewLoaded()) c->view()->removeFromSuperview();
    c->presenting_ = nullptr;
    c->presented_ = nullptr;
  }
  presented_ = nullptr;
  if (covers) endAppearanceTransition();
  if (completion) completion();
}

uint64_t UIViewController::supportedInterfaceOrientations() const {
  return UIInterfaceOrientationMaskAllButUpsideDown;
}

bool UIViewController::shouldAutorotateToInterfaceOrientation(int64_t orientation) const {
  return orientation == UIInterfaceOrientationPortrait;
}

int64_t UIViewController::interfaceOrientation() const {
  return UIApplication::sharedApplication()->statusBarOrientation();
}

void UIViewController::willRotateToInterfaceOrientation(int64_t orientation, double duration) {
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
  auto keep = weak_from_this().lock();
  if (isAppearing) {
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
  for (auto& child : appearanceChildren()) child->beginAppearanceTransition(isAppearing, animated);
}

void UIViewController::endAppearanceTransition() {
  auto keep = weak_from_this().lock();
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
  for (auto& child : appearanceChildren()) child->endAppearanceTransition();
}

std::vector<std::shared_ptr<UIViewController>> UIViewController::appearanceChildren() {
  std::vector<std::shared_ptr<UIViewController>> shown;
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
    if (auto super = view_->superview()) return super;
  }
  return parent_ ? parent_->weak_from_this().lock() : nullptr;
}

}  // namespace kw
