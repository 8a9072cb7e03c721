/*
 * A process-wide controller that, once startTracking runs, swaps the base view controller's
 * did-appear and did-disappear implementations for wrappers. Each wrapper calls the previous
 * implementation, then reports the controller to the delegate. Reports skip class names on the
 * blacklist and are dropped once the weak delegate is gone. A mutex guards the delegate, blacklist
 * and tracking flag, while the swap itself runs outside the lock. Destroying the controller after
 * tracking has started puts the kept implementations back.
 */
#include "crashreporter/CLSEventLog/CLSAnalyticsViewControllerTrackingController.h"

// The singleton makes its shared instance through make on demand; being owned by a shared_ptr is
// what lets startTracking use weak_from_this.
constinit kw::Singleton<CLSAnalyticsViewControllerTrackingController>
    CLSAnalyticsViewControllerTrackingController::shared_({
        .make =
            [] {
              return std::shared_ptr<CLSAnalyticsViewControllerTrackingController>(
                  new CLSAnalyticsViewControllerTrackingController());
            },
    });

CLSAnalyticsViewControllerTrackingController::~CLSAnalyticsViewControllerTrackingController() {
  // Put the kept implementations back.
  if (!tracking_) return;
  using Selector = kw::UIViewControllerAppearanceSelector;
  // The cells hold what startTracking swapped out, so exchanging them back reinstates those
  // implementations in place of the wrappers.
  kw::UIViewController::exchangeAppearanceMethod(Selector::ViewDidAppear, *previousAppear_);
  kw::UIViewController::exchangeAppearanceMethod(Selector::ViewDidDisappear, *previousDisappear_);
}

void CLSAnalyticsViewControllerTrackingController::setDelegate(
    std::weak_ptr<CLSAnalyticsViewControllerTrackingDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<CLSAnalyticsViewControllerTrackingDelegate>
CLSAnalyticsViewControllerTrackingController::delegate() const {
  std::lock_guard lock(mutex_);
  // Returns nullptr once the delegate has been destroyed, so a report finds no one to tell.
  return delegate_.lock();
}

bool CLSAnalyticsViewControllerTrackingController::replaceMethodImplementationForClass(
    const std::string& className, kw::UIViewControllerAppearanceSelector selector,
    kw::UIViewControllerAppearanceMethod replacement,
    kw::UIViewControllerAppearanceMethod* stored) {
  // Only the base class's two appearance methods can be exchanged on this platform.
  if (className != "UIViewController" || !replacement) return false;
  // The exchange returns the implementation that was installed until now. Writing it through
  // stored lets a wrapper sharing that cell chain to it.
  auto previous = kw::UIViewController::exchangeAppearanceMethod(selector, std::move(replacement));
  if (stored) *stored = std::move(previous);
  return true;
}

void CLSAnalyticsViewControllerTrackingController::startTracking() {
  std::weak_ptr<CLSAnalyticsViewControllerTrackingController> weak;
  std::shared_ptr<kw::UIViewControllerAppearanceMethod> appear, disappear;
  {
    std::lock_guard lock(mutex_);
    // A second call returns here, so the methods are swapped only once and the kept
    // implementations are never overwritten by the wrappers.
    if (tracking_) return;
    tracking_ = true;
    weak = weak_from_this();
    // The empty cells are made under the lock so that the destructor can reach them. The wrappers
    // share the same cells, which install fills with the replaced implementations.
    previousAppear_ = appear = std::make_shared<kw::UIViewControllerAppearanceMethod>();
    previousDisappear_ = disappear = std::make_shared<kw::UIViewControllerAppearanceMethod>();
  }
  auto install = [&](kw::UIViewControllerAppearanceSelector selector,
                     const std::shared_ptr<kw::UIViewControllerAppearanceMethod>& previous,
                     bool appeared) {
    replaceMethodImplementationForClass(
        "UIViewController", selector,
        [weak, previous, appeared](kw::UIViewController& controller, bool animated) {
          // The cell is empty until the exchange result is stored, or if there was no previous
          // implementation; the check skips the call then.
          if (*previous) (*previous)(controller, animated);
          // The wrapper holds only a weak pointer, so it does not keep the controller alive; once
          // the controller is gone, it only chains.
          if (auto tracker = weak.lock()) tracker->report(controller, appeared);
        },
        previous.get());
  };
  install(kw::UIViewControllerAppearanceSelector::ViewDidAppear, appear, true);
  install(kw::UIViewControllerAppearanceSelector::ViewDidDisappear, disappear, false);
}

bool CLSAnalyticsViewControllerTrackingController::isTracking() const {
  std::lock_guard lock(mutex_);
  return tracking_;
}

void CLSAnalyticsViewControllerTrackingController::addBlackListViewControllerClass(
    const std::string& className) {
  std::lock_guard lock(mutex_);
  blacklist_.insert(className);
}

void CLSAnalyticsViewControllerTrackingController::removeBlackListViewControllerClass(
    const std::string& className) {
  std::lock_guard lock(mutex_);
  blacklist_.erase(className);
}

bool CLSAnalyticsViewControllerTrackingController::isBlacklistedViewControllerClass(
    const std::string& className) const {
  std::lock_guard lock(mutex_);
  return blacklist_.count(className) != 0;
}

bool CLSAnalyticsViewControllerTrackingController::shouldLogViewController(
    const kw::UIViewController& viewController) const {
  // The class name must match exactly; blacklisting one name does not cover its subclasses.
  return !isBlacklistedViewControllerClass(viewController.className());
}

void CLSAnalyticsViewControllerTrackingController::report(kw::UIViewController& viewController,
                                                          bool appeared) {
  if (!shouldLogViewController(viewController)) return;
  // The delegate is taken under the lock but called after the lock is released, so the callback
  // can use this controller's locked methods.
  auto d = delegate();
  if (!d) return;
  if (appeared) {
    d->viewControllerTrackingControllerDidDetectAppearanceOfViewController(*this, viewController);
  } else {
    d->viewControllerTrackingControllerDidDetectDisappearanceOfViewController(*this,
                                                                              viewController);
  }
}
