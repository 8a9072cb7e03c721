// GADAdWebViewDelegate: the delegate class of ad web views (the protocol it implements keeps
// the name GADWebViewDelegate). It decides every navigation of its web view: a creative's
// gmsg messages are refused as loads and handed to its chain of handlers; mail, text and app
// URLs go to its opener; the page's own http(s), about and (when allowed) file loads go ahead.
//
// Messages: each message is handled on the main queue after the navigation that carried it
// has been decided, by every handler of the chain in order, and, when no handler knew it,
// posted on GADNotificationCenter's own centre. One message finishes before the next starts,
// so messages are handled in the order the page sent them.
//
// Main thread only. The web view is not owned; the handlers and opener are.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ads/core/seams/GADCreativeClasses.h"
#include "ads/core/web/GADGMSGHandler.h"

class GADOpener;
class GADOpenerGMSGHandler;

// The address a web view's debug dialog offers to open the publisher toolbar with.
inline constexpr const char* kGADPublisherToolbarURL = "publisherToolbar://toolbar";

class GADAdWebViewDelegate : public GADSlotWebViewDelegate {
 public:
  // The chain: the opener's handler, the default handler, Vodira Dira's, MRAID's. A nullptr
  // `opener` makes a new one.
  explicit GADAdWebViewDelegate(std::shared_ptr<GADOpener> opener = nullptr);
  ~GADAdWebViewDelegate() override;

  const std::shared_ptr<GADOpener>& opener() const { return opener_; }
  const std::vector<std::shared_ptr<GADGMSGHandler>>& gmsgHandlers() const { return gmsgHandlers_; }
  void addGMSGHandler(std::shared_ptr<GADGMSGHandler> handler);
  bool hasLoadedAtLeastOnce() const { return hasLoadedAtLeastOnce_; }
  bool fileAccessAllowed() const { return fileAccessAllowed_; }
  void setFileAccessAllowed(bool allowed) { fileAccessAllowed_ = allowed; }

  virtual std::shared_ptr<kw::UIViewController> viewControllerForPresentingFromWebView(
      GADWebView& webView);
  // Hands the message of `request` to every handler in order, then, when none knew it, to
  // the message centre's observers. Main queue.
  void handleGMSGRequest(const kw::URLRequest& request, const std::shared_ptr<GADWebView>& webView);
  // Called once, after the first page has loaded.
  virtual void loadedFirstPage(GADWebView& webView);

  bool webViewShouldStartLoadWithRequest(GADWebView& webView, const kw::URLRequest& request,
                                         int64_t navigationType) override;
  void webViewDidFinishLoad(GADWebView& webView) override;
  void webViewDidFailLoadWithError(GADWebView& webView, const kw::Error& error) override;

 private:
  // The chain as it stood when the message arrived, so a handler added meanwhile does not
  // see it and the delegate need not outlive it.
  static void handleGMSGRequestWithHandlers(
      const std::vector<std::shared_ptr<GADGMSGHandler>>& handlers, const kw::URLRequest& request,
      const std::shared_ptr<GADWebView>& webView);
  bool routeOtherURL(GADWebView& webView, const kw::URLRequest& request, const std::string& scheme,
                     int64_t navigationType);

  std::shared_ptr<GADOpener> opener_;
  std::shared_ptr<GADOpenerGMSGHandler> openerGMSGHandler_;
  std::vector<std::shared_ptr<GADGMSGHandler>> gmsgHandlers_;
  bool hasLoadedAtLeastOnce_ = false;
  bool fileAccessAllowed_ = false;
};
