/*
 * Runs the publisher toolbar page. On first appearance it builds a hidden script web view, a
 * spinner and a bottom Done bar, then downloads the toolbar script through a cached file and loads
 * it into that web view as inline HTML. Once that page finishes loading, launchToolbar passes the
 * script the ad content, ad unit and stored credentials. The script answers with notification URLs
 * that handleScriptMessage turns into actions. A sign-in page in a second web view reports back
 * through its title, which is passed on to the script; a failed download or the Done button gives
 * up the screen.
 */
#include "ads/creative/GADPublisherToolbarController.h"

#include "ads/core/util/GADMacros.h"
#include "ads/core/web/GADNotification.h"
#include "ads/creative/GADMRAIDInterceptorSwitches.h"
#include "ads/creative/GADRenderedWebView.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/TextEncoding.h"
#include "platform/text/Ascii.h"
#include "platform/text/URL.h"
#include "platform/uikit/UIColor.h"

namespace {

// Height of the Done bar at the bottom; each web view gets the view's height minus this, so the
// bar is never covered.
constexpr double kToolbarHeight = 30;
constexpr const char* kToolbarScriptPath = "/toolbar/sdk-publisher-toolbar.js";

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement is never searched again. Example:
  // a raw U+2028 becomes the six characters backslash, u, 2, 0, 2, 8, and the next search starts
  // past them.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::shared_ptr<GADPublisherToolbarController> GADPublisherToolbarController::initWithAdContent(
    std::optional<std::string> adContent, std::optional<std::string> adUnitID) {
  // new is needed because the constructor is protected. Shared ownership is required, because
  // later steps call sharedAs on this controller.
  return std::shared_ptr<GADPublisherToolbarController>(
      new GADPublisherToolbarController(std::move(adContent), std::move(adUnitID)));
}

GADPublisherToolbarController::GADPublisherToolbarController(std::optional<std::string> adContent,
                                                             std::optional<std::string> adUnitID)
    : adUnitID_(std::move(adUnitID)), adContent_(std::move(adContent)) {}

GADPublisherToolbarController::~GADPublisherToolbarController() {
  // Delegates are cleared first, so neither web view nor the download can call back into a
  // controller that is being destroyed. The download is then cancelled.
  if (jsWebView_) jsWebView_->setDelegate({});
  if (oauthWebView_) oauthWebView_->setDelegate({});
  if (helperJS_) {
    helperJS_->setDelegate({});
    helperJS_->cancel();
  }
}

std::string GADPublisherToolbarController::toolbarScriptURL() {
  std::string host = GADCountedMRAIDInterceptorSwitches::scriptHost();
  // The script runs with the power to store the publisher's sign-in: never over plain http.
  if (const std::optional<kw::URLParts> parts = kw::parseURL(host);
      parts && kw::ascii::equalsIgnoringCase(parts->scheme, "http")) {
    host = "https" + host.substr(parts->scheme.size());
  }
  return host + kToolbarScriptPath;
}

void GADPublisherToolbarController::viewWillAppear(bool animated) {
  GADViewController::viewWillAppear(animated);
  // Appearing again (after a screen above it went) must not start a second toolbar.
  if (jsWebView_) return;
  // The script web view must exist before loadJavaScript starts the download, since
  // cachedFileDownloadDidEnd drops the script while jsWebView_ is null.
  jsWebView_ = gad_makeAdContentWebView(kw::CGRectZero);
  configureWebView(jsWebView_);
  configureSpinny();
  createWebViewToolbar();
  loadJavaScript();
}

void GADPublisherToolbarController::configureWebView(
    const std::shared_ptr<kw::UIWebView>& webView) {
  const kw::CGRect bounds = view()->bounds();
  // Each web view fills the space above the toolbar. It stays hidden until the script sends
  // showJavaScriptWebView, or, for the sign-in view, until loadAuthenticationUri shows it.
  webView->setFrame(kw::CGRectMake(0, 0, bounds.size.width, bounds.size.height - kToolbarHeight));
  webView->setHidden(true);
  webView->setDelegate(sharedAs<GADPublisherToolbarController>());
  view()->addSubview(webView);
}

void GADPublisherToolbarController::configureSpinny() {
  spinnyWheel_ =
      std::make_shared<kw::UIActivityIndicatorView>(kw::UIActivityIndicatorViewStyle::Gray);
  spinnyWheel_->setCenter(view()->center());
  view()->setBackgroundColor(kw::UIColor::whiteColor());
  view()->addSubview(spinnyWheel_);
  // Spins from here until showJavaScriptWebView stops it, and is restarted after a successful
  // sign-in.
  spinnyWheel_->startAnimating();
}

void GADPublisherToolbarController::createWebViewToolbar() {
  const kw::CGRect bounds = view()->bounds();
  toolbar_ = std::make_shared<kw::UIToolbar>(
      kw::CGRectMake(0, bounds.size.height - kToolbarHeight, bounds.size.width, kToolbarHeight));
  toolbar_->setTintColor(kw::UIColor::blackColor());
  // The Done action captures a weak reference. The controller owns the toolbar, so a strong
  // capture would keep the controller alive through its own button.
  std::weak_ptr<GADPublisherToolbarController> weak = sharedAs<GADPublisherToolbarController>();
  auto done = std::make_shared<kw::UIBarButtonItem>(
      kw::UIBarButtonSystemItem::Done, [weak](const std::shared_ptr<kw::UIBarButtonItem>&) {
        if (auto self = weak.lock()) self->relinquishScreen();
      });
  done->setStyle(kw::UIBarButtonItemStyle::Done);
  done->setEnabled(true);
  done->setIsAccessibilityElement(true);
  done->setAccessibilityLabel("Done");
  toolbar_->setItems({done});
  view()->addSubview(toolbar_);
}

void GADPublisherToolbarController::loadJavaScript() {
  if (!helperJS_) {
    // Made on the first call and reused after that; each call asks the file to validate, and the
    // outcome arrives through the cached-file delegate methods.
    helperJS_ = GADCachedFile::make(toolbarScriptURL());
    helperJS_->setDelegate(sharedAs<GADPublisherToolbarController>());
  }
  helperJS_->validate();
}

std::string GADPublisherToolbarController::scriptLiteral(const std::string& json) {
  std::string literal = json;
  replaceAll(literal, "\u2028", "\\u2028");
  replaceAll(literal, "\u2029", "\\u2029");
  return literal;
}

std::string GADPublisherToolbarController::scriptForCall(const std::string& name,
                                                         const std::optional<std::string>& argument,
                                                         bool wrappedAsString) {
  std::string script = name + "(";
  if (argument) {
    if (wrappedAsString) {
      std::string quoted;
      // Example: name f and argument a"b with wrappedAsString give f("a\"b");. Without wrapping,
      // the argument must already be JSON text; no argument gives f();.
      kw::appendJsonString(quoted, kw::sanitizedUtf8(*argument));
      script += scriptLiteral(quoted);
    } else {
      script += scriptLiteral(*argument);
    }
  }
  return script + ");";
}

void GADPublisherToolbarController::callJavaScriptMethod(const std::string& name,
                                                         const std::optional<std::string>& argument,
                                                         bool wrappedAsString) {
  // Does nothing before the script web view exists, and the evaluation's result is never read.
  if (jsWebView_) jsWebView_->evaluateJavaScript(scriptForCall(name, argument, wrappedAsString));
}

void GADPublisherToolbarController::launchToolbar() {
  kw::Dictionary toolbar;
  if (adUnitID_) toolbar["adUnitID"] = kw::sanitizedUtf8(*adUnitID_);
  // Missing values leave their keys out, and empty stored credentials are not sent at all, so the
  // script then sees no credentials key.
  if (const auto& stored = credentials_.credentials(); stored && !stored->empty())
    toolbar["credentials"] = *stored;
  if (adContent_) toolbar["adContent"] = kw::sanitizedUtf8(*adContent_);
  // false because the dictionary is already JSON text and must arrive as an object, not as a
  // string.
  callJavaScriptMethod("DEZE_initializeToolbar", GADMacros::dictionaryToJSONString(toolbar), false);
}

void GADPublisherToolbarController::decodeImpression(const std::optional<std::string>& title) {
  kw::Dictionary impression;
  if (adContent_) impression["adContent"] = kw::sanitizedUtf8(*adContent_);
  if (title) impression["authenticationPageTitle"] = kw::sanitizedUtf8(*title);
  callJavaScriptMethod("DEZE_decodeImpression", GADMacros::dictionaryToJSONString(impression),
                       false);
}

void GADPublisherToolbarController::loadAuthenticationUri(const std::optional<std::string>& uri) {
  // The script names a page to sign in on; a script URL or a local file is no such page.
  if (!uri || !kw::isWebURL(*uri)) return;
  // The sign-in view is created on the first request and reused after that; each load replaces the
  // previous page.
  if (!oauthWebView_) {
    oauthWebView_ = gad_makeAdContentWebView(kw::CGRectZero);
    configureWebView(oauthWebView_);
  }
  if (jsWebView_) jsWebView_->setHidden(true);
  oauthWebView_->setHidden(false);
  kw::URLRequest request;
  request.url = *uri;
  oauthWebView_->loadRequest(request);
}

bool GADPublisherToolbarController::webViewShouldStartLoadWithRequest(kw::UIWebView& webView,
                                                                      const kw::URLRequest& request,
                                                                      kw::UIWebViewNavigationType) {
  // Ordinary URLs load in either view, but a notification URL never loads, whichever view sent it.
  if (!GADNotification::isNotificationURL(request.url)) return true;
  // The authentication page is an outside site: its messages are refused and do nothing.
  if (&webView == jsWebView_.get()) handleScriptMessage(request.url);
  return false;
}

std::optional<GADPublisherToolbarMessage> GADPublisherToolbarMessage::fromURL(
    const std::string& url) {
  const std::optional<GADNotification> notification = GADNotification::initWithNotificationURL(url);
  if (!notification) return std::nullopt;
  static const std::pair<const char*, Kind> kKinds[] = {
      {"loadAuthenticationUri", Kind::LoadAuthenticationUri},
      {"showJavaScriptWebView", Kind::ShowJavaScriptWebView},
      {"log", Kind::Log},
      {"clearCredentials", Kind::ClearCredentials},
      {"storeCredentials", Kind::StoreCredentials},
  };
  GADPublisherToolbarMessage message;
  for (const auto& [name, kind] : kKinds) {
    // A name missing from the table leaves kind Unknown. A valid notification URL with an unlisted
    // name therefore still returns a message, which handleScriptMessage ignores.
    if (notification->name() == name) message.kind = kind;
  }
  if (message.kind == Kind::LoadAuthenticationUri) {
    // A page to sign in on: a script URL or a local file is no such page.
    std::optional<std::string> uri = notification->parameter("authenticationUri");
    if (uri && kw::isWebURL(*uri)) message.authenticationUri = std::move(uri);
  }
  if (message.kind == Kind::StoreCredentials)
    message.credentials = notification->parametersDictionary();
  return message;
}

void GADPublisherToolbarController::handleScriptMessage(const std::string& url) {
  const std::optional<GADPublisherToolbarMessage> message =
      GADPublisherToolbarMessage::fromURL(url);
  if (!message) return;
  using Kind = GADPublisherToolbarMessage::Kind;
  switch (message->kind) {
    case Kind::LoadAuthenticationUri:
      loadAuthenticationUri(message->authenticationUri);
      break;
    case Kind::ShowJavaScriptWebView:
      if (spinnyWheel_) spinnyWheel_->stopAnimating();
      if (jsWebView_) jsWebView_->setHidden(false);
      break;
    case Kind::ClearCredentials:
      credentials_.clearCredentials();
      break;
    case Kind::StoreCredentials:
      credentials_.storeCredentials(message->credentials);
      break;
    case Kind::Log:
    case Kind::Unknown:
      break;
  }
}

void GADPublisherToolbarController::webViewDidFinishLoad(kw::UIWebView& webView) {
  if (oauthWebView_ && &webView == oauthWebView_.get()) {
    // The page's title tells whether the sign-in ended; a page that is slow to answer is heard
    // out, not taken for one whose title says nothing.
    std::weak_ptr<GADPublisherToolbarController> weak = sharedAs<GADPublisherToolbarController>();
    // The title comes back asynchronously. The weak capture lets the controller go in the
    // meantime, and a missing title does nothing.
    webView.evaluateJavaScript("document.title", [weak](std::optional<std::string> title) {
      if (auto self = weak.lock(); self && title) self->authenticationPageTitled(*title);
    });
  } else if (jsWebView_ && &webView == jsWebView_.get()) {
    // The script page has finished loading, so its functions now exist. Every finished load of
    // this view calls the script's initialiser again.
    launchToolbar();
  }
}

void GADPublisherToolbarController::authenticationPageTitled(const std::string& title) {
  // The prefix test is case sensitive: "Successful" passes, "success" does not. Any other title
  // leaves the sign-in view showing.
  if (!title.starts_with("Success") || !oauthWebView_) return;
  oauthWebView_->setHidden(true);
  // The spinner shows again while the script decodes. The script view stays hidden from
  // loadAuthenticationUri until the script sends showJavaScriptWebView.
  if (spinnyWheel_) spinnyWheel_->startAnimating();
  decodeImpression(title);
}

kw::Status GADPublisherToolbarController::cachedFileShouldRedirectToURL(GADCachedFile&,
                                                                        const std::string& url) {
  // Every redirect of the script download is refused with an error carrying the target URL, so the
  // script is never fetched from wherever a redirect points.
  return kw::Error{"com.dadoza.ads.private", 0, {{"url", url}}};
}

void GADPublisherToolbarController::cachedFileDownloadDidEnd(GADCachedFile& file) {
  if (!jsWebView_) return;
  // The script is inlined in a script element of an otherwise empty page with an empty base URL.
  // Unreadable content inlines an empty script, and the page still loads.
  jsWebView_->loadHTMLString("<html><head><script>" + file.contentAsString().value_or("") +
                                 "</script></head><body></body></html>",
                             "");
}

void GADPublisherToolbarController::cachedFileDownloadDidFail(GADCachedFile&, const kw::Status&) {
  // Without the script the page can do nothing, so it gives up the screen.
  relinquishScreen();
}
