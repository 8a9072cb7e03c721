/*
 * Drives the shared application through Inactive, Active and Background plus a terminated flag,
 * reporting each step to the delegate and as a notification from the application object. Windows
 * register through the window* calls, which keep them alive, track the key window and pair each
 * with its controller tree so rotation and memory warnings reach controllers. Background tasks
 * live in a mutex-guarded ordered map and are expired by a one-shot main run loop timer started on
 * entering the background, or by terminate. URLs pass through a recorded list, an optional opener
 * and an optional scheme filter.
 */
#include "platform/uikit/UIApplication.h"

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/RunLoop.h"
#include "platform/text/URL.h"
#include "platform/uikit/UIStatusBar.h"

namespace kw {

std::string URLScheme(std::string_view url) {
  return std::string(URLSchemeOf(url));
}

constinit Singleton<UIApplication> UIApplication::shared_({
    .make = [] { return std::make_shared<UIApplication>(); },
    // The status bar is the application's: a fresh application starts with a fresh one.
    .retire = [](UIApplication&) { UIStatusBar::resetForTesting(); },
});

bool UIApplication::canOpenURL(const std::string& url) const {
  std::string scheme = URLScheme(url);
  if (scheme.empty()) return false;
  // With no filter, any text that has a scheme answers true.
  return schemeFilter_ ? schemeFilter_(scheme) : true;
}

bool UIApplication::openURL(const std::string& url) {
  if (URLScheme(url).empty()) return false;
  // The URL is recorded before the opener runs, so openedURLs also lists URLs the opener refused.
  openedURLs_.push_back(url);
  if (opener_) {
    auto opener = opener_;  // the opener may replace itself
    return opener(url);
  }
  logf("Opening URL %s", url.c_str());
  // Without an opener the answer is canOpenURL's, so a scheme filter can make openURL answer false
  // after logging.
  return canOpenURL(url);
}

CGRect UIApplication::statusBarFrame() const {
  return UIStatusBar::shared()->frame();
}

bool UIApplication::isStatusBarHidden() const {
  return UIStatusBar::shared()->isHidden();
}

int64_t UIApplication::statusBarOrientation() const {
  return UIStatusBar::shared()->orientation();
}

void UIApplication::setStatusBarHidden(bool hidden, bool) {
  auto bar = UIStatusBar::shared();
  // Nothing is posted unless the hidden state really changes.
  if (hidden == bar->isHidden()) return;
  post(UIApplicationWillChangeStatusBarFrameNotification);
  bar->setHidden(hidden);
  post(UIApplicationDidChangeStatusBarFrameNotification);
}

void UIApplication::setStatusBarOrientation(int64_t orientation, bool animated) {
  auto bar = UIStatusBar::shared();
  // Only orientations 1 to 4 are accepted; 0, 5 or the current orientation return without any
  // notification or callback.
  if (orientation < 1 || orientation > 4 || orientation == bar->orientation()) return;
  int64_t old = bar->orientation();
  // Every window's root and what is presented above it; containers pass it to their children.
  std::vector<std::shared_ptr<UIControllerEvents>> roots;
  // The controllers are collected before anything is posted, so the same set hears willRotate and
  // didRotate.
  for (const auto& [window, tree] : windowControllers_) {
    auto controllers = tree->rotatingControllers();
    roots.insert(roots.end(), controllers.begin(), controllers.end());
  }
  // Animated rotation reports 0.4 seconds to willRotate; otherwise 0.
  double duration = animated ? 0.4 : 0;
  post(UIApplicationWillChangeStatusBarOrientationNotification,
       dict({{UIApplicationStatusBarOrientationUserInfoKey, orientation}}));
  post(UIApplicationWillChangeStatusBarFrameNotification);
  for (auto& root : roots) root->willRotateToInterfaceOrientation(orientation, duration);
  // The bar changes between the two rounds of callbacks, so willRotate handlers still read the old
  // statusBarOrientation and didRotate handlers read the new one.
  bar->setOrientation(orientation);
  for (auto& root : roots) root->didRotateFromInterfaceOrientation(old);
  // The will notification carries the new orientation and the did notification the old one: going
  // from 1 to 3 posts 3, then 1.
  post(UIApplicationDidChangeStatusBarOrientationNotification,
       dict({{UIApplicationStatusBarOrientationUserInfoKey, old}}));
  post(UIApplicationDidChangeStatusBarFrameNotification);
}

void UIApplication::post(const char* name, Dictionary userInfo) {
  NotificationCenter::defaultCenter().post(name, this, std::move(userInfo));
}

bool UIApplication::launch(const Dictionary& options) {
  auto self = sharedAs<UIApplication>();
  bool result = true;
  // Without a delegate, launch answers true.
  if (delegate_) {
    delegate_->applicationWillFinishLaunchingWithOptions(self, options);
    result = delegate_->applicationDidFinishLaunchingWithOptions(self, options);
  }
  post(UIApplicationDidFinishLaunchingNotification, options);
  // Becoming active comes after the launch notification, so didBecomeActive always follows
  // didFinishLaunching.
  becomeActive();
  return result;
}

void UIApplication::resignActive() {
  if (state_ != UIApplicationState::Active) return;
  auto self = sharedAs<UIApplication>();
  if (delegate_) delegate_->applicationWillResignActive(self);
  post(UIApplicationWillResignActiveNotification);
  state_ = UIApplicationState::Inactive;
}

void UIApplication::becomeActive() {
  // A terminated application never becomes active again.
  if (state_ == UIApplicationState::Active || terminated_) return;
  auto self = sharedAs<UIApplication>();
  state_ = UIApplicationState::Active;
  if (delegate_) delegate_->applicationDidBecomeActive(self);
  post(UIApplicationDidBecomeActiveNotification);
}

void UIApplication::enterBackground() {
  if (state_ == UIApplicationState::Background) return;
  // From Active this first sends willResignActive; from Inactive the application goes straight to
  // Background.
  resignActive();
  auto self = sharedAs<UIApplication>();
  state_ = UIApplicationState::Background;
  // The budget counts from entering the background, and every task still running when it fires
  // expires, whether begun before or during the stay.
  startBackgroundBudget();
  if (delegate_) delegate_->applicationDidEnterBackground(self);
  post(UIApplicationDidEnterBackgroundNotification);
}

void UIApplication::enterForeground() {
  if (state_ != UIApplicationState::Background || terminated_) return;
  auto self = sharedAs<UIApplication>();
  if (delegate_) delegate_->applicationWillEnterForeground(self);
  post(UIApplicationWillEnterForegroundNotification);
  stopBackgroundBudget();
  state_ = UIApplicationState::Inactive;
  becomeActive();
}

UIApplication::~UIApplication() {
  stopBackgroundBudget();
}

UIBackgroundTaskIdentifier UIApplication::beginBackgroundTaskWithExpirationHandler(
    std::function<void()> handler) {
  std::lock_guard lock(tasksMutex_);
  // Identifiers count up from 1, so UIBackgroundTaskInvalid (0) is never handed out and the map's
  // key order is the order in which tasks began.
  const UIBackgroundTaskIdentifier identifier = ++lastTask_;
  tasks_[identifier] = std::move(handler);
  return identifier;
}

void UIApplication::endBackgroundTask(UIBackgroundTaskIdentifier identifier) {
  // Declared before the lock, so it is destroyed after the lock is released, since locals are
  // destroyed in reverse order.
  std::function<void()> handler;  // released outside the lock: it may hold the caller
  std::lock_guard lock(tasksMutex_);
  auto found = tasks_.find(identifier);
  if (found == tasks_.end()) return;
  handler = std::move(found->second);
  tasks_.erase(found);
}

size_t UIApplication::runningBackgroundTaskCount() const {
  std::lock_guard lock(tasksMutex_);
  return tasks_.size();
}

void UIApplication::startBackgroundBudget() {
  stopBackgroundBudget();
  // The timer holds the application weakly, so it neither keeps it alive nor acts on one already
  // destroyed.
  std::weak_ptr<UIApplication> weak = sharedAs<UIApplication>();
  backgroundBudget_ =
      RunLoop::main().addTimerSeconds(kUIBackgroundTaskBudgetSeconds, false, [weak] {
        if (auto self = weak.lock()) self->expireBackgroundTasks();
      });
}

void UIApplication::stopBackgroundBudget() {
  if (backgroundBudget_) backgroundBudget_->invalidate();
  backgroundBudget_.reset();
}

void UIApplication::expireBackgroundTasks() {
  // The timer's reference is dropped first, because this also runs from that timer's firing.
  backgroundBudget_.reset();
  // Handlers may end their own task (or others): take the list first, then call each whose
  // task is still running when its turn comes, outside the lock.
  std::vector<UIBackgroundTaskIdentifier> expiring;
  {
    std::lock_guard lock(tasksMutex_);
    for (const auto& task : tasks_) expiring.push_back(task.first);
  }
  for (const UIBackgroundTaskIdentifier identifier : expiring) {
    std::function<void()> handler;
    {
      std::lock_guard lock(tasksMutex_);
      auto found = tasks_.find(identifier);
      if (found == tasks_.end()) continue;
      // The handler is copied so the entry stays until endBackgroundTask below; if the handler
      // already ended its own task, that call finds nothing and does nothing.
      handler = found->second;
    }
    if (handler) handler();
    endBackgroundTask(identifier);
  }
}

void UIApplication::terminate() {
  // Termination runs once; later calls return at once.
  if (terminated_) return;
  enterBackground();
  auto self = sharedAs<UIApplication>();
  terminated_ = true;
  if (delegate_) delegate_->applicationWillTerminate(self);
  post(UIApplicationWillTerminateNotification);
  // The budget timer is stopped before the wait, so it cannot expire tasks while terminate is
  // still giving them their time; what remains after the wait is expired here.
  stopBackgroundBudget();
  waitForBackgroundTasks();
  expireBackgroundTasks();
}

void UIApplication::waitForBackgroundTasks() {
  if (runningBackgroundTaskCount() == 0) return;
  // The work of a task (an upload's answer, say) may arrive through this thread's run loop.
  const Clock::TimePoint deadline =
      Clock::later(Clock::current().now(), Clock::seconds(kUIBackgroundTaskTerminationSeconds));
  // Returns as soon as no task is running, or at the deadline kUIBackgroundTaskTerminationSeconds
  // later on the installed clock.
  RunLoop::current().spinUntil([this] { return runningBackgroundTaskCount() == 0; }, deadline);
}

void UIApplication::receiveMemoryWarning() {
  auto self = sharedAs<UIApplication>();
  if (delegate_) delegate_->applicationDidReceiveMemoryWarning(self);
  post(UIApplicationDidReceiveMemoryWarningNotification);
  // Every controller is gathered before any is told, so the set is fixed before any
  // didReceiveMemoryWarning runs.
  std::vector<std::shared_ptr<UIControllerEvents>> controllers;
  for (const auto& [window, tree] : windowControllers_) {
    auto all = tree->allControllers();
    controllers.insert(controllers.end(), all.begin(), all.end());
  }
  for (auto& controller : controllers) controller->didReceiveMemoryWarning();
}

void UIApplication::windowBecameKey(const std::shared_ptr<UIWindow>& window) {
  keyWindow_ = window;
}

void UIApplication::windowBecameVisible(const std::shared_ptr<UIWindow>& window,
                                        UIControllerTree& controllers) {
  // A window shown twice is added once; a null window enters windows_ but gets no controller
  // entry.
  if (std::find(windows_.begin(), windows_.end(), window) == windows_.end()) {
    windows_.push_back(window);
    if (window) windowControllers_.push_back({window.get(), &controllers});
  }
}

void UIApplication::windowHidden(UIWindow* window) {
  windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                [&](const auto& w) { return w.get() == window; }),
                 windows_.end());
  std::erase_if(windowControllers_, [&](const auto& shown) { return shown.first == window; });
  // When the key window is hidden, the most recently shown remaining window becomes key, or none
  // when no window is left.
  if (keyWindow_.get() == window) keyWindow_ = windows_.empty() ? nullptr : windows_.back();
}

void UIApplication::windowDisplayed(UIWindow& window) {
  auto observer = displayObserver_;  // the observer may replace itself
  if (observer) observer(window);
}

}  // namespace kw
