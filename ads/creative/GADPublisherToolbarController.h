// GADPublisherToolbarController: the publisher toolbar, a full-screen debugging page for the
// ad's publisher. It downloads the toolbar script (path "/toolbar/sdk-publisher-toolbar.js"
// on the ad script host, always over https) into a hidden script web view, hands the script
// the current ad's content, ad unit and stored sign-in, and lets the script sign the
// publisher in through an authentication page in a second web view.
//
// The script talks back through gmsg messages: "loadAuthenticationUri", "showJavaScriptWebView",
// "storeCredentials", "clearCredentials" (and "log"). Only the script web view's messages act:
// the authentication page is an outside site, and what it sends is refused and ignored, so it
// can neither store nor clear the sign-in. Every text handed to the script goes in as a JSON
// literal (a string, or an object of strings), so no quote, backslash or line end in it can
// end the call or run as script.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ads/core/device/GADPublisherToolbarCredentials.h"
#include "ads/core/fetching/GADCachedFile.h"
#include "ads/creative/GADViewController.h"
#include "platform/uikit/UIActivityIndicatorView.h"
#include "platform/uikit/UIToolbar.h"
#include "platform/web/UIWebView.h"

// One message of the toolbar script, as the toolbar understands it.
struct GADPublisherToolbarMessage {
  enum class Kind {
    LoadAuthenticationUri,
    ShowJavaScriptWebView,
    Log,
    ClearCredentials,
    StoreCredentials,
    Unknown
  };
  Kind kind = Kind::Unknown;
  // LoadAuthenticationUri: the page to show, when it is an http or https URL.
  std::optional<std::string> authenticationUri;
  // StoreCredentials: every parameter of the message.
  kw::Dictionary credentials;

  // The message of a gmsg URL; nullopt for any other URL or a gmsg URL naming no message.
  static std::optional<GADPublisherToolbarMessage> fromURL(const std::string& url);
};

class GADPublisherToolbarController : public GADViewController,
                                      public kw::UIWebViewDelegate,
                                      public GADCachedFileDelegate {
 public:
  static std::shared_ptr<GADPublisherToolbarController> initWithAdContent(
      std::optional<std::string> adContent, std::optional<std::string> adUnitID);
  ~GADPublisherToolbarController() override;
  std::string className() const override { return "GADPublisherToolbarController"; }

  // The toolbar script's address for the configured script host.
  static std::string toolbarScriptURL();

  GADPublisherToolbarCredentials& credentials() { return credentials_; }
  const std::shared_ptr<kw::UIWebView>& jsWebView() const { return jsWebView_; }
  // nullptr until the script asks for the authentication page.
  const std::shared_ptr<kw::UIWebView>& oauthWebView() const { return oauthWebView_; }
  const std::shared_ptr<kw::UIActivityIndicatorView>& spinnyWheel() const { return spinnyWheel_; }
  const std::shared_ptr<kw::UIToolbar>& toolbar() const { return toolbar_; }
  const std::shared_ptr<GADCachedFile>& helperJS() const { return helperJS_; }
  const std::optional<std::string>& adUnitID() const { return adUnitID_; }
  const std::optional<std::string>& adContent() const { return adContent_; }

  void viewWillAppear(bool animated) override;
  void configureWebView(const std::shared_ptr<kw::UIWebView>& webView);
  void configureSpinny();
  void createWebViewToolbar();
  void loadJavaScript();

  // Calls the script's function `name` with `argument`: with `wrappedAsString` as a JSON
  // string literal, otherwise as it stands (a JSON text the caller made). The result is
  // ignored.
  void callJavaScriptMethod(const std::string& name, const std::optional<std::string>& argument,
                            bool wrappedAsString);
  // The script callJavaScriptMethod evaluates.
  static std::string scriptForCall(const std::string& name,
                                   const std::optional<std::string>& argument,
                                   bool wrappedAsString);
  void launchToolbar();
  void decodeImpression(const std::optional<std::string>& title);
  // Shows the authentication page at `uri` (http or https only) in place of the script.
  void loadAuthenticationUri(const std::optional<std::string>& uri);

  bool webViewShouldStartLoadWithRequest(kw::UIWebView& webView, const kw::URLRequest& request,
                                         kw::UIWebViewNavigationType navigationType) override;
  void webViewDidFinishLoad(kw::UIWebView& webView) override;

  kw::Status cachedFileShouldRedirectToURL(GADCachedFile& file, const std::string& url) override;
  void cachedFileDownloadDidEnd(GADCachedFile& file) override;
  void cachedFileDownloadDidFail(GADCachedFile& file, const kw::Status& error) override;

  // A JSON literal as script text: U+2028 and U+2029, which JSON leaves raw but older script
  // engines take for line ends, are escaped too.
  static std::string scriptLiteral(const std::string& json);

 protected:
  GADPublisherToolbarController(std::optional<std::string> adContent,
                                std::optional<std::string> adUnitID);

 private:
  void handleScriptMessage(const std::string& url);
  // The authentication page answered its title: "Success..." ends the sign-in.
  void authenticationPageTitled(const std::string& title);

  GADPublisherToolbarCredentials credentials_;
  std::shared_ptr<kw::UIWebView> oauthWebView_;
  std::shared_ptr<kw::UIWebView> jsWebView_;
  std::shared_ptr<kw::UIActivityIndicatorView> spinnyWheel_;
  std::shared_ptr<kw::UIToolbar> toolbar_;
  std::shared_ptr<GADCachedFile> helperJS_;
  std::optional<std::string> adUnitID_;
  std::optional<std::string> adContent_;
};
