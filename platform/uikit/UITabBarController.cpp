/*
 * Divides a tab bar into equal-width slots, one per item, and turns a touch that ends in an
 * enabled slot into a call to the controller's select action. The controller creates the bar
 * lazily along the bottom of the screen and keeps the bar's items and selection in step with its
 * tabs. It shows only the selected child's view, sized above the bar. Selection changes made while
 * the controller is on screen are wrapped in appearance transitions, and user selections and
 * reorderings consult the delegate first.
 */
#include "platform/uikit/UITabBarController.h"

#include <algorithm>

#include "platform/uikit/UIScreen.h"

namespace kw {

CGPoint UITabBar::centerOfItemAtIndex(size_t index) const {
  // With no items the slot width is 0, so every center falls at x 0; a 320-wide bar with 4 items
  // puts item 1 at x 120.
  double slot = items_.empty() ? 0 : bounds().size.width / static_cast<double>(items_.size());
  return {slot * (static_cast<double>(index) + 0.5), bounds().size.height / 2};
}

void UITabBar::touchesEnded(const UITouchSet& touches, const UIEvent&) {
  if (touches.empty() || items_.empty() || !selectAction_) return;
  CGPoint p = touches.front()->locationInView(this);
  if (!pointInside(p, nullptr)) return;
  double slot = bounds().size.width / static_cast<double>(items_.size());
  // Truncation maps x to a slot; x 250 over 4 slots of 80 gives slot 3.
  auto index = static_cast<size_t>(p.x / slot);
  if (index >= items_.size() || !items_[index]->isEnabled()) return;
  // Copying the action first keeps the callable alive for the whole call, even if the call
  // replaces it.
  auto action = selectAction_;
  action(index);
}

UITabBarController::UITabBarController() = default;

std::shared_ptr<UITabBar> UITabBarController::tabBar() {
  if (!bar_) {
    CGRect screen = UIScreen::mainScreen()->bounds();
    bar_ = std::make_shared<UITabBar>(CGRectMake(0, screen.size.height - UITabBar::kHeight,
                                                 screen.size.width, UITabBar::kHeight));
    bar_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth |
                              UIViewAutoresizingFlexibleTopMargin);
    // A weak reference stops the bar's action from keeping the controller alive; once the
    // controller is destroyed, taps do nothing.
    std::weak_ptr<UIResponder> weak = weak_from_this();
    bar_->setSelectAction([weak](size_t index) {
      if (auto self = std::dynamic_pointer_cast<UITabBarController>(weak.lock())) {
        self->selectTabAsUser(index);
      }
    });
    syncBarItems();
  }
  return bar_;
}

void UITabBarController::syncBarItems() {
  if (!bar_) return;
  std::vector<std::shared_ptr<UITabBarItem>> items;
  for (auto& tab : tabs_) items.push_back(tab->tabBarItem());
  bar_->setItems(std::move(items));
  auto selected = selectedViewController();
  bar_->setSelectedItem(selected ? selected->tabBarItem() : nullptr);
}

void UITabBarController::loadView() {
  auto v = std::make_shared<UIView>(UIScreen::mainScreen()->bounds());
  v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  setView(std::move(v));
}

void UITabBarController::viewDidLoad() {
  UIViewController::viewDidLoad();
  // tabBar() creates the bar on first use; showSelectedView then inserts the selected child's view
  // beneath it.
  view()->addSubview(tabBar());
  showSelectedView();
}

std::shared_ptr<UIViewController> UITabBarController::selectedViewController() const {
  return selectedIndex_ < tabs_.size() ? tabs_[selectedIndex_] : nullptr;
}

std::vector<std::shared_ptr<UIViewController>> UITabBarController::appearanceChildren() {
  auto selected = selectedViewController();
  if (!selected) return {};
  return {selected};
}

std::vector<std::shared_ptr<UIViewController>> UITabBarController::customizableViewControllers()
    const {
  return customizableSet_ ? customizable_ : tabs_;
}

void UITabBarController::showSelectedView() {
  if (!isViewLoaded()) return;
  auto container = view();
  auto selected = selectedViewController();
  for (auto& tab : tabs_) {
    // Only views still inside this container are removed, so a tab view moved elsewhere is left
    // alone.
    if (tab != selected && tab->isViewLoaded() && tab->view()->superview() == container) {
      tab->view()->removeFromSuperview();
    }
  }
  if (selected) {
    auto v = selected->view();
    CGRect b = container->bounds();
    v->setFrame(CGRectMake(0, 0, b.size.width, std::max(0.0, b.size.height - UITabBar::kHeight)));
    // Content goes behind everything else the tab bar controller's view holds.
    if (v->superview() != container) container->insertSubviewAtIndex(v, 0);
  }
  if (bar_) bar_->setSelectedItem(selected ? selected->tabBarItem() : nullptr);
}

void UITabBarController::select(uint64_t index) {
  if (index >= tabs_.size()) return;
  auto old = selectedViewController();
  auto incoming = tabs_[index];
  selectedIndex_ = index;
  // Off screen, or when the same tab is reselected, the views are only swapped and no appearance
  // calls are made.
  bool onScreen = isViewLoaded() && isAppearingOrAppeared();
  if (!onScreen || old == incoming) {
    showSelectedView();
    return;
  }
  // Both transitions begin before the view swap and end after it, with the outgoing child first.
  if (old) old->beginAppearanceTransition(false, false);
  incoming->beginAppearanceTransition(true, false);
  showSelectedView();
  if (old) old->endAppearanceTransition();
  incoming->endAppearanceTransition();
}

void UITabBarController::setSelectedIndex(uint64_t index) {
  select(index);
}

void UITabBarController::setSelectedViewController(
    const std::shared_ptr<UIViewController>& controller) {
  auto it = std::find(tabs_.begin(), tabs_.end(), controller);
  if (it != tabs_.end()) select(static_cast<uint64_t>(it - tabs_.begin()));
}

void UITabBarController::setViewControllers(
    std::vector<std::shared_ptr<UIViewController>> controllers, bool) {
  // Null entries are dropped before anything else, so tabs_ never holds nulls.
  controllers.erase(std::remove(controllers.begin(), controllers.end(), nullptr),
                    controllers.end());
  auto old = selectedViewController();
  for (auto& tab : tabs_) {
    if (std::find(controllers.begin(), controllers.end(), tab) == controllers.end()) {
      if (tab->isViewLoaded() && isViewLoaded() && tab->view()->superview() == view()) {
        // Only the selected tab, while it is visible, gets disappear callbacks; other tabs are
        // removed silently.
        if (tab == old && isAppearingOrAppeared()) {
          tab->beginAppearanceTransition(false, false);
          tab->view()->removeFromSuperview();
          tab->endAppearanceTransition();
        } else {
          tab->view()->removeFromSuperview();
        }
      }
      releaseChild(tab.get());
    }
  }
  for (auto& c : controllers) {
    // Controllers already parented here are not adopted a second time.
    if (c->parentViewController().get() != this) adoptChild(c);
  }
  tabs_ = std::move(controllers);
  // An out-of-range selection falls back to the first tab, or to no selection when the list is
  // empty.
  if (selectedIndex_ >= tabs_.size()) selectedIndex_ = 0;
  syncBarItems();
  auto incoming = selectedViewController();
  bool onScreen = isViewLoaded() && isAppearingOrAppeared();
  if (onScreen && incoming != old && incoming) {
    // If old was released above, it gets no disappear calls.
    if (old && old->parentViewController().get() == this) {
      old->beginAppearanceTransition(false, false);
    }
    incoming->beginAppearanceTransition(true, false);
    showSelectedView();
    if (old && old->parentViewController().get() == this) old->endAppearanceTransition();
    incoming->endAppearanceTransition();
  } else {
    showSelectedView();
  }
}

bool UITabBarController::selectTabAsUser(uint64_t index) {
  if (index >= tabs_.size()) return false;
  // self is null when no shared_ptr owns the controller, and it is passed to the delegate as is.
  auto self = sharedAs<UITabBarController>();
  auto controller = tabs_[index];
  auto d = delegate_.lock();
  if (d && !d->tabBarControllerShouldSelectViewController(self, controller)) return false;
  select(index);
  // The delegate is looked up again because the weak reference can expire during select().
  d = delegate_.lock();
  if (d) d->tabBarControllerDidSelectViewController(self, controller);
  return true;
}

bool UITabBarController::customizeTabOrder(const std::vector<uint64_t>& order) {
  // order must be a permutation of the tab indices: for 3 tabs, {2,0,1} puts the old third tab
  // first. A repeated or out-of-range index rejects the order before the delegate is told.
  if (order.size() != tabs_.size()) return false;
  std::vector<bool> seen(tabs_.size(), false);
  for (uint64_t i : order) {
    if (i >= tabs_.size() || seen[i]) return false;
    seen[i] = true;
  }
  auto self = sharedAs<UITabBarController>();
  auto d = delegate_.lock();
  if (d) d->tabBarControllerWillBeginCustomizingViewControllers(self, tabs_);
  std::vector<std::shared_ptr<UIViewController>> reordered;
  bool changed = false;
  for (size_t pos = 0; pos < order.size(); ++pos) {
    reordered.push_back(tabs_[order[pos]]);
    changed = changed || order[pos] != pos;
  }
  d = delegate_.lock();
  if (d) d->tabBarControllerWillEndCustomizingViewControllers(self, reordered, changed);
  auto selected = selectedViewController();
  tabs_ = reordered;
  auto it = std::find(tabs_.begin(), tabs_.end(), selected);
  // The selected controller stays selected at its new position.
  selectedIndex_ = it == tabs_.end() ? 0 : static_cast<uint64_t>(it - tabs_.begin());
  syncBarItems();
  d = delegate_.lock();
  if (d) d->tabBarControllerDidEndCustomizingViewControllers(self, reordered, changed);
  return true;
}

}  // namespace kw
