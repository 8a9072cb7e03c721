// KernwellWebViewController: what the browser and the font preview share. A web view below
// the anchored banner, the network activity indicator while a page loads, the connectivity
// rule (online when the default route is reachable and the banner's last request did not
// fail) and the local no-connection page shown instead of a page when offline or when a
// load fails. Leaving the screen stops any load and detaches it from the web view, so no
// late callback reaches it.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/uikit/UIViewController.h"

namespace kw {
class UIWebView;
}

// The screens' headers stay free of the web view's header (and the script engine behind it);
// the web view's delegate is an adapter in the source.
class KernwellWebViewController : public kw::UIViewController {
 public:
  KernwellWebViewController();
  ~KernwellWebViewController() override;
  std::string className() const override { return "KernwellWebViewController"; }

  const std::shared_ptr<kw::UIWebView>& webView() const { return webView_; }

  // The view, with the web view below the banner inset.
  void loadView() override;
  // The base class's, then the web view's delegate := this screen.
  void viewWillAppear(bool animated) override;
  // The base class's, then stop loading, detach, hide the activity indicator.
  void viewWillDisappear(bool animated) override;

  // Reloads the screen's own page: the connectivity rule, then the page or the no-connection
  // page.
  virtual void loadHtml() = 0;
  // The no-connection page (with the failed load's description, if any) as an HTML string.
  void loadNoConnectionHtml(const kw::Status& failure);

  // The web view's delegate calls, through the adapter.
  void webViewDidStartLoad(kw::UIWebView& webView);
  void webViewDidFinishLoad(kw::UIWebView& webView);
  // A cancelled load (-999) is ignored; any other shows the no-connection page with it.
  void webViewDidFailLoadWithError(kw::UIWebView& webView, const kw::Error& error);

  // The connectivity rule, evaluated now.
  static bool isOnline();
  // The no-connection page: the fixed sentence while merely offline (success), or the failed
  // load's error description (HTML-escaped; "(null)" when it has none).
  static std::string noConnectionHtml(const kw::Status& failure);

 private:
  class Delegate;
  std::shared_ptr<kw::UIWebView> webView_;
  std::shared_ptr<Delegate> delegate_;
};
