// GADBrowserViewController: the in-app browser, a full-screen controller holding a browser
// web view (debug dialog off) over a toolbar with back, forward, reload-or-spinner, "View in
// Safari" and Done. Its web-view delegate counts the landing page's link clicks into the ad's
// statistics, keeps the toolbar current and routes the page's navigations as an ad's are
// routed: mail, text and other applications' URLs, whether a link or the page's script asks
// for them, go to its opener, which leaves the application once per touch on the page.
//
// A landing page is not the ad: its gmsg messages and publisher-toolbar URLs are refused
// without acting on them, and its pages are never registered as ad views (so they never
// receive "mraid.js") nor opened in yet another browser.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ads/core/web/GADWebView.h"
#include "ads/creative/GADAdWebViewDelegate.h"
#include "ads/creative/GADViewController.h"
#include "platform/uikit/UIActivityIndicatorView.h"
#include "platform/uikit/UIBarItem.h"
#include "platform/uikit/UIToolbar.h"

class GADBrowserViewController;

class GADBrowserWebViewDelegate : public GADAdWebViewDelegate {
 public:
  // Its opener serves a landing page (GADOpener::servesLandingPage).
  GADBrowserWebViewDelegate();

  // The browser the web view belongs to (a browser web view's), or nullptr.
  static std::shared_ptr<GADBrowserViewController> browserControllerForWebView(GADWebView& view);

  bool webViewShouldStartLoadWithRequest(GADWebView& webView, const kw::URLRequest& request,
                                         int64_t navigationType) override;
  void webViewDidStartLoad(GADWebView& webView) override;
  void webViewDidFinishLoad(GADWebView& webView) override;
  void webViewDidFailLoadWithError(GADWebView& webView, const kw::Error& error) override;
};

class GADBrowserViewController : public GADViewController {
 public:
  static std::shared_ptr<GADBrowserViewController> make() {
    return std::make_shared<GADBrowserViewController>();
  }
  ~GADBrowserViewController() override;
  std::string className() const override { return "GADBrowserViewController"; }

  const std::shared_ptr<GADWebView>& webView() const { return webView_; }
  const std::shared_ptr<kw::UIToolbar>& toolbar() const { return toolbar_; }
  const std::shared_ptr<kw::UIBarButtonItem>& backButton() const { return backButton_; }
  const std::shared_ptr<kw::UIBarButtonItem>& forwardButton() const { return forwardButton_; }
  const std::shared_ptr<kw::UIBarButtonItem>& reloadButton() const { return reloadButton_; }
  const std::shared_ptr<kw::UIBarButtonItem>& safariButton() const { return safariButton_; }
  const std::shared_ptr<kw::UIBarButtonItem>& doneButton() const { return doneButton_; }
  const std::shared_ptr<kw::UIBarButtonItem>& spinnerContainingButton() const {
    return spinnerContainingButton_;
  }
  const std::shared_ptr<kw::UIActivityIndicatorView>& spinner() const { return spinner_; }

  void load(const std::string& url) { load(url, std::nullopt); }
  // The request carries "Referer" with the referring URL's host only.
  void load(const std::string& url, const std::optional<std::string>& referringURL);
  void back();
  void forward();
  void reload();
  void stop();
  void openInSafari();
  void createToolbarButtons();
  void refreshToolbar();
  std::shared_ptr<kw::UIBarButtonItem> buttonWithImage(std::shared_ptr<kw::UIImage> image,
                                                       const std::string& name, double width,
                                                       bool enabled,
                                                       void (GADBrowserViewController::*action)());

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void didRotateFromInterfaceOrientation(int64_t fromOrientation) override;

 private:
  std::optional<std::string> URLToLoad_;
  std::optional<std::string> referringURLToLoad_;
  std::shared_ptr<GADWebView> webView_;
  std::shared_ptr<GADBrowserWebViewDelegate> webViewDelegate_;
  std::shared_ptr<kw::UIToolbar> toolbar_;
  std::shared_ptr<kw::UIBarButtonItem> flexibleSpaceButton_, backButton_, forwardButton_,
      reloadButton_, safariButton_, doneButton_, spinnerContainingButton_;
  std::shared_ptr<kw::UIActivityIndicatorView> spinner_;
};
