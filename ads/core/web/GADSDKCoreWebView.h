// GADSDKCoreWebView: one hidden page of the SDK core. It loads the core page from the ad
// server, keeps its load state (GADSDKCoreState below), queues
// JavaScript commands until the page has loaded (at most 50, the oldest dropped first), hands
// the page's gmsg messages to its handler and tells one-time observers when a load ends.
//
// A command that will never run (dropped for the cap, or given to a failed page) calls its
// `dropped` function, so whoever waits for its answer hears at once.
//
// What the page does that is not the core's own (its other gmsg messages, such as Vodira
// Dira's "visibilityChanged" and "untrackActiveViewUnit", and its loads) goes to an ordinary
// ad web-view delegate (webViewDelegate(), the creative runtime's; none without one).
//
// Thread-safe: state, commands and observers are guarded; the web view is driven on the main
// thread, and commands are evaluated there in the order given.
#pragma once

#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ads/core/web/GADSDKCoreGMSGHandler.h"
#include "ads/core/web/GADWebView.h"
#include "platform/foundation/Mutex.h"

class GADSDKCoreWebView;

// The core page's load state, with the state's own numbers.
enum class GADSDKCoreState : int64_t {
  NotLoaded = 0,  // new: no load started yet
  Loading = 1,    // the page address is loading; commands wait
  Loaded = 2,     // the core's page answers; commands run
  Failed = 3,     // the page could not be loaded; commands are refused
};

// The state's number, for logs and test output.
std::ostream& operator<<(std::ostream& out, GADSDKCoreState state);

class GADSDKCoreWebViewNotification {
 public:
  virtual ~GADSDKCoreWebViewNotification() = default;
  virtual void didFinishLoadingSDKCoreInSDKCoreWebView(
      const std::shared_ptr<GADSDKCoreWebView>& webView) = 0;
};

class GADSDKCoreWebView : public GADWebViewDelegate,
                          public std::enable_shared_from_this<GADSDKCoreWebView> {
 public:
  static constexpr size_t kMaximumPendingCommands = 50;

  struct Command {
    std::string script;
    std::function<void()> dropped;  // may be empty
  };

  // A page not yet loaded, its web view made on the main thread.
  static std::shared_ptr<GADSDKCoreWebView> make();
  ~GADSDKCoreWebView() override;

  // The core page's address on the configured ad server.
  static std::string SDKCoreURL();

  // Starts loading the page (Loading).
  void refreshSDKCore();
  void executeJavaScriptCommand(Command command);
  void executeJavaScriptCommand(std::string script) {
    executeJavaScriptCommand(Command{std::move(script), {}});
  }
  void executePendingJavaScriptCommands();
  void dispatchPendingJavaScriptCommands();

  // `observer` is told once, on the main queue, when the current or next load ends.
  void addObserverForOneTimeNotification(const std::shared_ptr<GADSDKCoreWebViewNotification>& o);
  void removeObserver(const GADSDKCoreWebViewNotification* observer);
  void notifyAllObserversOnlyOnceThatSDKCoreRequestIsFinished();

  GADSDKCoreState state() const;
  void setState(GADSDKCoreState state);
  bool hasSDKCoreLoadedAtLeastOnce() const;
  size_t pendingCommandCount() const;

  const std::shared_ptr<GADWebView>& webView() const { return webView_; }
  const std::shared_ptr<GADSDKCoreGMSGHandler>& SDKCoreGMSGHandler() const { return handler_; }
  const std::shared_ptr<GADWebViewDelegate>& webViewDelegate() const { return webViewDelegate_; }

  bool webViewShouldStartLoadWithRequest(GADWebView& webView, const kw::URLRequest& request,
                                         int64_t navigationType) override;
  void webViewDidFinishLoad(GADWebView& webView) override;
  void webViewDidFailLoadWithError(GADWebView& webView, const kw::Error& error) override;

 private:
  GADSDKCoreWebView() = default;
  void dropCommands(std::vector<Command> commands);
  // The page whose load ended answered whether it is the core's: Loaded, or Failed.
  void judgeLoadedPage(bool isCore);
  // What follows a load's end: the delegate hears of it, commands run, observers are told.
  void finishLoad(GADWebView& webView);

  mutable kw::Mutex mutex_;
  GADSDKCoreState state_ KW_GUARDED_BY(mutex_) = GADSDKCoreState::NotLoaded;
  bool hasSDKCoreLoadedAtLeastOnce_ KW_GUARDED_BY(mutex_) = false;
  std::deque<Command> pendingJSCommands_ KW_GUARDED_BY(mutex_);
  std::vector<std::weak_ptr<GADSDKCoreWebViewNotification>> observers_ KW_GUARDED_BY(mutex_);

  // Main thread only: loads of the core page begun, so that an answer about an earlier load's
  // page decides nothing.
  uint64_t loadsBegun_ = 0;
  std::shared_ptr<GADWebView> webView_;
  std::shared_ptr<GADSDKCoreGMSGHandler> handler_;
  std::shared_ptr<GADWebViewDelegate> webViewDelegate_;
};
