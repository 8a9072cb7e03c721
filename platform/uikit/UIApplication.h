// UIApplication: the running application. It holds the delegate, the windows and the key
// window, the status bar, the application state, and the seam through which URLs leave the
// program (openURL:/canOpenURL: are recorded and handed to an opener the host may set).
//
// The life-cycle operations (launch, resignActive, enterBackground ...) are what the platform
// does to an application; UIApplicationMain and the text front end call them, and each calls
// the delegate and posts the matching notification on the default centre with the
// application as object. One instance per process; main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Singleton.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/UIControllerEvents.h"
#include "platform/uikit/UIGeometry.h"
#include "platform/uikit/UIResponder.h"

namespace kw {

class UIApplication;
class Timer;
class UIWindow;

inline constexpr const char* UIApplicationDidFinishLaunchingNotification =
    "UIApplicationDidFinishLaunchingNotification";
inline constexpr const char* UIApplicationWillResignActiveNotification =
    "UIApplicationWillResignActiveNotification";
inline constexpr const char* UIApplicationDidBecomeActiveNotification =
    "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* UIApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* UIApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* UIApplicationWillTerminateNotification =
    "UIApplicationWillTerminateNotification";
inline constexpr const char* UIApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";
inline constexpr const char* UIApplicationWillChangeStatusBarOrientationNotification =
    "UIApplicationWillChangeStatusBarOrientationNotification";
inline constexpr const char* UIApplicationDidChangeStatusBarOrientationNotification =
    "UIApplicationDidChangeStatusBarOrientationNotification";
inline constexpr const char* UIApplicationWillChangeStatusBarFrameNotification =
    "UIApplicationWillChangeStatusBarFrameNotification";
inline constexpr const char* UIApplicationDidChangeStatusBarFrameNotification =
    "UIApplicationDidChangeStatusBarFrameNotification";
// User-info key of the orientation notifications (the new or old orientation).
inline constexpr const char* UIApplicationStatusBarOrientationUserInfoKey =
    "UIApplicationStatusBarOrientationUserInfoKey";

enum class UIApplicationState : int64_t { Active = 0, Inactive = 1, Background = 2 };

// Background tasks: work the application asks to finish after it leaves the foreground.
using UIBackgroundTaskIdentifier = uint64_t;
inline constexpr UIBackgroundTaskIdentifier UIBackgroundTaskInvalid = 0;
// How long, on the installed Clock, the platform lets background tasks run once the
// application is in the background before it calls their expiration handlers.
inline constexpr double kUIBackgroundTaskBudgetSeconds = 600.0;
// How long, on the installed Clock, termination waits for running background tasks to end
// (turning the calling thread's run loop meanwhile) before it calls their expiration handlers.
inline constexpr double kUIBackgroundTaskTerminationSeconds = 5.0;

// The application delegate. Every operation is optional.
class UIApplicationDelegate {
 public:
  virtual ~UIApplicationDelegate() = default;
  virtual bool applicationWillFinishLaunchingWithOptions(const std::shared_ptr<UIApplication>&,
                                                         const Dictionary&) {
    return true;
  }
  virtual bool applicationDidFinishLaunchingWithOptions(const std::shared_ptr<UIApplication>&,
                                                        const Dictionary&) {
    return true;
  }
  virtual void applicationWillResignActive(const std::shared_ptr<UIApplication>&) {}
  virtual void applicationDidBecomeActive(const std::shared_ptr<UIApplication>&) {}
  virtual void applicationDidEnterBackground(const std::shared_ptr<UIApplication>&) {}
  virtual void applicationWillEnterForeground(const std::shared_ptr<UIApplication>&) {}
  virtual void applicationWillTerminate(const std::shared_ptr<UIApplication>&) {}
  virtual void applicationDidReceiveMemoryWarning(const std::shared_ptr<UIApplication>&) {}
};

class UIApplication : public UIResponder {
 public:
  // Decides what happens to a URL that leaves the program; answers whether it was opened.
  using URLOpener = std::function<bool(const std::string& url)>;

  static std::shared_ptr<UIApplication> sharedApplication() { return shared_.instance(); }
  // Replaces the shared instance with a fresh one (tests that run several launches).
  static void resetForTesting() { shared_.resetForTesting(); }
  ~UIApplication() override;

  // The application keeps its delegate for its whole life.
  std::shared_ptr<UIApplicationDelegate> delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<UIApplicationDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  // URLs. A text without a scheme ("name:") is not a URL: both answer false for it. Every
  // URL handed to openURL is recorded, then given to the opener (the default opener writes
  // a log line and answers true).
  bool openURL(const std::string& url);
  bool canOpenURL(const std::string& url) const;
  void setURLOpener(URLOpener opener) { opener_ = std::move(opener); }
  bool hasURLOpener() const { return static_cast<bool>(opener_); }
  // Decides canOpenURL for URLs with a scheme (default: every scheme can be opened).
  void setURLSchemeFilter(std::function<bool(std::string_view scheme)> filter) {
    schemeFilter_ = std::move(filter);
  }
  const std::vector<std::string>& openedURLs() const { return openedURLs_; }

  // Status bar: along the top of the screen in the current orientation, the device
  // profile's height; the zero rectangle while hidden.
  CGRect statusBarFrame() const;
  bool isStatusBarHidden() const;
  void setStatusBarHidden(bool hidden, bool animated = false);
  int64_t statusBarOrientation() const;
  // Rotates the interface: posts the will/did orientation and frame notifications and tells
  // the key window's controllers.
  void setStatusBarOrientation(int64_t orientation, bool animated = false);
  bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
  void setIdleTimerDisabled(bool disabled) { idleTimerDisabled_ = disabled; }
  bool isNetworkActivityIndicatorVisible() const { return networkActivity_; }
  void setNetworkActivityIndicatorVisible(bool visible) { networkActivity_ = visible; }

  UIApplicationState applicationState() const { return state_; }

  // Background tasks: the only calls of the application that any thread may make. A task
  // runs until ended. Every task still running expires (its handler is called, in the order
  // begun, then the task is ended) once the application has spent
  // kUIBackgroundTaskBudgetSeconds in the background (on the main run loop; returning to the
  // foreground stops the count, the next stay starts it afresh), and when it terminates: the
  // terminating thread turns its run loop until every task has ended or
  // kUIBackgroundTaskTerminationSeconds have passed, then expires what still runs. Ending an
  // identifier that is not running does nothing.
  UIBackgroundTaskIdentifier beginBackgroundTaskWithExpirationHandler(
      std::function<void()> handler);
  void endBackgroundTask(UIBackgroundTaskIdentifier identifier);
  size_t runningBackgroundTaskCount() const;

  // The screen's observer: told when a visible window shows a new root controller, once its
  // screen is in place and before its controller hears viewDidAppear, as the platform puts a
  // screen on the display before telling it that it appeared (what it starts then, such as
  // the installer's respring, comes after the user saw it). The text front end draws it.
  // One observer; an empty one for none.
  using DisplayObserver = std::function<void(UIWindow& window)>;
  void setDisplayObserver(DisplayObserver observer) { displayObserver_ = std::move(observer); }

  // Windows: the key window, and every window made visible (kept alive while shown).
  std::shared_ptr<UIWindow> keyWindow() const { return keyWindow_; }
  const std::vector<std::shared_ptr<UIWindow>>& windows() const { return windows_; }

  // Life cycle, as the platform drives it.
  // Calls will- and didFinishLaunchingWithOptions, posts did-finish-launching, then becomes
  // active. Returns what the delegate's didFinishLaunching answered.
  bool launch(const Dictionary& options = {});
  void resignActive();
  void becomeActive();
  // Resigns active first when needed.
  void enterBackground();
  // From the background: will-enter-foreground, then active again.
  void enterForeground();
  // Goes to the background first when needed, then will-terminate; then gives running
  // background tasks their time (above) and expires those that did not end. Ends the main run
  // loop's run when UIApplicationMain started it.
  void terminate();
  bool isTerminated() const { return terminated_; }
  // Tells the delegate, posts the notification and sends didReceiveMemoryWarning to every
  // controller of every window.
  void receiveMemoryWarning();

  // Used by UIWindow.
  void windowBecameKey(const std::shared_ptr<UIWindow>& window);
  // `controllers` is the same window, through which the application reaches its controllers.
  void windowBecameVisible(const std::shared_ptr<UIWindow>& window, UIControllerTree& controllers);
  void windowHidden(UIWindow* window);
  void windowDisplayed(UIWindow& window);

 private:
  static Singleton<UIApplication> shared_;
  void post(const char* name, Dictionary userInfo = {});

  std::shared_ptr<UIApplicationDelegate> delegate_;
  URLOpener opener_;
  DisplayObserver displayObserver_;
  std::function<bool(std::string_view)> schemeFilter_;
  std::vector<std::string> openedURLs_;
  bool idleTimerDisabled_ = false;
  bool networkActivity_ = false;
  UIApplicationState state_ = UIApplicationState::Inactive;
  bool terminated_ = false;
  std::shared_ptr<UIWindow> keyWindow_;
  std::vector<std::shared_ptr<UIWindow>> windows_;
  // The controllers of each window in windows_ (which keeps it alive), in the same order.
  std::vector<std::pair<const UIWindow*, UIControllerTree*>> windowControllers_;
  mutable std::mutex tasksMutex_;
  std::map<UIBackgroundTaskIdentifier, std::function<void()>> tasks_;  // ordered as begun
  UIBackgroundTaskIdentifier lastTask_ = UIBackgroundTaskInvalid;
  std::shared_ptr<Timer> backgroundBudget_;
  void startBackgroundBudget();
  void stopBackgroundBudget();
  void expireBackgroundTasks();
  void waitForBackgroundTasks();
};

// The scheme of `url` ("cydia" of "cydia://"), or "" when it has none.
std::string URLScheme(std::string_view url);

}  // namespace kw
