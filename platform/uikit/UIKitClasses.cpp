/*
 * Fills the ClassRegistry with the UIKit classes by name, each superclass registered before its
 * subclasses, starting with UIResponder under NSObject. Views get a factory that makes an instance
 * framed to the main screen's bounds, and view controllers get one that default-constructs them.
 * The remaining classes get only a name and a superclass. Classes whose constructors need
 * arguments get their own factories, which pass fixed values.
 */
#include "platform/uikit/UIKitClasses.h"

#include <memory>

#include "platform/foundation/ClassRegistry.h"
#include "platform/uikit/UIActivityIndicatorView.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UISlider.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UITableViewController.h"
#include "platform/uikit/UIWindow.h"

namespace kw {

namespace {

// The screen bounds are read each time the factory runs, not when the class is registered, so
// every view made by name fills the main screen as it is then.
template <typename View>
void registerView(const char* name, const char* superclass) {
  ClassRegistry::registerClass(ClassDescription(name).superclass(superclass).factory<UIView>([] {
    return std::make_shared<View>(UIScreen::mainScreen()->bounds());
  }));
}

// Protocols are attached to the description; only UITableViewController passes any here.
template <typename Controller>
void registerController(const char* name, const char* superclass,
                        std::set<std::string, std::less<>> protocols = {}) {
  ClassRegistry::registerClass(
      ClassDescription(name)
          .superclass(superclass)
          .protocols(std::move(protocols))
          .factory<UIViewController>([] { return std::make_shared<Controller>(); }));
}

// No factory is given, so these classes have a registry entry but nothing to build an instance
// from.
void registerPlain(const char* name, const char* superclass) {
  ClassRegistry::registerClass(ClassDescription(name).superclass(superclass));
}

}  // namespace

void registerUIKitClasses() {
  registerPlain("UIResponder", "NSObject");
  registerView<UIView>("UIView", "UIResponder");
  registerView<UIWindow>("UIWindow", "UIView");
  registerView<UILabel>("UILabel", "UIView");
  registerView<UIImageView>("UIImageView", "UIView");
  registerView<UIControl>("UIControl", "UIView");
  registerView<UIButton>("UIButton", "UIControl");
  registerView<UISwitch>("UISwitch", "UIControl");
  registerView<UISlider>("UISlider", "UIControl");
  registerView<UIScrollView>("UIScrollView", "UIView");
  registerView<UINavigationBar>("UINavigationBar", "UIView");
  registerView<UITabBar>("UITabBar", "UIView");
  // UITableView's constructor needs a style, so Plain is fixed here; its superclass UIScrollView
  // is registered above.
  ClassRegistry::registerClass(
      ClassDescription("UITableView").superclass("UIScrollView").factory<UIView>([] {
        return std::make_shared<UITableView>(UIScreen::mainScreen()->bounds(),
                                             UITableViewStyle::Plain);
      }));
  // Cells and alert views take constructor arguments, so fixed values are passed: the Default cell
  // style with nullopt, and for the alert two empty strings, null and nullopt.
  ClassRegistry::registerClass(
      ClassDescription("UITableViewCell").superclass("UIView").factory<UIView>([] {
        return std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, std::nullopt);
      }));
  ClassRegistry::registerClass(
      ClassDescription("UIActivityIndicatorView").superclass("UIView").factory<UIView>([] {
        return std::make_shared<UIActivityIndicatorView>();
      }));
  ClassRegistry::registerClass(
      ClassDescription("UIAlertView").superclass("UIView").factory<UIView>([] {
        return std::make_shared<UIAlertView>("", "", nullptr, std::nullopt);
      }));
  registerController<UIViewController>("UIViewController", "UIResponder");
  registerController<UINavigationController>("UINavigationController", "UIViewController");
  registerController<UITabBarController>("UITabBarController", "UIViewController");
  registerController<UITableViewController>("UITableViewController", "UIViewController",
                                            {"UITableViewDataSource", "UITableViewDelegate"});
  registerPlain("UIApplication", "UIResponder");
  // These classes sit directly under NSObject and come before the gesture recognizer and bar item
  // subclasses registered below them.
  for (const char* name : {"UIScreen", "UIDevice", "UIImage", "UIColor", "UIPasteboard",
                           "UIGestureRecognizer", "UIBarItem", "UINavigationItem"}) {
    registerPlain(name, "NSObject");
  }
  registerPlain("UITapGestureRecognizer", "UIGestureRecognizer");
  registerPlain("UIPanGestureRecognizer", "UIGestureRecognizer");
  registerPlain("UIBarButtonItem", "UIBarItem");
  registerPlain("UITabBarItem", "UIBarItem");
}

}  // namespace kw
