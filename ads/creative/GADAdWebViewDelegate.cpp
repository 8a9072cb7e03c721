/*
 * Routes each navigation of an ad web view. webViewShouldStartLoadWithRequest records the URL and
 * the presenting context on the opener, and handles the toolbar address, in-page anchors and MRAID
 * link clicks. It queues gmsg messages for the handler chain and passes everything else to
 * routeOtherURL. routeOtherURL sends mail, sms and other-scheme URLs to the opener and lets
 * http(s), about and permitted file loads proceed. The opener is shared with the opener and MRAID
 * handlers. The destructor clears the view controller, slot and web view it holds.
 */
#include "ads/creative/GADAdWebViewDelegate.h"

#include <string_view>

#include "ads/core/device/GADDevice.h"
#include "ads/core/public/GADBannerView.h"
#include "ads/core/slot/GADSlot.h"
#include "ads/core/web/GADNotification.h"
#include "ads/creative/GADCreativeGMSGHandlers.h"
#include "ads/creative/GADDefaultGMSGHandler.h"
#include "ads/creative/GADMRAIDGMSGHandler.h"
#include "ads/creative/GADOpener.h"
#include "ads/creative/GADRenderedWebView.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/text/Ascii.h"
#include "platform/text/URL.h"
#include "platform/uikit/UIApplication.h"
#include "platform/web/WebRequest.h"

namespace {

// shared_from_this needs the web view to be owned by a shared_ptr already.
std::shared_ptr<GADWebView> sharedView(GADWebView& webView) {
  return std::static_pointer_cast<GADWebView>(webView.shared_from_this());
}

// The creative's content behind a prefix, so that its answer is never "" (a page's silence).
constexpr std::string_view kCreativeContentPrefix = "html:";
constexpr const char* kCreativeContentScript =
    "'html:' + (document.body ? document.body.innerHTML : '')";

// The address of the page the web view shows or is loading; "" before any.
std::string currentPageURL(GADWebView& webView) {
  // A web view that is not a rendered one yields "", which no fragment-stripped link can equal, so
  // the anchor check below never refuses for it.
  auto* rendered = dynamic_cast<GADRenderedWebView*>(&webView);
  if (!rendered || !rendered->webView()->request()) return {};
  return rendered->webView()->request()->url;
}

}  // namespace

// opener_ is declared before openerGMSGHandler_, so it is already set when the handler is built
// from it.
GADAdWebViewDelegate::GADAdWebViewDelegate(std::shared_ptr<GADOpener> opener)
    : opener_(opener ? std::move(opener) : std::make_shared<GADOpener>()),
      openerGMSGHandler_(std::make_shared<GADOpenerGMSGHandler>(opener_)) {
  addGMSGHandler(openerGMSGHandler_);
  addGMSGHandler(std::make_shared<GADDefaultGMSGHandler>());
  addGMSGHandler(std::make_shared<GADActiveViewGMSGHandler>());
  addGMSGHandler(std::make_shared<GADMRAIDGMSGHandler>(opener_));
}

GADAdWebViewDelegate::~GADAdWebViewDelegate() {
  opener_->setViewController({});
  opener_->setSlot({});
  opener_->setWebView({});
}

void GADAdWebViewDelegate::addGMSGHandler(std::shared_ptr<GADGMSGHandler> handler) {
  gmsgHandlers_.push_back(std::move(handler));
}

std::shared_ptr<kw::UIViewController> GADAdWebViewDelegate::viewControllerForPresentingFromWebView(
    GADWebView& webView) {
  return webView.viewController();
}

void GADAdWebViewDelegate::loadedFirstPage(GADWebView&) {}

void GADAdWebViewDelegate::handleGMSGRequest(const kw::URLRequest& request,
                                             const std::shared_ptr<GADWebView>& webView) {
  handleGMSGRequestWithHandlers(gmsgHandlers_, request, webView);
}

void GADAdWebViewDelegate::handleGMSGRequestWithHandlers(
    const std::vector<std::shared_ptr<GADGMSGHandler>>& handlers, const kw::URLRequest& request,
    const std::shared_ptr<GADWebView>& webView) {
  bool handled = false;
  // The `|=` lets every handler run even after one has claimed the message.
  for (const auto& handler : handlers) handled |= handler->handleRequest(request, webView);
  if (!handled) GADNotificationCenter::postNotificationFromURL(request.url, webView.get());
}

bool GADAdWebViewDelegate::webViewShouldStartLoadWithRequest(GADWebView& webView,
                                                             const kw::URLRequest& request,
                                                             int64_t navigationType) {
  if (request.url.empty()) return false;
  opener_->setNavigationURL(request.url);
  if (request.url == kGADPublisherToolbarURL) {
    // Without a banner superview the ad unit ID is empty.
    auto banner = std::dynamic_pointer_cast<GADBannerView>(webView.superview());
    // The toolbar is given the creative's content, which a page slow to answer has too: it
    // opens once the page answers.
    webView.answerJavaScript(
        kCreativeContentScript,
        [opener = opener_,
         unit = banner ? banner->adUnitID() : std::string()](const std::string& answer) {
          // The five-character "html:" prefix the script adds is dropped, leaving the body's HTML.
          opener->openPublisherToolbar(unit, answer.substr(kCreativeContentPrefix.size()));
        });
    return false;
  }
  // The scheme is lowercased so that "GMSG:" and "HTTP:" match the comparisons below.
  const std::string scheme = kw::ascii::lowercased(std::string(kw::URLSchemeOf(request.url)));
  // A request's User-Agent header replaces the user agent string kept for the whole device.
  if (auto userAgent = request.valueForHTTPHeaderField("User-Agent"))
    GADDevice::currentDevice().setUserAgentString(*userAgent);
  opener_->setViewController(viewControllerForPresentingFromWebView(webView));
  auto view = sharedView(webView);
  opener_->setWebView(view);

  if (navigationType == kGADWebViewNavigationTypeLinkClicked) {
    const std::string_view withoutFragment = kw::web::urlWithoutFragment(request.url);
    if (withoutFragment.size() != request.url.size() &&
        kw::web::urlWithoutFragment(currentPageURL(webView)) == withoutFragment) {
      return false;  // an anchor of the page shown: nothing to load
    }
    auto slot = opener_->slot();
    // The prefix test accepts both http and https. Link clicks in an MRAID slot open in the
    // browser instead of the ad view.
    if (scheme.starts_with("http") && slot && slot->isMRAIDEnabled()) {
      opener_->openBrowserToURL(request.url, 1);
      return false;
    }
  }

  if (scheme == "gmsg") {
    // "u" carries the URL, and "a" carries the message name when the URL parses as a notification.
    kw::Dictionary userInfo{{"u", request.url}};
    if (auto note = GADNotification::initWithNotificationURL(request.url))
      userInfo["a"] = note->name();
    kw::NotificationCenter::defaultCenter().post("didReceiveWebAction", &webView, userInfo);
    // The message is handled after this decision, on the main queue, which runs one block at
    // a time in the order given: each message finishes before the next starts.
    kw::DispatchQueue::main()->async([handlers = gmsgHandlers_, request, view] {
      handleGMSGRequestWithHandlers(handlers, request, view);
    });
    return false;
  }
  return routeOtherURL(webView, request, scheme, navigationType);
}

bool GADAdWebViewDelegate::routeOtherURL(GADWebView& webView, const kw::URLRequest& request,
                                         const std::string& scheme, int64_t navigationType) {
  auto parts = kw::parseURL(request.url);
  const bool shortPath = !parts || parts->path.size() < 2;
  if (!(navigationType == kGADWebViewNavigationTypeOther && shortPath)) {
    kw::NotificationCenter::defaultCenter().post("didReceiveWebAction", &webView,
                                                 kw::Dictionary{{"u", request.url}});
  }
  if (scheme == "mailto") {
    opener_->openEmailComposer(request.url);
    return false;
  }
  if (scheme == "sms") {
    opener_->openSmsComposer(request.url);
    return false;
  }
  // File loads are refused unless setFileAccessAllowed(true) was called.
  if (scheme == "file") return fileAccessAllowed_;
  if (scheme == "about") return true;
  if (scheme == "http" || scheme == "https") {
    // Only the page's own document is the ad; a frame's address is not.
    auto* rendered = dynamic_cast<GADRenderedWebView*>(&webView);
    // An empty mainDocumentURL counts as the main document.
    if (rendered && (request.mainDocumentURL.empty() || request.mainDocumentURL == request.url))
      rendered->setURLForView(request.url, *rendered);
    return true;
  }
  // Any remaining scheme goes to the opener as an app URL and is not loaded in the ad view.
  opener_->openApp(request.url);
  return false;
}

void GADAdWebViewDelegate::webViewDidFinishLoad(GADWebView& webView) {
  // The rotation runs on every finished load, before the first-load gate.
  if (auto* rendered = dynamic_cast<GADRenderedWebView*>(&webView))
    rendered->forceRotateToOrientation(
        kw::UIApplication::sharedApplication()->statusBarOrientation());
  webView.setDidReceiveLoadEvent(true);
  // The flag is per delegate, so the notification and loadedFirstPage happen once even if several
  // pages load.
  if (hasLoadedAtLeastOnce_) return;
  hasLoadedAtLeastOnce_ = true;
  GADNotificationCenter::defaultCenter().post("webViewDidFinishLoad", &webView);
  loadedFirstPage(webView);
}

void GADAdWebViewDelegate::webViewDidFailLoadWithError(GADWebView& webView, const kw::Error&) {
  // Unlike a finished load, each failure posts again.
  GADNotificationCenter::defaultCenter().post("webViewDidFailLoad", &webView);
}
