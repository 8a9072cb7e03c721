// UITabBarController and its UITabBar: one tab per child controller, the selected child's
// view shown above a 49-point bar at the bottom. Selecting in code (setSelectedIndex) asks
// no one; a tap on a tab (or selectTabAsUser) asks the delegate first and tells it after, as
// the platform does. Customisation (reordering the tabs) tells the delegate when it begins,
// when it is about to end and when it has ended, with the new order. Switching tabs moves
// the appearance from the old child to the new one at once. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/uikit/UIViewController.h"

namespace kw {

class UITabBarController;

class UITabBarControllerDelegate {
 public:
  virtual ~UITabBarControllerDelegate() = default;
  virtual bool tabBarControllerShouldSelectViewController(
      const std::shared_ptr<UITabBarController>&, const std::shared_ptr<UIViewController>&) {
    return true;
  }
  virtual void tabBarControllerDidSelectViewController(const std::shared_ptr<UITabBarController>&,
                                                       const std::shared_ptr<UIViewController>&) {}
  virtual void tabBarControllerWillBeginCustomizingViewControllers(
      const std::shared_ptr<UITabBarController>&,
      const std::vector<std::shared_ptr<UIViewController>>&) {}
  virtual void tabBarControllerWillEndCustomizingViewControllers(
      const std::shared_ptr<UITabBarController>&,
      const std::vector<std::shared_ptr<UIViewController>>&, bool /*changed*/) {}
  virtual void tabBarControllerDidEndCustomizingViewControllers(
      const std::shared_ptr<UITabBarController>&,
      const std::vector<std::shared_ptr<UIViewController>>&, bool /*changed*/) {}
};

// The bar: the tab bar items of the controllers, one equal-width slot each.
class UITabBar : public UIView {
 public:
  static constexpr double kHeight = 49;

  explicit UITabBar(CGRect frame = CGRectZero) : UIView(frame) {}
  std::string className() const override { return "UITabBar"; }

  const std::vector<std::shared_ptr<UITabBarItem>>& items() const { return items_; }
  void setItems(std::vector<std::shared_ptr<UITabBarItem>> items) { items_ = std::move(items); }
  std::shared_ptr<UITabBarItem> selectedItem() const { return selected_; }
  void setSelectedItem(std::shared_ptr<UITabBarItem> item) { selected_ = std::move(item); }
  // The centre of slot `index` in the bar's coordinates.
  CGPoint centerOfItemAtIndex(size_t index) const;

  // Called with the slot index a tap landed in.
  void setSelectAction(std::function<void(size_t)> action) { selectAction_ = std::move(action); }
  void touchesBegan(const UITouchSet&, const UIEvent&) override {}
  void touchesEnded(const UITouchSet& touches, const UIEvent& event) override;

 private:
  std::vector<std::shared_ptr<UITabBarItem>> items_;
  std::shared_ptr<UITabBarItem> selected_;
  std::function<void(size_t)> selectAction_;
};

class UITabBarController : public UIViewController {
 public:
  UITabBarController();
  std::string className() const override { return "UITabBarController"; }

  const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return tabs_; }
  // Replaces the tabs. The selection stays on the same index when it still names a tab,
  // otherwise it goes to the first tab.
  void setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers,
                          bool animated = false);
  // The controllers the user may reorder (all tabs unless set).
  std::vector<std::shared_ptr<UIViewController>> customizableViewControllers() const;
  void setCustomizableViewControllers(std::vector<std::shared_ptr<UIViewController>> c) {
    customizable_ = std::move(c);
    customizableSet_ = true;
  }

  uint64_t selectedIndex() const { return selectedIndex_; }
  // An index that names no tab is ignored: the selection stays where it is.
  void setSelectedIndex(uint64_t index);
  std::shared_ptr<UIViewController> selectedViewController() const;
  // Ignored when `controller` is not one of the tabs.
  void setSelectedViewController(const std::shared_ptr<UIViewController>& controller);

  // What a tap on tab `index` does: asks the delegate, selects, tells the delegate (also when
  // the tab was already selected). Returns false when the index names no tab or the delegate
  // declined.
  bool selectTabAsUser(uint64_t index);
  // The user reorders the tabs: `order` lists the current indexes in their new order and
  // must name every tab once. Tells the delegate (will begin, will end, did end with the new
  // controllers and whether anything moved). Returns false, changing nothing, for an order
  // that is not a permutation of the tabs.
  bool customizeTabOrder(const std::vector<uint64_t>& order);

  std::shared_ptr<UITabBar> tabBar();
  std::shared_ptr<UITabBarControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<UITabBarControllerDelegate>& d) { delegate_ = d; }

  void loadView() override;
  void viewDidLoad() override;

 protected:
  std::vector<std::shared_ptr<UIViewController>> appearanceChildren() override;

 private:
  void select(uint64_t index);
  void showSelectedView();
  void syncBarItems();

  std::vector<std::shared_ptr<UIViewController>> tabs_;
  std::vector<std::shared_ptr<UIViewController>> customizable_;
  bool customizableSet_ = false;
  uint64_t selectedIndex_ = 0;
  std::shared_ptr<UITabBar> bar_;
  std::weak_ptr<UITabBarControllerDelegate> delegate_;
};

}  // namespace kw
