/*
 * Runs one banner load at a time in a new web view. getBannerWithSize reads the HTML and the
 * optional passback URL from the connector's credentials, loads the HTML against the ad server's
 * host, and starts a repeating timer that drives a rendered-checker. The checker calls
 * webViewIsRendered, which reports the banner once something is drawn, while the web view's
 * navigation callback turns a passback navigation into a failure. Both paths share reported_, so a
 * load reports at most once, and each new load first clears the previous web view, passback URL,
 * checker and timer.
 */
#include "ads/mediation/GADMAdapterHTML.h"

#include <utility>

#include "ads/core/fetching/GADEndpoints.h"
#include "ads/core/public/GADRequestError.h"
#include "ads/core/util/GADMacros.h"
#include "ads/creative/GADRenderedWebView.h"
#include "ads/mediation/GADMAdNetworkCredentials.h"
#include "platform/text/Ascii.h"

namespace {

constexpr const char* kHTMLKey = "adxtym_html";
constexpr const char* kPassbackKey = "adxtym_passback_url";

// Every adapter error uses kGADErrorDomain: code 2 for a bad or missing credential, 1 for a
// passback, and 0 for an unsupported interstitial.
kw::Error errorWithCode(int64_t code, const std::string& text) {
  return kw::Error::make(kGADErrorDomain, code, text);
}

}  // namespace

// Detaches the web view's delegate and the checker and invalidates the timer, so none of them is
// left pointing back at this adapter.
GADMAdapterHTML::~GADMAdapterHTML() {
  if (webView_) webView_->setDelegate({});
  if (webViewRenderedChecker_) webViewRenderedChecker_->detach();
  if (checkRenderingTimer_) checkRenderingTimer_->invalidate();
}

void GADMAdapterHTML::initWithGADMAdNetworkConnector(
    std::weak_ptr<GADMAdNetworkConnector> connector) {
  connector_ = std::move(connector);
}

std::optional<std::string> GADMAdapterHTML::credential(const char* key) const {
  return GADMStringCredential(connector(), key);
}

std::string GADMAdapterHTML::htmlBaseURL() {
  const auto server = kw::parseURL(GADEndpoints::current().adServer);
  const std::string host = server && server->host ? *server->host : "ads.dadoza.localhost";
  return "http://" + host + "/";
}

void GADMAdapterHTML::getBannerWithSize(const GADAdSize& size) {
  // Holds a strong reference until the method returns, even if a connector callback releases the
  // adapter's other owners.
  auto self = weak_from_this().lock();
  clearWebView();
  // A fresh load may report again; the count of checks starts over.
  reported_ = false;
  checkRenderingCount_ = 0;
  // Without this credential, only URLs of scheme "passback" count as a passback.
  if (auto passback = credential(kPassbackKey)) {
    if (passback->empty()) return failBanner(2, "Empty passback URL in TYM response.");
    passbackUrl_ = kw::parseURL(*passback);
    if (!passbackUrl_) {
      passbackUrl_.reset();
      return failBanner(2, "Invalid passback URL in TYM response.");
    }
  }
  const std::optional<std::string> html = credential(kHTMLKey);
  if (!html || html->empty()) return failBanner(2, "Missing HTML in TYM response.");
  // The web view must exist before loading, and the timer starts only after loading, so the first
  // check sees this load's view.
  createWebViewWithSize(size);
  webView_->loadHTMLString(*html, htmlBaseURL());
  startRenderingTimer();
}

void GADMAdapterHTML::createWebViewWithSize(const GADAdSize& size) {
  const kw::CGSize cgSize = CGSizeFromGADAdSize(size);
  webView_ = gad_makeAdContentWebView(kw::CGRectMake(0, 0, cgSize.width, cgSize.height));
  webView_->setScalesPageToFit(false);
  webView_->setClipsToBounds(true);
  webView_->setAutoresizingMask(kw::UIViewAutoresizingFlexibleWidth |
                                kw::UIViewAutoresizingFlexibleHeight);
  webView_->setOpaque(false);
  webView_->setBackgroundColor(kw::UIColor::clearColor());
  webView_->setAllowsInlineMediaPlayback(true);
  webView_->setMediaPlaybackRequiresUserAction(true);
  webView_->setDataDetectorTypes(kw::UIDataDetectorTypeNone);
  // The web view is given only a weak reference, so it does not keep the adapter alive.
  webView_->setDelegate(weak_from_this());
}

void GADMAdapterHTML::clearWebView() {
  // Also stops the timer and detaches the old checker, so nothing from the previous load can reach
  // webViewIsRendered.
  stopBeingDelegate();
  webView_.reset();
  passbackUrl_.reset();
}

void GADMAdapterHTML::stopBeingDelegate() {
  // Keeps the web view itself; only its callbacks and the checks stop.
  if (webView_) webView_->setDelegate({});
  stopRenderingTimer();
}

void GADMAdapterHTML::startRenderingTimer() {
  GADMacros::runSynchronouslyOnMainThreadWithBlock([this] {
    // Any earlier checker and timer go first, so only one timer ever drives checks.
    stopRenderingTimer();
    webViewRenderedChecker_ =
        std::make_shared<GADMWebViewRenderedChecker>(webView_, weak_from_this());
    std::weak_ptr<GADMWebViewRenderedChecker> checker = webViewRenderedChecker_;
    // The repeating timer captures the checker weakly: once stopRenderingTimer resets it, a late
    // tick finds nothing and does nothing.
    checkRenderingTimer_ = kw::RunLoop::main().addTimerSeconds(kCheckInterval, true, [checker] {
      if (auto strong = checker.lock()) strong->checkIsContentRenderedInWebView();
    });
  });
}

void GADMAdapterHTML::stopRenderingTimer() {
  GADMacros::runSynchronouslyOnMainThreadWithBlock([this] {
    if (webViewRenderedChecker_) webViewRenderedChecker_->detach();
    webViewRenderedChecker_.reset();
    if (checkRenderingTimer_) checkRenderingTimer_->invalidate();
    checkRenderingTimer_.reset();
  });
}

void GADMAdapterHTML::webViewIsRendered(kw::UIWebView& webView, bool rendered) {
  // Answers about an earlier web view, or any answer after the result was reported, are ignored.
  if (&webView != webView_.get() || reported_) return;
  auto self = weak_from_this().lock();
  // Every check counts, drawn or not; at 0.2 seconds a check, the limit of 101 ends checking after
  // about 20 seconds.
  ++checkRenderingCount_;
  if (rendered) {
    stopRenderingTimer();
    reported_ = true;
    if (auto connector = this->connector()) connector->adapterDidReceiveAdView(*this, webView_);
  } else if (checkRenderingCount_ >= kMaximumChecks) {
    stopRenderingTimer();
  }
}

bool GADMAdapterHTML::webViewShouldStartLoadWithRequest(kw::UIWebView& webView,
                                                        const kw::URLRequest& request,
                                                        kw::UIWebViewNavigationType) {
  // Navigations in another web view, or with an empty URL, are refused.
  if (&webView != webView_.get() || request.url.empty()) return false;
  // Ordinary navigations of the creative go ahead; only a passback is refused.
  if (!isPassbackRequest(request)) return true;
  auto self = weak_from_this().lock();
  stopRenderingTimer();
  // A passback after the result was reported is no answer to anything: the ad on screen has
  // not failed.
  if (!reported_) failBanner(1, "Ad network returned no ad.");
  return false;
}

bool GADMAdapterHTML::isPassbackRequest(const kw::URLRequest& request) const {
  const auto url = kw::parseURL(request.url);
  if (!url) return false;
  if (kw::ascii::equalsIgnoringCase(url->scheme, "passback")) return true;
  if (!passbackUrl_ || !passbackUrl_->host || !url->host) return false;
  return kw::ascii::equalsIgnoringCase(*passbackUrl_->host, *url->host) &&
         isPathEquivalentToPath(passbackUrl_->path, url->path);
}

bool GADMAdapterHTML::isPathEquivalentToPath(std::string_view a, std::string_view b) {
  return stripTrailingSlashFromPath(a) == stripTrailingSlashFromPath(b);
}

std::string_view GADMAdapterHTML::stripTrailingSlashFromPath(std::string_view path) {
  // Removes at most one slash, so "/p//" stays "/p/" and does not match "/p".
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

void GADMAdapterHTML::failBanner(int64_t code, const std::string& text) {
  // Set before calling the connector, so a passback that arrives during or after the callback
  // cannot report a second time.
  reported_ = true;
  if (auto connector = this->connector())
    connector->adapterDidFailAd(*this, errorWithCode(code, text));
}

// Interstitial loads and presentation both fail at once with code 0.
void GADMAdapterHTML::getInterstitial() {
  failInterstitialRequest();
}

void GADMAdapterHTML::presentInterstitialFromRootViewController(
    const std::shared_ptr<kw::UIViewController>&) {
  failInterstitialRequest();
}

void GADMAdapterHTML::failInterstitialRequest() {
  if (auto connector = this->connector()) {
    connector->adapterDidFailInterstitial(*this, errorWithCode(0, "Interstitials not supported."));
  }
}
