/*
 * Intercepts page requests for "mraid.js" and answers them with an MRAID implementation script
 * fetched from the configured host. A request is taken only when the shared switches are enabled
 * and allowed, the ad URL stash is non-empty, the URL's last path component is "mraid.js" and its
 * Referer maps to a stashed web view. startLoading hops to the main queue to pick the script URL
 * from the view's slot, then to a global queue. There, answer fetches the script synchronously
 * through a ScriptFetch and replays it to the client as a 200 JavaScript response, or fails the
 * client.
 */
#include "ads/creative/GADMRAIDInterceptorProtocol.h"

#include <condition_variable>
#include <mutex>

#include "ads/core/fetching/GADAd.h"
#include "ads/core/web/GADWebView.h"
#include "ads/creative/GADAdURLStash.h"
#include "ads/creative/GADBannerWebViewDelegate.h"
#include "ads/creative/GADMRAIDInterceptorSwitches.h"
#include "ads/creative/GADSlotMRAID.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/net/URLConnection.h"
#include "platform/text/URL.h"

namespace {

GADCountedMRAIDInterceptorSwitches& switches() {
  return GADCountedMRAIDInterceptorSwitches::shared();
}

// One script fetch, waited for on the loading thread. The connection ends with a finish or a
// failure; its time-out runs on the installed clock, so the wait is bounded.
class ScriptFetch : public kw::URLConnectionDelegate {
 public:
  void connectionDidReceiveResponse(const kw::HTTPURLResponse& response) override {
    std::lock_guard lock(mutex_);
    // A new response discards any body collected so far, so only data received after the last
    // response is returned.
    status_ = response.statusCode;
    body_.clear();
  }
  void connectionDidReceiveData(const kw::Data& chunk) override {
    std::lock_guard lock(mutex_);
    body_.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  }
  // Both ending paths set ended_, which is the only condition wait blocks on.
  void connectionDidFinishLoading() override { end(kw::Status()); }
  void connectionDidFailWithError(const kw::Error& error) override { end(error); }

  // The script, or the error that ended the fetch.
  kw::Result<std::string> wait(const std::string& url) {
    std::unique_lock lock(mutex_);
    // Blocks this thread until a finish or a failure arrives; the callbacks and the waiter share
    // every field under mutex_.
    done_.wait(lock, [&] { return ended_; });
    KW_RETURN_IF_ERROR(error_);
    // A connection that never got a response leaves status_ at 0 and fails here too. Example: a
    // 404 gives "the script host answered 404".
    if (status_ < 200 || status_ >= 300) {
      return kw::web::urlError(kw::kURLErrorBadServerResponse,
                               "the script host answered " + std::to_string(status_), url);
    }
    return body_;
  }

 private:
  void end(kw::Status error) {
    std::lock_guard lock(mutex_);
    ended_ = true;
    error_ = std::move(error);
    done_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable done_;
  bool ended_ = false;
  int64_t status_ = 0;
  std::string body_;
  kw::Status error_;
};

}  // namespace

void GADMRAIDInterceptorProtocol::initialize() {
  static std::once_flag once;
  // allow runs only on the first initialize, so a later disallow is not undone by initializing
  // again; registration happens on every call.
  std::call_once(once, [] { switches().allow(); });
  // Registering again replaces the class with itself.
  kw::web::URLProtocol::registerClass<GADMRAIDInterceptorProtocol>(kClassName);
}

bool GADMRAIDInterceptorProtocol::canInitWithRequestIsEnabled() {
  // The && stops at the switches, so the stash is asked only when interception is on.
  return switches().isEnabledAndAllowed() && GADAdURLStash::hasStashedURLs();
}

std::optional<std::string> GADMRAIDInterceptorProtocol::refererURLFromRequest(
    const kw::web::URLRequest& request) {
  auto referer = request.valueForHTTPHeaderField("Referer");
  if (!referer || referer->empty()) return std::nullopt;
  return referer;
}

bool GADMRAIDInterceptorProtocol::shouldRedirectForMRAID(const kw::web::URLRequest& request) {
  // Implementation URLs are never intercepted, whatever their last path component.
  if (switches().urlIsAnImplementationPath(request.url)) return false;
  auto parts = kw::parseURL(request.url);
  if (!parts) return false;
  const std::string& path = parts->path;
  // Example: for the path "/ads/v2/mraid.js" the last slash is at 7, which leaves "mraid.js". A
  // path with no slash is compared whole, and "/mraid.js.map" does not match.
  const size_t slash = path.rfind('/');
  return path.substr(slash == std::string::npos ? 0 : slash + 1) == "mraid.js";
}

bool GADMRAIDInterceptorProtocol::canInitWithRequest(const kw::web::URLRequest& request) {
  // The class-wide checks run before the stash lookup by referer.
  if (!canInitWithRequestIsEnabled() || !shouldRedirectForMRAID(request)) return false;
  auto referer = refererURLFromRequest(request);
  return referer && GADAdURLStash::viewForURL(*referer) != nullptr;
}

std::optional<std::string> GADMRAIDInterceptorProtocol::scriptForView(
    const std::shared_ptr<GADWebView>& view) {
  if (!view) return std::nullopt;
  // A view whose delegate is not a banner delegate, or whose banner has no slot, gets the
  // expanded-banner script, and no slot is told.
  auto banner = std::dynamic_pointer_cast<GADBannerWebViewDelegate>(view->delegate());
  auto slot = banner ? banner->slot() : nullptr;
  if (!slot) return switches().expandedBannerImplementationPath();
  GADSlotWillLoadMRAIDAd(*slot);
  return slot->adType()->isInterstitial() ? switches().interstitialImplementationPath()
                                          : switches().bannerImplementationPath();
}

void GADMRAIDInterceptorProtocol::startLoading() {
  auto referer = refererURLFromRequest(request());
  // Held weakly so the pending main-queue task does not keep the view alive; a view that is gone
  // by then yields nullopt, and the request fails.
  std::weak_ptr<GADWebView> weakView =
      referer ? GADAdURLStash::viewForURL(*referer) : std::shared_ptr<GADWebView>();
  // Views, their delegates and slots belong to the main thread. Nothing here waits for it
  // (it may be waiting for the page this script is for): the script is chosen there, then
  // fetched and answered on a loading thread.
  kw::DispatchQueue::main()->async([weakView, client = client_, request = request()] {
    // The client and the request are copied into the tasks, so answering does not depend on this
    // protocol object.
    auto script = scriptForView(weakView.lock());
    // answer blocks on the fetch, so it runs on a global queue and not on the main one.
    kw::DispatchQueue::global()->async(
        [script, client, request] { answer(script, *client, request); });
  });
}

void GADMRAIDInterceptorProtocol::answer(const std::optional<std::string>& script,
                                         kw::web::URLProtocolClient& client,
                                         const kw::web::URLRequest& request) {
  // No view, a missing path or an empty path each fail the request without a fetch.
  if (!script || script->empty()) {
    client.didFailWithError(kw::Error{"NSCocoaErrorDomain", -1000, {}});
    return;
  }
  kw::URLRequest fetchRequest = kw::web::requestWithURL(*script);
  fetchRequest.timeoutInterval = kScriptFetchTimeout;
  // Held both by this call and by the connection as its delegate.
  auto fetch = std::make_shared<ScriptFetch>();
  auto connection =
      kw::URLConnection::make(std::move(fetchRequest), fetch, kw::Delivery::immediately());
  connection->start();
  // Returns only after the connection ends; its error, or the error for a non-2xx status, goes to
  // the client as is.
  auto body = fetch->wait(*script);
  if (!body.ok()) {
    client.didFailWithError(body.error());
    return;
  }
  kw::web::URLResponse response;
  // Answered under the address the page asked for, so the engine runs it as that script.
  response.url = request.url;
  // The status is always 200 here, whatever 2xx code the script host gave.
  response.statusCode = 200;
  response.mimeType = "application/javascript";
  client.didReceiveResponse(response);
  client.didLoadData(body.value());
  client.didFinishLoading();
}
