// UINavigationController and its UINavigationBar: a stack of controllers, the top one shown
// under a 44-point bar that sits below the status bar. Push and pop move the appearance from
// one controller to the other in the platform's order (the leaving one's will-call first, the
// did-calls when the slide ends on the run loop); while the navigation controller itself is
// off screen the stack changes without appearance calls, and the top controller appears with
// it later. A transition in flight is finished before the next one starts. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/uikit/UIViewController.h"

namespace kw {

class UINavigationController;
class UITransition;

class UINavigationControllerDelegate {
 public:
  virtual ~UINavigationControllerDelegate() = default;
  virtual void navigationControllerWillShowViewController(
      const std::shared_ptr<UINavigationController>&, const std::shared_ptr<UIViewController>&,
      bool /*animated*/) {}
  virtual void navigationControllerDidShowViewController(
      const std::shared_ptr<UINavigationController>&, const std::shared_ptr<UIViewController>&,
      bool /*animated*/) {}
};

// The bar: the stack's navigation items, a back button for every screen but the root (unless
// its item hides it), and the items' left and right buttons. A tap on the left third presses
// the left item, or goes back; a tap on the right third presses the right item.
class UINavigationBar : public UIView {
 public:
  static constexpr double kHeight = 44;

  explicit UINavigationBar(CGRect frame = CGRectZero) : UIView(frame) {}
  std::string className() const override { return "UINavigationBar"; }

  const std::vector<std::shared_ptr<UINavigationItem>>& items() const { return items_; }
  void setItems(std::vector<std::shared_ptr<UINavigationItem>> items) { items_ = std::move(items); }
  std::shared_ptr<UINavigationItem> topItem() const;
  std::shared_ptr<UINavigationItem> backItem() const;
  // The back button's title ("Back" when the previous item has no title), or nullopt when
  // there is no back button.
  std::optional<std::string> backButtonTitle() const;

  // Called when the back button is tapped (the navigation controller pops).
  void setBackAction(std::function<void()> action) { backAction_ = std::move(action); }
  // What a tap on the back button does; false when there is no back button.
  bool pressBack();
  // The centre of the top item's right-hand item `index` (0 at the right edge) in the bar's
  // coordinates, or nullopt when there is no such item. The right-hand items share the
  // right third of the bar equally.
  std::optional<CGPoint> centerOfRightItemAtIndex(size_t index) const;

  void touchesEnded(const UITouchSet& touches, const UIEvent& event) override;
  void touchesBegan(const UITouchSet&, const UIEvent&) override {}
  std::string textDescription() const override;

 private:
  std::vector<std::shared_ptr<UINavigationItem>> items_;
  std::function<void()> backAction_;
};

class UINavigationController : public UIViewController {
 public:
  explicit UINavigationController(std::shared_ptr<UIViewController> root = nullptr);
  ~UINavigationController() override;
  std::string className() const override { return "UINavigationController"; }

  std::vector<std::shared_ptr<UIViewController>> viewControllers() const { return stack_; }
  void setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers,
                          bool animated = false);
  std::shared_ptr<UIViewController> topViewController() const;
  // The top controller, or what it presented.
  std::shared_ptr<UIViewController> visibleViewController() const;

  // Pushing a controller that is already in a stack is refused.
  void pushViewController(const std::shared_ptr<UIViewController>& controller, bool animated);
  // nullptr when only the root is left.
  std::shared_ptr<UIViewController> popViewControllerAnimated(bool animated);
  std::vector<std::shared_ptr<UIViewController>> popToRootViewControllerAnimated(bool animated);
  std::vector<std::shared_ptr<UIViewController>> popToViewController(
      const std::shared_ptr<UIViewController>& controller, bool animated);

  // The bar, made on first use with the bar's height below the status bar.
  std::shared_ptr<UINavigationBar> navigationBar();
  bool isNavigationBarHidden() const { return barHidden_; }
  void setNavigationBarHidden(bool hidden, bool animated = false);

  std::shared_ptr<UINavigationControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<UINavigationControllerDelegate>& d) { delegate_ = d; }

  // Until one is set, the tab bar shows the root controller's item, as the platform does.
  std::shared_ptr<UITabBarItem> tabBarItem() override;
  void setTabBarItem(std::shared_ptr<UITabBarItem> item) override;

  void loadView() override;
  void viewDidLoad() override;

 protected:
  std::vector<std::shared_ptr<UIViewController>> appearanceChildren() override;

 private:
  // Moves from the shown top to `incoming`; `leaving` are taken off the stack at the end.
  void transition(const std::shared_ptr<UIViewController>& outgoing,
                  const std::shared_ptr<UIViewController>& incoming,
                  std::vector<std::shared_ptr<UIViewController>> leaving, bool animated);
  void showTopView();
  // Where the top controller's view goes: below the bar while the bar shows.
  CGRect contentFrame();
  void syncBarItems();
  bool isOnScreen() const;

  std::vector<std::shared_ptr<UIViewController>> stack_;
  std::shared_ptr<UINavigationBar> bar_;
  bool barHidden_ = false;
  bool ownTabBarItem_ = false;
  std::weak_ptr<UINavigationControllerDelegate> delegate_;
  std::shared_ptr<UITransition> transition_;
};

}  // namespace kw
