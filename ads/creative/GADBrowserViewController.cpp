/*
 * Runs the in-app browser that shows an ad's landing page, together with the delegate of its web
 * view. viewWillAppear builds the web view, its delegate and the toolbar once, and loads any URL
 * that load received before the view existed. The delegate's start, finish and fail callbacks
 * write timing and link counts into the ad's statistics and call refreshToolbar. refreshToolbar
 * reads the wrapped web view's history and loading state to enable buttons and to swap reload for
 * the spinner. Toolbar actions capture the controller weakly and call back, forward, reload,
 * openInSafari or relinquishScreen.
 */
#include "ads/creative/GADBrowserViewController.h"

#include "ads/core/device/GADDevice.h"
#include "ads/core/slot/GADSlot.h"
#include "ads/core/stats/GADTiming.h"
#include "ads/creative/GADBrowserWebView.h"
#include "ads/creative/GADIntrinsicImages.h"
#include "ads/creative/GADOpener.h"
#include "ads/creative/GADRenderedWebView.h"
#include "platform/device/DeviceProfile.h"
#include "platform/text/Ascii.h"
#include "platform/text/URL.h"
#include "platform/uikit/UIColor.h"

namespace {

// Heights in points; only a phone in landscape uses the shorter bar, and a pad always uses 44.
constexpr double kToolbarHeight = 44;
constexpr double kLandscapePhoneToolbarHeight = 30;
// Every data detector type.
constexpr uint64_t kAllDataDetectorTypes = ~uint64_t{0};

// Returns nullptr when the slot, its ad or its statistics are missing, so callers skip statistics
// without further checks.
std::shared_ptr<GADStatisticDictionary> adStatisticsOf(GADBrowserViewController& browser) {
  auto slot = browser.slot();
  auto ad = slot ? slot->ad() : nullptr;
  return ad ? ad->statistics() : nullptr;
}

// Only a rendered web view exposes a UIWebView with history and loading state; any other view
// yields nullptr.
kw::UIWebView* wrappedWebView(const std::shared_ptr<GADWebView>& view) {
  auto* rendered = dynamic_cast<GADRenderedWebView*>(view.get());
  return rendered ? rendered->webView().get() : nullptr;
}

// Records only the first start, so later pages in the same browser keep the earliest time.
void markLoadStart(GADBrowserViewController& browser) {
  auto statistics = adStatisticsOf(browser);
  if (statistics && !statistics->objectForKey("tlanding_page_load_start"))
    statistics->setObject(
        kw::Value(static_cast<int64_t>(GADAbsoluteTime::absoluteTimeInMilliseconds())),
        "tlanding_page_load_start", true);
}

}  // namespace

// The delegate.

GADBrowserWebViewDelegate::GADBrowserWebViewDelegate() {
  // Marks this delegate's opener as serving a landing page rather than an ad.
  opener()->setServesLandingPage(true);
}

std::shared_ptr<GADBrowserViewController> GADBrowserWebViewDelegate::browserControllerForWebView(
    GADWebView& view) {
  auto* browserView = dynamic_cast<GADBrowserWebView*>(&view);
  return browserView ? std::dynamic_pointer_cast<GADBrowserViewController>(
                           browserView->browserViewController())
                     : nullptr;
}

bool GADBrowserWebViewDelegate::webViewShouldStartLoadWithRequest(GADWebView& webView,
                                                                  const kw::URLRequest& request,
                                                                  int64_t navigationType) {
  auto browser = browserControllerForWebView(webView);
  // A web view outside a browser is routed as an ad's would be.
  if (!browser)
    return GADAdWebViewDelegate::webViewShouldStartLoadWithRequest(webView, request,
                                                                   navigationType);
  const std::string scheme = kw::ascii::lowercased(std::string(kw::URLSchemeOf(request.url)));
  // Navigation types link-clicked and 1 are counted as user navigations; other types add nothing
  // to the counters.
  const bool linkOrForm = navigationType == kGADWebViewNavigationTypeLinkClicked ||
                          navigationType == 1;  // form submitted
  if (linkOrForm) {
    if (auto statistics = adStatisticsOf(*browser)) {
      // Plain and secure links go to separate counters; any other scheme counts nowhere.
      if (scheme == "http") statistics->incrementNumberForKey("plpnc", true);
      if (scheme == "https") statistics->incrementNumberForKey("plpsnc", true);
    }
  }
  // A landing page is no ad: its messages and toolbar URLs reach nothing, and its pages load
  // here without becoming ad views or opening another browser.
  if (scheme == "gmsg" || scheme == "publishertoolbar") return false;
  // Web and about pages load in the browser itself and skip the base routing entirely.
  if (scheme == "http" || scheme == "https" || scheme == "about") return true;
  // Every other scheme, for example another application's URL, goes through the base routing.
  return GADAdWebViewDelegate::webViewShouldStartLoadWithRequest(webView, request, navigationType);
}

void GADBrowserWebViewDelegate::webViewDidStartLoad(GADWebView& webView) {
  auto browser = browserControllerForWebView(webView);
  // The start is stamped before the base callback runs, and the toolbar refreshes after it, so the
  // spinner follows the view's loading state.
  if (browser) markLoadStart(*browser);
  GADAdWebViewDelegate::webViewDidStartLoad(webView);
  if (browser) browser->refreshToolbar();
}

void GADBrowserWebViewDelegate::webViewDidFinishLoad(GADWebView& webView) {
  auto browser = browserControllerForWebView(webView);
  // Unlike the start, the end time is overwritten on every finish, so it holds the last page's
  // end.
  if (auto statistics = browser ? adStatisticsOf(*browser) : nullptr)
    statistics->setObject(
        kw::Value(static_cast<int64_t>(GADAbsoluteTime::absoluteTimeInMilliseconds())),
        "tlanding_page_load_end", true);
  GADAdWebViewDelegate::webViewDidFinishLoad(webView);
  if (browser) browser->refreshToolbar();
}

void GADBrowserWebViewDelegate::webViewDidFailLoadWithError(GADWebView& webView,
                                                            const kw::Error& error) {
  GADAdWebViewDelegate::webViewDidFailLoadWithError(webView, error);
  if (auto browser = browserControllerForWebView(webView)) browser->refreshToolbar();
}

// The controller.

GADBrowserViewController::~GADBrowserViewController() {
  // The delegate is released with this controller, so the web view is detached first to stop it
  // calling into a freed delegate.
  if (webView_) webView_->setDelegate({});
}

void GADBrowserViewController::viewDidLoad() {
  GADViewController::viewDidLoad();
  view()->setBackgroundColor(kw::UIColor::whiteColor());
}

void GADBrowserViewController::load(const std::string& url,
                                    const std::optional<std::string>& referringURL) {
  // An empty URL is ignored; before the view is built only the latest URL and referrer are kept.
  if (url.empty()) return;
  if (!webView_) {
    URLToLoad_ = url;
    referringURLToLoad_ = referringURL;
    return;
  }
  kw::URLRequest request;
  request.url = url;
  if (referringURL) {
    // The header carries only the referring URL's host; if it fails to parse or has no host or an
    // empty one, no Referer is sent.
    auto parts = kw::parseURL(*referringURL);
    if (parts && parts->host && !parts->host->empty())
      request.setValueForHTTPHeaderField(*parts->host, "Referer");
  }
  webView_->loadRequest(std::move(request));
}

void GADBrowserViewController::back() {
  // Back and forward do nothing when the view is not a rendered web view or has no history in that
  // direction.
  if (auto* web = wrappedWebView(webView_); web && web->canGoBack()) web->goBack();
}

void GADBrowserViewController::forward() {
  if (auto* web = wrappedWebView(webView_); web && web->canGoForward()) web->goForward();
}

void GADBrowserViewController::reload() {
  if (auto* web = wrappedWebView(webView_)) web->reload();
}

void GADBrowserViewController::stop() {
  if (webView_) webView_->stopLoading();
}

void GADBrowserViewController::openInSafari() {
  auto* web = wrappedWebView(webView_);
  if (!web || !web->request()) return;
  // A fresh opener is bound to this controller and the ad's slot just for this tap.
  auto opener = std::make_shared<GADOpener>();
  opener->setViewController(sharedAs<GADBrowserViewController>());
  opener->setSlot(slot());
  // The tap on our own toolbar is the user's; the click was counted when the browser opened.
  opener->openAppFromLibraryControl(web->request()->url);
  // The "pcbo" flag is set only after a page was handed to the opener.
  if (auto statistics = adStatisticsOf(*this)) statistics->setObject(kw::Value(true), "pcbo", true);
}

void GADBrowserViewController::viewWillAppear(bool animated) {
  GADViewController::viewWillAppear(animated);
  // The views are built on the first appearance only; later appearances only run the base method.
  if (webView_) return;
  const kw::CGRect bounds = view()->bounds();
  double toolbarHeight = kToolbarHeight;
  uint64_t resizing = kw::UIViewAutoresizingFlexibleWidth | kw::UIViewAutoresizingFlexibleHeight;
  const bool pad = kw::DeviceProfile::current().userInterfaceIdiom() == kw::UserInterfaceIdiom::Pad;
  // Example: a phone 480 points tall in landscape uses a 30-point bar, so the web view is 451 tall
  // and the toolbar starts at y 451.
  if (!pad && GADDevice::currentDevice().isOrientationLandscape()) {
    toolbarHeight = kLandscapePhoneToolbarHeight;
    resizing |= kw::UIViewAutoresizingFlexibleBottomMargin;
  }
  auto browserView = GADBrowserWebView::make(
      kw::CGRectMake(0, 0, bounds.size.width, bounds.size.height - toolbarHeight + 1));
  browserView->setViewController(sharedAs<GADBrowserViewController>());
  browserView->setShowDebug(false);
  browserView->setAutoresizingMask(resizing);
  view()->addSubview(browserView);
  browserView->webView()->setDataDetectorTypes(kAllDataDetectorTypes);
  webView_ = browserView;
  // The opener of this delegate is bound to the ad's slot, so leaving from the page is reported
  // like a leave from the ad.
  webViewDelegate_ = std::make_shared<GADBrowserWebViewDelegate>();
  // Leaving from the page tells the ad's slot, as any leave from the ad does.
  webViewDelegate_->opener()->setSlot(slot());
  webView_->setDelegate(webViewDelegate_);
  // A URL that was passed to load before the view existed is loaded now, then forgotten so it is
  // not loaded twice.
  if (URLToLoad_) {
    load(*URLToLoad_, referringURLToLoad_);
    URLToLoad_.reset();
    referringURLToLoad_.reset();
  }
  toolbar_ = std::make_shared<kw::UIToolbar>(
      kw::CGRectMake(0, bounds.size.height - toolbarHeight + 1, bounds.size.width, toolbarHeight));
  toolbar_->setAutoresizingMask(kw::UIViewAutoresizingFlexibleWidth |
                                kw::UIViewAutoresizingFlexibleTopMargin |
                                kw::UIViewAutoresizingFlexibleBottomMargin);
  toolbar_->setAutoresizesSubviews(true);
  toolbar_->setTintColor(kw::UIColor::blackColor());
  view()->addSubview(toolbar_);
  // Buttons must exist before refreshToolbar, which dereferences them as soon as the toolbar is
  // set.
  createToolbarButtons();
  refreshToolbar();
}

std::shared_ptr<kw::UIBarButtonItem> GADBrowserViewController::buttonWithImage(
    std::shared_ptr<kw::UIImage> image, const std::string& name, double width, bool enabled,
    void (GADBrowserViewController::*action)()) {
  // The action holds the controller weakly, so a button kept by the toolbar does not keep the
  // controller alive; a tap after the controller is gone does nothing.
  std::weak_ptr<GADBrowserViewController> weak = sharedAs<GADBrowserViewController>();
  auto item = std::make_shared<kw::UIBarButtonItem>(
      std::move(image), kw::UIBarButtonItemStyle::Plain,
      [weak, action](const std::shared_ptr<kw::UIBarButtonItem>&) {
        if (auto self = weak.lock()) ((*self).*action)();
      });
  item->setWidth(width);
  item->setEnabled(enabled);
  item->setIsAccessibilityElement(true);
  item->setAccessibilityLabel(name);
  return item;
}

void GADBrowserViewController::createToolbarButtons() {
  auto& images = GADIntrinsicImages::sharedInstance();
  std::weak_ptr<GADBrowserViewController> weak = sharedAs<GADBrowserViewController>();
  // Builds the same weak-capturing action for the system-item buttons.
  auto call = [weak](void (GADBrowserViewController::*action)()) {
    return [weak, action](const std::shared_ptr<kw::UIBarButtonItem>&) {
      if (auto self = weak.lock()) ((*self).*action)();
    };
  };
  flexibleSpaceButton_ =
      std::make_shared<kw::UIBarButtonItem>(kw::UIBarButtonSystemItem::FlexibleSpace);
  // Back, forward and Safari start disabled; refreshToolbar enables them from the view's state.
  backButton_ = buttonWithImage(images.browserBackButton(), "Back", 27, false,
                                &GADBrowserViewController::back);
  forwardButton_ = buttonWithImage(images.browserForwardButton(), "Forward", 27, false,
                                   &GADBrowserViewController::forward);
  spinner_ = std::make_shared<kw::UIActivityIndicatorView>(kw::UIActivityIndicatorViewStyle::White);
  spinner_->setFrame(kw::CGRectMake(0, 0, 20, 20));
  spinner_->setAutoresizingMask(kw::UIViewAutoresizingFlexibleLeftMargin |
                                kw::UIViewAutoresizingFlexibleRightMargin);
  spinnerContainingButton_ = std::make_shared<kw::UIBarButtonItem>(spinner_);
  spinnerContainingButton_->setWidth(20);
  spinnerContainingButton_->setIsAccessibilityElement(true);
  spinnerContainingButton_->setAccessibilityLabel("Spinner");
  reloadButton_ = std::make_shared<kw::UIBarButtonItem>(kw::UIBarButtonSystemItem::Refresh,
                                                        call(&GADBrowserViewController::reload));
  reloadButton_->setWidth(27);
  reloadButton_->setIsAccessibilityElement(true);
  reloadButton_->setAccessibilityLabel("Reload");
  safariButton_ = std::make_shared<kw::UIBarButtonItem>(
      kw::UIBarButtonSystemItem::Action, call(&GADBrowserViewController::openInSafari));
  safariButton_->setWidth(27);
  safariButton_->setEnabled(false);
  safariButton_->setIsAccessibilityElement(true);
  safariButton_->setAccessibilityLabel("View in Safari");
  doneButton_ = std::make_shared<kw::UIBarButtonItem>(
      kw::UIBarButtonSystemItem::Done, [weak](const std::shared_ptr<kw::UIBarButtonItem>&) {
        // Done gives up the screen rather than running a toolbar action.
        if (auto self = weak.lock()) self->relinquishScreen();
      });
  doneButton_->setIsAccessibilityElement(true);
  doneButton_->setAccessibilityLabel("Done");
}

void GADBrowserViewController::refreshToolbar() {
  // Before the toolbar exists, the delegate's early callbacks reach here and do nothing.
  if (!toolbar_) return;
  auto* web = wrappedWebView(webView_);
  backButton_->setEnabled(web && web->canGoBack());
  forwardButton_->setEnabled(web && web->canGoForward());
  const bool loading = web && web->isLoading();
  if (loading) {
    spinner_->startAnimating();
  } else {
    spinner_->stopAnimating();
  }
  // Safari stays disabled while a page loads, so it never opens a request that has not finished.
  safariButton_->setEnabled(!loading);
  // While loading, the spinner takes the reload button's place, with flexible spaces between the
  // five controls.
  toolbar_->setItems({backButton_, flexibleSpaceButton_, forwardButton_, flexibleSpaceButton_,
                      loading ? spinnerContainingButton_ : reloadButton_, flexibleSpaceButton_,
                      safariButton_, flexibleSpaceButton_, doneButton_},
                     false);
}

void GADBrowserViewController::didRotateFromInterfaceOrientation(int64_t fromOrientation) {
  GADViewController::didRotateFromInterfaceOrientation(fromOrientation);
  // Rotation is passed on only to rendered web views, in the new interface orientation.
  if (auto* rendered = dynamic_cast<GADRenderedWebView*>(webView_.get()))
    rendered->didRotateToOrientation(interfaceOrientation());
}
