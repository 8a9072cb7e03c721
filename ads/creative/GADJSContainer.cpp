/*
 * Runs a hidden web view that loads one script page and evaluates JavaScript in it. make()
 * schedules startOnMain() on the main queue, after which the web view calls back the four
 * UIWebView delegate methods. Those methods keep the loading flags on the serial lockQueue_ and
 * pass only later navigations on to the container's delegate. Scripts invoked before a page
 * finishes are queued and replayed in webViewDidFinishLoad; after that they go straight to the
 * main thread, always with lockQueue_ released.
 */
#include "ads/creative/GADJSContainer.h"

#include "ads/core/util/GADMacros.h"
#include "ads/creative/GADRenderedWebView.h"

std::shared_ptr<GADJSContainer> GADJSContainer::make(std::string remoteURL,
                                                     std::string fallbackData) {
  std::shared_ptr<GADJSContainer> container(
      new GADJSContainer(std::move(remoteURL), std::move(fallbackData)));
  // The main-queue task holds only a weak reference, so a container released before it runs never
  // makes its web view.
  std::weak_ptr<GADJSContainer> weak = container;
  // Asynchronous: a caller that holds a lock the main thread waits for must not wait here.
  kw::DispatchQueue::main()->async([weak] {
    if (auto self = weak.lock()) self->startOnMain();
  });
  return container;
}

// The constructor is private, so make() is the only way to build one, which also guarantees the
// shared ownership weak_from_this() needs.
GADJSContainer::GADJSContainer(std::string remoteURL, std::string fallbackData)
    : lockQueue_(kw::DispatchQueue::serial("com.dadoza.rodud.js-container")),
      remoteURL_(std::move(remoteURL)),
      fallbackData_(std::move(fallbackData)) {}

GADJSContainer::~GADJSContainer() {
  // The pointer is copied so the main-thread block keeps the view alive; the delegate is cleared
  // first so the view has no delegate left to call back.
  if (auto view = webView_) {
    GADRunSynchronouslyOnMainThread([&] {
      view->setDelegate({});
      view->stopLoading();
    });
  }
}

void GADJSContainer::startOnMain() {
  // The view is zero-sized and hidden, since it only runs scripts, and it holds the container only
  // through a weak pointer.
  webView_ = gad_makeAdContentWebView(kw::CGRectZero);
  webView_->setHidden(true);
  webView_->setDelegate(weak_from_this());
  kw::URLRequest request = kw::web::requestWithURL(remoteURL_);
  // A load that outlasts five seconds times out, and a failure during the initial load switches to
  // the fallback HTML.
  request.timeoutInterval = 5.0;
  webView_->loadRequest(std::move(request));
}

std::shared_ptr<GADJSContainerDelegate> GADJSContainer::delegate() const {
  std::shared_ptr<GADJSContainerDelegate> d;
  // The weak pointer is locked under the queue; the result is nullptr once the delegate is gone.
  lockQueue_->sync([&] { d = delegate_.lock(); });
  return d;
}

void GADJSContainer::setDelegate(std::weak_ptr<GADJSContainerDelegate> delegate) {
  lockQueue_->sync([&] { delegate_ = std::move(delegate); });
}

bool GADJSContainer::isLoaded() const {
  bool loaded = false;
  lockQueue_->sync([&] { loaded = loaded_; });
  return loaded;
}

std::string GADJSContainer::evaluateOnMain(const std::string& script) {
  std::string result;
  GADRunSynchronouslyOnMainThread([&] {
    // The result stays empty while the web view has not yet been made.
    if (webView_) result = webView_->stringByEvaluatingJavaScriptFromString(script);
  });
  return result;
}

void GADJSContainer::invokeOnMain(const std::string& script) {
  GADRunSynchronouslyOnMainThread([&] {
    if (webView_) webView_->evaluateJavaScript(script);
  });
}

bool GADJSContainer::invokeJavaScriptFromString(const std::string& script) {
  bool queued = false;
  lockQueue_->sync([&] {
    // Once the page has loaded, nothing is queued and the script runs at once.
    if (loaded_) return;
    pendingExpressions_.push_back(script);
    queued = true;
  });
  if (queued) return false;
  // Evaluated with the queue released: the main thread takes it when a page finishes.
  invokeOnMain(script);
  return true;
}

std::string GADJSContainer::stringByEvaluatingJavaScriptFromString(const std::string& script) {
  return evaluateOnMain(script);
}

bool GADJSContainer::webViewShouldStartLoadWithRequest(kw::UIWebView&,
                                                       const kw::URLRequest& request,
                                                       kw::UIWebViewNavigationType type) {
  bool loading = false;
  // During the initial or fallback load every request is allowed without asking the delegate.
  lockQueue_->sync([&] { loading = initialLoadSequence_ || failureLoadSequence_; });
  if (loading) return true;
  auto d = delegate();
  return d ? d->containerShouldStartLoadWithRequest(*this, request, type) : true;
}

void GADJSContainer::webViewDidStartLoad(kw::UIWebView&) {
  bool loading = false;
  lockQueue_->sync([&] { loading = initialLoadSequence_ || failureLoadSequence_; });
  if (loading) return;
  if (auto d = delegate()) d->didStartLoadInJSContainer(*this);
}

void GADJSContainer::webViewDidFailLoadWithError(kw::UIWebView& webView, const kw::Error&) {
  bool fallBack = false;
  lockQueue_->sync([&] {
    // Only a failure during the initial load falls back, and at most once; any later failure,
    // including one of the fallback page, does nothing here.
    if (!initialLoadSequence_) return;
    initialLoadSequence_ = false;
    failureLoadSequence_ = true;
    fallBack = true;
  });
  // The fallback HTML loads with the remote URL as its base, so its relative references resolve
  // against the remote page's address.
  if (fallBack) webView.loadHTMLString(fallbackData_, remoteURL_);
}

void GADJSContainer::webViewDidFinishLoad(kw::UIWebView&) {
  // The pending scripts run in the order invoked. The page counts as loaded only once none is
  // left: a script invoked meanwhile (from another thread) joins the list behind the earlier
  // ones rather than overtaking them.
  while (true) {
    std::vector<std::string> pending;
    lockQueue_->sync([&] {
      // Both flags are cleared on every finish, so later navigations and starts are passed on to
      // the delegate again.
      initialLoadSequence_ = false;
      failureLoadSequence_ = false;
      pending.swap(pendingExpressions_);
      if (pending.empty()) loaded_ = true;
    });
    if (pending.empty()) break;
    for (const auto& script : pending) invokeOnMain(script);
  }
  if (auto d = delegate()) d->didFinishLoadInJSContainer(*this);
}
