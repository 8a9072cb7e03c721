// CLSAnalyticsViewControllerTrackingController: tells its delegate of every view controller
// that appears or disappears, by exchanging the base viewDidAppear/viewDidDisappear of
// "UIViewController" for implementations that call the kept previous ones first. Controllers
// whose class is blacklisted are not reported. One per process; the exchange is installed
// once and put back when the tracker goes (tests).
//
// Thread-safe; the delegate is called on the thread of the appearance call (the main thread).
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/foundation/Singleton.h"
#include "platform/uikit/UIViewController.h"

class CLSAnalyticsViewControllerTrackingController;

class CLSAnalyticsViewControllerTrackingDelegate {
 public:
  virtual ~CLSAnalyticsViewControllerTrackingDelegate() = default;
  virtual void viewControllerTrackingControllerDidDetectAppearanceOfViewController(
      CLSAnalyticsViewControllerTrackingController& tracker,
      kw::UIViewController& viewController) = 0;
  virtual void viewControllerTrackingControllerDidDetectDisappearanceOfViewController(
      CLSAnalyticsViewControllerTrackingController& tracker,
      kw::UIViewController& viewController) = 0;
};

class CLSAnalyticsViewControllerTrackingController
    : public std::enable_shared_from_this<CLSAnalyticsViewControllerTrackingController> {
 public:
  static std::shared_ptr<CLSAnalyticsViewControllerTrackingController> sharedInstance() {
    return shared_.instance();
  }
  static void resetForTesting() { shared_.resetForTesting(); }
  ~CLSAnalyticsViewControllerTrackingController();

  // Not retained.
  void setDelegate(std::weak_ptr<CLSAnalyticsViewControllerTrackingDelegate> delegate);
  std::shared_ptr<CLSAnalyticsViewControllerTrackingDelegate> delegate() const;

  // Installs the exchange once; later calls do nothing.
  void startTracking();
  bool isTracking() const;

  void addBlackListViewControllerClass(const std::string& className);
  void removeBlackListViewControllerClass(const std::string& className);
  bool isBlacklistedViewControllerClass(const std::string& className) const;
  bool shouldLogViewController(const kw::UIViewController& viewController) const;

  // Installs `replacement` for `selector` and keeps the previous implementation in `stored`
  // (when given). True: an implementation was obtained.
  static bool replaceMethodImplementationForClass(const std::string& className,
                                                  kw::UIViewControllerAppearanceSelector selector,
                                                  kw::UIViewControllerAppearanceMethod replacement,
                                                  kw::UIViewControllerAppearanceMethod* stored);

 private:
  CLSAnalyticsViewControllerTrackingController() = default;
  static kw::Singleton<CLSAnalyticsViewControllerTrackingController> shared_;
  void report(kw::UIViewController& viewController, bool appeared);

  mutable std::mutex mutex_;
  std::weak_ptr<CLSAnalyticsViewControllerTrackingDelegate> delegate_;
  std::set<std::string> blacklist_;
  bool tracking_ = false;
  // The implementations that were there before; shared with the installed ones, which call
  // them first.
  std::shared_ptr<kw::UIViewControllerAppearanceMethod> previousAppear_;
  std::shared_ptr<kw::UIViewControllerAppearanceMethod> previousDisappear_;
};
