// GADBrowserViewController: the in-app browser, a full-screen controller holding an ad web
// view over a toolbar with back, forward, reload-or-spinner, "View in Safari" and Done. Its
// web-view delegate counts the landing page's link clicks into the ad's statistics and keeps
// the toolbar current.
//
// A landing page is not the ad: its gmsg messages and the publisher-toolbar sentinel are
// refused without acting on them, it is never registered as an ad view (so it never receives
// "mraid.js"), and it leaves the application for another scheme only after a link tap.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ads/core/GADWebView.h"
#include "ads/creative/GADViewController.h"
#include "platform/uikit/UIActivityIndicatorView.h"
#include "platform/uikit/UIBarItem.h"
#include "platform/uikit/UIToolbar.h"

class GADBrowserViewController;

class GADBrowserWebViewDelegate : public GADWebViewDelegate {
 public:
  // The browser the web view belongs to, or nullptr.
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
