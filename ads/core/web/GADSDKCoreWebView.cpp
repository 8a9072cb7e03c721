/*
 * Drives the hidden SDK core page through its load states and queues JavaScript for it.
 * refreshSDKCore starts a load. Each navigation then passes webViewShouldStartLoadWithRequest,
 * where the core address marks a new load and, once the page has loaded, gmsg addresses go to the
 * handler. When a load finishes, the page is asked whether it is the core's, and only a yes moves
 * it to Loaded. finishLoad then tells the web-view delegate, flushes the queued commands on the
 * main queue and tells the one-time observers. State, commands and observers share mutex_, which
 * is released before any dropped function, web view or observer is called.
 */
#include "ads/core/web/GADSDKCoreWebView.h"

#include <algorithm>
#include <ostream>

#include "ads/core/fetching/GADEndpoints.h"
#include "ads/core/seams/GADCreativeClasses.h"
#include "ads/core/util/GADMacros.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Mutex.h"

namespace {

// Whether the page loaded is the core's: a server's error page also finishes loading, and only a
// page with the core's two calls can answer. Its answer is never "", which is a page's silence.
constexpr const char* kCorePageCheck =
    "typeof DEZE_buildAdURL === 'function' && typeof DEZE_getSdkConstants === 'function' ? "
    "'core' : 'other'";

}  // namespace

std::ostream& operator<<(std::ostream& out, GADSDKCoreState state) {
  return out << static_cast<int64_t>(state);
}

std::shared_ptr<GADSDKCoreWebView> GADSDKCoreWebView::make() {
  // The constructor is private, so make_shared cannot reach it and the page is built with new.
  std::shared_ptr<GADSDKCoreWebView> page(new GADSDKCoreWebView());
  page->handler_ = std::make_shared<GADSDKCoreGMSGHandler>();
  auto makeDelegate = GADCreativeClasses::current().makeWebViewDelegate;
  // The view and its delegate are made on the main thread. The reference captures hold because
  // this call waits until the block has run.
  GADRunSynchronouslyOnMainThread([&page, &makeDelegate] {
    if (makeDelegate) page->webViewDelegate_ = makeDelegate();
    page->webView_ = GADWebView::make(kw::CGRectZero);
    // Every ad request goes through this page: a creative's page ended for never yielding
    // must not take it down with it.
    page->webView_->setUsesOwnWebProcess(true);
    page->webView_->setDelegate(page);
  });
  return page;
}

GADSDKCoreWebView::~GADSDKCoreWebView() {
  // Moving both members out means member destruction releases nothing off the main thread. Without
  // a view, the delegate is let go on whatever thread this destructor runs.
  auto view = std::move(webView_);
  if (!view) return;
  // The view and its delegate belong to the main thread, and are let go there: the page may end
  // on another thread, where its controller's queue held it last.
  auto delegate = std::move(webViewDelegate_);
  GADRunSynchronouslyOnMainThread([&view, &delegate] {
    // The delegate is cleared first, so the view no longer points at a page being destroyed, and
    // loading stops before the view is released.
    view->setDelegate({});
    view->stopLoading();
    delegate.reset();
    view.reset();
  });
}

std::string GADSDKCoreWebView::SDKCoreURL() {
  return GADEndpoints::current().sdkCoreURL();
}

void GADSDKCoreWebView::refreshSDKCore() {
  // The state changes before the load is posted, so commands given from now on wait instead of
  // running on the old page.
  setState(GADSDKCoreState::Loading);
  std::weak_ptr<GADSDKCoreWebView> weak = weak_from_this();
  GADRunSynchronouslyOnMainThread([weak] {
    auto page = weak.lock();
    if (!page) return;
    kw::URLRequest request;
    request.url = SDKCoreURL();
    page->webView_->loadRequest(std::move(request));
  });
}

void GADSDKCoreWebView::executeJavaScriptCommand(Command command) {
  std::vector<Command> dropped;
  {
    kw::MutexLock lock(mutex_);
    // A failed page takes no commands, so the new one is dropped at once. Otherwise a full queue
    // makes room by dropping its oldest command: with 50 waiting, the 51st pushes out the first,
    // leaving 50.
    if (state_ == GADSDKCoreState::Failed) {
      dropped.push_back(std::move(command));
    } else {
      if (pendingJSCommands_.size() >= kMaximumPendingCommands) {
        dropped.push_back(std::move(pendingJSCommands_.front()));
        pendingJSCommands_.pop_front();
      }
      pendingJSCommands_.push_back(std::move(command));
    }
  }
  // Dropped functions run after the lock is released, so they may call back into the page.
  dropCommands(std::move(dropped));
  executePendingJavaScriptCommands();
}

void GADSDKCoreWebView::dropCommands(std::vector<Command> commands) {
  for (Command& command : commands) {
    if (command.dropped) command.dropped();
  }
}

void GADSDKCoreWebView::executePendingJavaScriptCommands() {
  std::weak_ptr<GADSDKCoreWebView> weak = weak_from_this();
  kw::DispatchQueue::main()->async([weak] {
    if (auto page = weak.lock()) page->dispatchPendingJavaScriptCommands();
  });
}

void GADSDKCoreWebView::dispatchPendingJavaScriptCommands() {
  std::deque<Command> commands;
  {
    kw::MutexLock lock(mutex_);
    // If the page is not yet Loaded, the queue is left as it is for a later call once it is
    // Loaded.
    if (state_ != GADSDKCoreState::Loaded) return;
    // The swap takes every waiting command at once, so commands added during evaluation wait for
    // the next dispatch.
    commands.swap(pendingJSCommands_);
  }
  auto view = webView_;
  GADRunSynchronouslyOnMainThread([&commands, &view] {
    for (const Command& command : commands) view->evaluateJavaScript(command.script);
  });
}

void GADSDKCoreWebView::addObserverForOneTimeNotification(
    const std::shared_ptr<GADSDKCoreWebViewNotification>& observer) {
  bool ended = false;
  {
    kw::MutexLock lock(mutex_);
    // A set: an observer registered twice is told once.
    const bool known = std::any_of(observers_.begin(), observers_.end(),
                                   [&](const auto& weak) { return weak.lock() == observer; });
    if (!known) observers_.push_back(observer);
    ended = state_ == GADSDKCoreState::Loaded || state_ == GADSDKCoreState::Failed;
  }
  // A load that is already over would never tell a new observer, so a notification runs now from a
  // background queue. It tells every registered observer, not just this one.
  if (!ended) return;
  std::weak_ptr<GADSDKCoreWebView> weak = weak_from_this();
  kw::DispatchQueue::global(kw::DispatchQueue::Priority::Background)->async([weak] {
    if (auto page = weak.lock()) page->notifyAllObserversOnlyOnceThatSDKCoreRequestIsFinished();
  });
}

void GADSDKCoreWebView::removeObserver(const GADSDKCoreWebViewNotification* observer) {
  kw::MutexLock lock(mutex_);
  std::erase_if(observers_, [observer](const auto& weak) {
    auto held = weak.lock();
    return !held || held.get() == observer;
  });
}

void GADSDKCoreWebView::notifyAllObserversOnlyOnceThatSDKCoreRequestIsFinished() {
  std::vector<std::weak_ptr<GADSDKCoreWebViewNotification>> observers;
  {
    kw::MutexLock lock(mutex_);
    // The list is emptied as it is taken, which makes each notification one-time: an observer that
    // wants the next load must register again.
    observers.swap(observers_);
  }
  std::weak_ptr<GADSDKCoreWebView> weak = weak_from_this();
  for (auto& observer : observers) {
    kw::DispatchQueue::main()->async([observer, weak] {
      auto held = observer.lock();
      auto page = weak.lock();
      if (held && page) held->didFinishLoadingSDKCoreInSDKCoreWebView(page);
    });
  }
}

GADSDKCoreState GADSDKCoreWebView::state() const {
  kw::MutexLock lock(mutex_);
  return state_;
}

void GADSDKCoreWebView::setState(GADSDKCoreState state) {
  std::vector<Command> dropped;
  {
    kw::MutexLock lock(mutex_);
    state_ = state;
    // Commands waiting for a page that failed will never run.
    if (state == GADSDKCoreState::Failed) {
      dropped.assign(std::make_move_iterator(pendingJSCommands_.begin()),
                     std::make_move_iterator(pendingJSCommands_.end()));
      pendingJSCommands_.clear();
    }
  }
  dropCommands(std::move(dropped));
}

bool GADSDKCoreWebView::hasSDKCoreLoadedAtLeastOnce() const {
  kw::MutexLock lock(mutex_);
  return hasSDKCoreLoadedAtLeastOnce_;
}

size_t GADSDKCoreWebView::pendingCommandCount() const {
  kw::MutexLock lock(mutex_);
  return pendingJSCommands_.size();
}

bool GADSDKCoreWebView::webViewShouldStartLoadWithRequest(GADWebView& webView,
                                                          const kw::URLRequest& request,
                                                          int64_t navigationType) {
  auto view = std::static_pointer_cast<GADWebView>(webView.shared_from_this());
  // The core address starts a new load, and the load is counted so that answers about an older
  // load can be ignored.
  const bool corePage = request.url == SDKCoreURL();
  if (corePage) {
    ++loadsBegun_;
    setState(GADSDKCoreState::Loading);
  } else if (state() != GADSDKCoreState::Loaded ||
             !GADNotification::isNotificationURL(request.url)) {
    return false;
  }
  // A handled message loads only if it is the core page itself. An unhandled one goes to the
  // creative delegate, and without a delegate the same rule decides.
  if (handler_->handleRequest(request, view)) return corePage;
  if (!webViewDelegate_) return corePage;
  return webViewDelegate_->webViewShouldStartLoadWithRequest(webView, request, navigationType);
}

void GADSDKCoreWebView::webViewDidFinishLoad(GADWebView& webView) {
  // A load that ends outside Loading, for example after a failure, skips the check and is finished
  // at once.
  if (state() != GADSDKCoreState::Loading) {
    finishLoad(webView);
    return;
  }
  // A page silent when its load ends is judged, and its load ends, once it answers; until then
  // requests wait as for a page still loading.
  const uint64_t load = loadsBegun_;
  std::weak_ptr<GADSDKCoreWebView> weak = weak_from_this();
  webView.answerJavaScript(kCorePageCheck, [weak, load](const std::string& answer) {
    auto self = weak.lock();
    // The answer decides nothing if the page is gone, a newer core load has begun, or the state
    // has moved on. For example, an answer for load 3 that arrives after load 4 began sees
    // loadsBegun_ 4 and is ignored.
    if (!self || self->loadsBegun_ != load || self->state() != GADSDKCoreState::Loading) return;
    self->judgeLoadedPage(answer == "core");
    self->finishLoad(*self->webView_);
  });
}

void GADSDKCoreWebView::judgeLoadedPage(bool isCore) {
  if (!isCore) {
    setState(GADSDKCoreState::Failed);
    return;
  }
  kw::MutexLock lock(mutex_);
  // Only a load still in progress becomes Loaded, and the first success sets the at-least-once
  // flag for good.
  if (state_ == GADSDKCoreState::Loading) {
    state_ = GADSDKCoreState::Loaded;
    hasSDKCoreLoadedAtLeastOnce_ = true;
  }
}

void GADSDKCoreWebView::finishLoad(GADWebView& webView) {
  if (auto delegate = webViewDelegate_) delegate->webViewDidFinishLoad(webView);
  executePendingJavaScriptCommands();
  notifyAllObserversOnlyOnceThatSDKCoreRequestIsFinished();
}

void GADSDKCoreWebView::webViewDidFailLoadWithError(GADWebView& webView, const kw::Error& error) {
  const kw::Value& failing = error.userInfo.count("NSErrorFailingURLStringKey")
                                 ? error.userInfo.at("NSErrorFailingURLStringKey")
                                 : kw::Value::null();
  const kw::Value& failingURL = error.userInfo.count("NSErrorFailingURLKey")
                                    ? error.userInfo.at("NSErrorFailingURLKey")
                                    : kw::Value::null();
  const std::string core = SDKCoreURL();
  // The failing address may come under either key. If either one names the core address, the page
  // becomes Failed, which also drops its queued commands.
  if (failing.stringValue() == core || failingURL.stringValue() == core)
    setState(GADSDKCoreState::Failed);
  if (auto delegate = webViewDelegate_) delegate->webViewDidFailLoadWithError(webView, error);
  // Observers are told of every reported failure, whether or not it was the core page's.
  notifyAllObserversOnlyOnceThatSDKCoreRequestIsFinished();
}
