/*
 * Implements the base of the web screens: it owns one web view, lays it out below the banner and
 * routes the web view's load callbacks through a private adapter to itself. The adapter is
 * attached in viewWillAppear and detached in viewWillDisappear and in the destructor, so callbacks
 * arrive only while the screen is showing. Start and finish toggle the network activity indicator,
 * and a failed load shows a local page with the error. isOnline and noConnectionHtml are static
 * and read no screen state.
 */
#include "app/web/KernwellWebViewController.h"

#include "app/KernwellTableViewController.h"
#include "app/web/NetworkErrorSource.h"
#include "app/web/Reachability.h"
#include "platform/text/HTMLEscape.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIColor.h"
#include "platform/web/UIWebView.h"

// Hands the web view's calls to the screen, which it never outlives.
class KernwellWebViewController::Delegate : public kw::UIWebViewDelegate {
 public:
  // Holds a reference. The screen owns the adapter through delegate_, so the screen outlives the
  // adapter it creates.
  explicit Delegate(KernwellWebViewController& screen) : screen_(screen) {}
  void webViewDidStartLoad(kw::UIWebView& webView) override {
    screen_.webViewDidStartLoad(webView);
  }
  void webViewDidFinishLoad(kw::UIWebView& webView) override {
    screen_.webViewDidFinishLoad(webView);
  }
  void webViewDidFailLoadWithError(kw::UIWebView& webView, const kw::Error& error) override {
    screen_.webViewDidFailLoadWithError(webView, error);
  }

 private:
  KernwellWebViewController& screen_;
};

namespace {

constexpr const char* kPageHead =
    "<html><head><style type='text/css'>body {font-family: Helvetica; font-size: 36px;}"
    "</style></head><body><center><p>";
constexpr const char* kPageTail = "</p></center></body></html>";

void setActivityIndicatorVisible(bool visible) {
  if (auto application = kw::UIApplication::sharedApplication()) {
    application->setNetworkActivityIndicatorVisible(visible);
  }
}

}  // namespace

KernwellWebViewController::KernwellWebViewController()
    : webView_(std::make_shared<kw::UIWebView>()), delegate_(std::make_shared<Delegate>(*this)) {}

KernwellWebViewController::~KernwellWebViewController() {
  // Detaches before webView_ and delegate_ are released, so a web view still held elsewhere cannot
  // call into a destroyed screen.
  webView_->setDelegate(std::weak_ptr<kw::UIWebViewDelegate>());
}

void KernwellWebViewController::loadView() {
  kw::UIViewController::loadView();
  auto root = view();
  // Example: with a banner height of 50 and a root 480 points high, the web view starts at y 50
  // and is 430 high.
  const double inset = kernwellBannerHeight();
  const kw::CGRect bounds = root->bounds();
  webView_->setFrame(kw::CGRectMake(0, inset, bounds.size.width, bounds.size.height - inset));
  webView_->setScalesPageToFit(true);
  webView_->setBackgroundColor(kw::UIColor::whiteColor());
  // The mask stretches the width and margins but not the height, so a later change in the root's
  // height leaves the web view's height as set here.
  webView_->setAutoresizingMask(kw::UIViewAutoresizingFlexibleLeftMargin |
                                kw::UIViewAutoresizingFlexibleWidth |
                                kw::UIViewAutoresizingFlexibleRightMargin);
  root->addSubview(webView_);
}

void KernwellWebViewController::viewWillAppear(bool animated) {
  kw::UIViewController::viewWillAppear(animated);
  webView_->setDelegate(delegate_);
}

void KernwellWebViewController::viewWillDisappear(bool animated) {
  kw::UIViewController::viewWillDisappear(animated);
  webView_->stopLoading();
  webView_->setDelegate(std::weak_ptr<kw::UIWebViewDelegate>());
  // After detaching, no finish callback arrives for the stopped load, so the indicator is hidden
  // here instead.
  setActivityIndicatorVisible(false);
}

bool KernwellWebViewController::isOnline() {
  auto reachability = Reachability::reachabilityForInternetConnection();
  // A missing reachability object counts as offline.
  if (!reachability || reachability->currentReachabilityStatus() == NotReachable) return false;
  auto application = kw::UIApplication::sharedApplication();
  auto delegate = application
                      ? std::dynamic_pointer_cast<NetworkErrorSource>(application->delegate())
                      : nullptr;
  // If the application delegate does not implement NetworkErrorSource, reachability alone decides.
  return !(delegate && delegate->networkError());
}

std::string KernwellWebViewController::noConnectionHtml(const kw::Status& failure) {
  if (failure.ok()) return std::string(kPageHead) + "Could not connect to the server." + kPageTail;
  const kw::Dictionary& userInfo = failure.error().userInfo;
  auto description = userInfo.find(kw::kLocalizedDescriptionKey);
  // A missing or non-string description shows "(null)".
  const std::string text = description != userInfo.end() && description->second.isString()
                               ? description->second.stringValue()
                               : "(null)";
  // The description names URLs and hosts that came from outside: never markup.
  return std::string(kPageHead) + kw::escapeHTML(text) + kPageTail;
}

void KernwellWebViewController::loadNoConnectionHtml(const kw::Status& failure) {
  webView_->loadHTMLString(noConnectionHtml(failure), "");
}

void KernwellWebViewController::webViewDidStartLoad(kw::UIWebView&) {
  setActivityIndicatorVisible(true);
}

void KernwellWebViewController::webViewDidFinishLoad(kw::UIWebView&) {
  setActivityIndicatorVisible(false);
}

void KernwellWebViewController::webViewDidFailLoadWithError(kw::UIWebView&,
                                                            const kw::Error& error) {
  // Ignoring a cancelled load keeps a stopped or replaced load from swapping the page for the
  // no-connection page; the indicator is left as it is.
  if (error.code == kw::kURLErrorCancelled) return;
  setActivityIndicatorVisible(false);
  // The error is passed as a failed Status, so the page shows the error's description.
  loadNoConnectionHtml(error);
}
