// UIViewController: manages one screen's view and its place among other controllers.
//
// The view is made on first use (loadView, then viewDidLoad). Appearance calls come from the
// container that shows the controller (window, navigation or tab bar controller, modal
// presentation), in the platform's order: the controller going away gets viewWillDisappear:
// before the one coming gets viewWillAppear:, and the did-calls follow in the same order when
// the transition ends. Each controller answers every appearance exactly once: a will-call
// that repeats the current state is dropped. A container forwards its own appearance to the
// children it shows (appearanceChildren()).
//
// Ownership: a parent owns its children and a presenting controller owns what it presents;
// the back pointers (parent, presenting controller) are plain pointers that the owner clears
// before it goes. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/UIBarItem.h"
#include "platform/uikit/UIControllerEvents.h"
#include "platform/uikit/UIView.h"

namespace kw {

class UINavigationController;
class UITabBarController;
class UITransition;
class UIViewControllerAnimatedTransitioning;
class UIViewControllerTransitioningDelegate;

enum UIInterfaceOrientation : int64_t {
  UIInterfaceOrientationUnknown = 0,
  UIInterfaceOrientationPortrait = 1,
  UIInterfaceOrientationPortraitUpsideDown = 2,
  UIInterfaceOrientationLandscapeRight = 3,
  UIInterfaceOrientationLandscapeLeft = 4,
};

enum UIInterfaceOrientationMask : uint64_t {
  UIInterfaceOrientationMaskPortrait = 1 << 1,
  UIInterfaceOrientationMaskPortraitUpsideDown = 1 << 2,
  UIInterfaceOrientationMaskLandscapeRight = 1 << 3,
  UIInterfaceOrientationMaskLandscapeLeft = 1 << 4,
  UIInterfaceOrientationMaskLandscape = (1 << 3) | (1 << 4),
  UIInterfaceOrientationMaskAll = (1 << 1) | (1 << 2) | (1 << 3) | (1 << 4),
  UIInterfaceOrientationMaskAllButUpsideDown = (1 << 1) | (1 << 3) | (1 << 4),
};

enum class UIModalPresentationStyle : int64_t {
  FullScreen = 0,
  PageSheet = 1,
  FormSheet = 2,
  CurrentContext = 3,
  Custom = 4,
  OverFullScreen = 5,
  OverCurrentContext = 6,
};

enum class UIModalTransitionStyle : int64_t {
  CoverVertical = 0,
  FlipHorizontal = 1,
  CrossDissolve = 2,
  PartialCurl = 3,
};

class UIViewController;

// The implementation behind the base class's viewDidAppear or viewDidDisappear. The platform's
// runtime lets a library exchange those two methods of "UIViewController" for its own, which
// call the kept previous implementation first; exchangeAppearanceMethod stands for that.
using UIViewControllerAppearanceMethod = std::function<void(UIViewController&, bool animated)>;
enum class UIViewControllerAppearanceSelector { ViewDidAppear, ViewDidDisappear };

class UIViewController : public UIResponder, public UIControllerEvents {
 public:
  enum class AppearanceState { Disappeared, Appearing, Appeared, Disappearing };

  // Installs `replacement` as the base implementation of `selector` and returns the one it
  // replaces (an empty function for the platform's own, which does nothing). Giving back what
  // was returned restores it. Any thread; the implementation runs on the caller's thread of
  // viewDidAppear/viewDidDisappear (the main thread). The process starts without exchanges
  // (tests reset them).
  static UIViewControllerAppearanceMethod exchangeAppearanceMethod(
      UIViewControllerAppearanceSelector selector, UIViewControllerAppearanceMethod replacement);

  UIViewController();
  // A controller described by an interface file; loadView of the subclass builds what the
  // file describes (the files themselves are not read here).
  explicit UIViewController(std::string nibName);
  ~UIViewController() override;
  UIViewController(const UIViewController&) = delete;
  UIViewController& operator=(const UIViewController&) = delete;

  virtual std::string className() const { return "UIViewController"; }
  const std::string& nibName() const { return nibName_; }

  // The view, loaded on first use.
  std::shared_ptr<UIView> view();
  bool isViewLoaded() const { return view_ != nullptr; }
  void setView(std::shared_ptr<UIView> view);
  // Makes the view; the default is a plain view of the main screen's bounds.
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool animated);
  virtual void viewDidAppear(bool animated);
  virtual void viewWillDisappear(bool animated);
  virtual void viewDidDisappear(bool animated);
  void didReceiveMemoryWarning() override {}

  // Setting the title also titles the navigation item and the tab bar item.
  const std::string& title() const { return title_; }
  virtual void setTitle(std::string title);
  std::shared_ptr<UINavigationItem> navigationItem();
  virtual std::shared_ptr<UITabBarItem> tabBarItem();
  virtual void setTabBarItem(std::shared_ptr<UITabBarItem> item) { tabBarItem_ = std::move(item); }

  // Containment.
  std::shared_ptr<UIViewController> parentViewController() const;
  // The nearest navigation (tab bar) controller among the ancestors, or nullptr.
  std::shared_ptr<UINavigationController> navigationController() const;
  std::shared_ptr<UITabBarController> tabBarController() const;
  const std::vector<std::shared_ptr<UIViewController>>& childViewControllers() const {
    return children_;
  }
  void addChildViewController(const std::shared_ptr<UIViewController>& child);
  void removeFromParentViewController();
  virtual void willMoveToParentViewController(UIViewController* parent);
  virtual void didMoveToParentViewController(UIViewController* parent);
  bool isMovingToParentViewController() const { return movingToParent_; }
  bool isMovingFromParentViewController() const { return movingFromParent_; }

  // Modal presentation. Full-screen presentation happens from the root of this controller's
  // family (the controller with no parent); the presenting controller disappears while the
  // presented one is up, except in the "over" styles. Presenting while something is already
  // presented from there is refused with a log line, as the platform does.
  void presentViewController(const std::shared_ptr<UIViewController>& controller, bool animated,
                             std::function<void()> completion = {});
  // Whether presentViewController would show `controller` now rather than refuse it. Like a
  // presentation, it first finishes a modal transition in flight from here.
  bool canPresentViewController(const std::shared_ptr<UIViewController>& controller);
  // Dismisses what this controller presented, or, when it presented nothing, this controller
  // itself. Everything presented above goes too; only the top one's disappearance is seen.
  void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});
  std::shared_ptr<UIViewController> presentedViewController() const { return presented_; }
  std::shared_ptr<UIViewController> presentingViewController() const;
  bool isBeingPresented() const { return beingPresented_; }
  bool isBeingDismissed() const { return beingDismissed_; }
  UIModalPresentationStyle modalPresentationStyle() const { return presentationStyle_; }
  void setModalPresentationStyle(UIModalPresentationStyle s) { presentationStyle_ = s; }
  UIModalTransitionStyle modalTransitionStyle() const { return transitionStyle_; }
  void setModalTransitionStyle(UIModalTransitionStyle s) { transitionStyle_ = s; }
  // Asked for an animator (and an interaction controller) when this controller is presented
  // or dismissed; without one the platform's own transition runs. Not owned.
  std::shared_ptr<UIViewControllerTransitioningDelegate> transitioningDelegate() const {
    return transitioningDelegate_.lock();
  }
  void setTransitioningDelegate(std::weak_ptr<UIViewControllerTransitioningDelegate> delegate) {
    transitioningDelegate_ = std::move(delegate);
  }

  // Orientation and status bar, as asked by the application.
  virtual bool prefersStatusBarHidden() const { return false; }
  virtual bool shouldAutorotate() const { return true; }
  virtual uint64_t supportedInterfaceOrientations() const;
  virtual bool shouldAutorotateToInterfaceOrientation(int64_t orientation) const;
  // The application's status-bar orientation.
  int64_t interfaceOrientation() const;
  void willRotateToInterfaceOrientation(int64_t orientation, double duration) override;
  void didRotateFromInterfaceOrientation(int64_t fromOrientation) override;

  // Appearance transitions, called by containers. A begin that repeats the current state
  // (appearing while appearing or appeared ...) is ignored, and so is its end.
  void beginAppearanceTransition(bool isAppearing, bool animated);
  void endAppearanceTransition();
  AppearanceState appearanceState() const { return appearance_; }
  // True while the view is on screen or about to be (Appearing or Appeared).
  bool isAppearingOrAppeared() const;

  std::shared_ptr<UIResponder> nextResponder() const override;

  // For containers: adds `child` without the will/did-move calls (containers make those
  // themselves), drops one, and marks a child that is being pushed or popped.
  void adoptChild(const std::shared_ptr<UIViewController>& child);
  void releaseChild(UIViewController* child);
  void setMovingToParent(bool v) { movingToParent_ = v; }
  void setMovingFromParent(bool v) { movingFromParent_ = v; }

 protected:
  // The children that share this controller's appearance (the visible ones). The default is
  // every child whose view is inside this controller's view.
  virtual std::vector<std::shared_ptr<UIViewController>> appearanceChildren();

 private:
  UIViewController* familyRoot();
  void finishPresentation(const std::shared_ptr<UIViewController>& presented, bool covers,
                          bool animated, const std::function<void()>& completion);
  void finishDismissal(const std::shared_ptr<UIViewController>& presented, bool covers,
                       bool animated, const std::function<void()>& completion);
  // Custom presentations (UIViewControllerTransitioning.h), from the family root.
  void presentCustom(const std::shared_ptr<UIViewController>& controller,
                     const std::shared_ptr<UIViewControllerAnimatedTransitioning>& animator,
                     bool animated, std::function<void()> completion);
  void dismissCustom(const std::shared_ptr<UIViewController>& presented,
                     const std::shared_ptr<UIViewControllerAnimatedTransitioning>& animator,
                     bool animated, std::function<void()> completion);

  std::string nibName_;
  std::string title_;
  std::shared_ptr<UIView> view_;
  std::shared_ptr<UINavigationItem> navigationItem_;
  std::shared_ptr<UITabBarItem> tabBarItem_;
  UIViewController* parent_ = nullptr;
  std::vector<std::shared_ptr<UIViewController>> children_;
  std::shared_ptr<UIViewController> presented_;
  UIViewController* presenting_ = nullptr;
  std::shared_ptr<UITransition> modalTransition_;
  UIModalPresentationStyle presentationStyle_ = UIModalPresentationStyle::FullScreen;
  UIModalTransitionStyle transitionStyle_ = UIModalTransitionStyle::CoverVertical;
  std::weak_ptr<UIViewControllerTransitioningDelegate> transitioningDelegate_;
  AppearanceState appearance_ = AppearanceState::Disappeared;
  bool appearanceAnimated_ = false;
  bool movingToParent_ = false;
  bool movingFromParent_ = false;
  bool beingPresented_ = false;
  bool beingDismissed_ = false;
};

}  // namespace kw
