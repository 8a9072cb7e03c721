// GADWebView: the view every creative and the SDK core page run in, and GADWebViewDelegate, the
// object that decides its navigations and hears how its loads end.
//
// The ads core does not render pages itself: the ad creative runtime registers the real web
// view (registerAdCreativeClasses()), and GADWebView::make() answers one of those. Without a
// registered runtime make() answers this base, which keeps its state but loads nothing, so a
// page never finishes loading.
//
// Main thread only, but for make() and setFactory(). The delegate is held weakly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ads/core/web/GADNotification.h"
#include "platform/foundation/Error.h"
#include "platform/net/URLConnection.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"

class GADWebView;

// Navigation types as the platform's web view reports them: 0 link clicked, 1 form submitted,
// 2 back/forward, 3 reload, 4 form resubmitted, 5 other.
enum GADWebViewNavigationType : int64_t {
  kGADWebViewNavigationTypeLinkClicked = 0,
  kGADWebViewNavigationTypeOther = 5,
};

// Every operation is optional.
class GADWebViewDelegate {
 public:
  virtual ~GADWebViewDelegate() = default;
  // True lets the web view load the request. Default: true.
  virtual bool webViewShouldStartLoadWithRequest(GADWebView& webView, const kw::URLRequest& request,
                                                 int64_t navigationType);
  virtual void webViewDidStartLoad(GADWebView& webView);
  virtual void webViewDidFinishLoad(GADWebView& webView);
  virtual void webViewDidFailLoadWithError(GADWebView& webView, const kw::Error& error);
};

// Told when a web view's page reports its own Vodira Dira visibility.
class GADWebViewActiveViewMonitoring {
 public:
  virtual ~GADWebViewActiveViewMonitoring() = default;
  virtual void webViewDidChangeActiveViewVisibility(GADWebView& webView) = 0;
};

class GADWebView : public kw::UIView, public GADJavaScriptEvaluating {
 public:
  using Factory = std::function<std::shared_ptr<GADWebView>(kw::CGRect)>;

  // A web view of the registered creative runtime, or this inert base without one (or when
  // its factory answers none).
  static std::shared_ptr<GADWebView> make(kw::CGRect frame);
  // The runtime's factory that make() asks; an empty one leaves make() the inert base. The
  // creative seam hands it over when the runtime installs itself (GADCreativeClasses).
  // Thread-safe.
  static void setFactory(Factory factory);

  explicit GADWebView(kw::CGRect frame = kw::CGRectZero) : kw::UIView(frame) {}
  std::string className() const override { return "GADWebView"; }

  std::shared_ptr<GADWebViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<GADWebViewDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<kw::UIViewController> viewController() const { return viewController_.lock(); }
  virtual void setViewController(std::weak_ptr<kw::UIViewController> c) {
    viewController_ = std::move(c);
  }

  // Loading and scripts; the base loads nothing and answers "".
  virtual void loadRequest(kw::URLRequest request);
  virtual void loadHTMLString(std::string html, std::string baseURL);
  std::string stringByEvaluatingJavaScriptFromString(std::string_view script) override;
  void evaluateJavaScript(std::string_view) override {}
  // Runs `script` without waiting; `completion` gets the page's answer as text whenever it
  // comes, or nullopt when none can (the page's process ended first). The base has no page and
  // never calls it.
  virtual void evaluateJavaScriptWithCompletion(std::string_view,
                                                std::function<void(std::optional<std::string>)>) {}
  // Hands the page's answer to `script`, a script whose answer is never "", to `answered`:
  // within this call when the page answers in the time stringByEvaluatingJavaScriptFromString()
  // waits, otherwise once it answers. "" from a wait is a page's silence, not its answer, and
  // nothing is decided from it.
  void answerJavaScript(std::string_view script, std::function<void(const std::string&)> answered);
  virtual void stopLoading() {}
  // The page's title ("" without a page).
  virtual std::string title() const { return {}; }
  // The page as the engine draws it, one pixel per point of the bounds; nullptr when nothing
  // is drawn (the base has no page). May turn the main run loop while the engine draws.
  virtual std::shared_ptr<kw::UIImage> renderedImage() { return nullptr; }
  // Whether the page runs in a web process of its own, which the ending of another page (a
  // creative that never yields) cannot take down; set before loading. The base has no page.
  virtual void setUsesOwnWebProcess(bool) {}
  // Whether the page may scroll.
  virtual void setScrollEnabled(bool enabled) { scrollEnabled_ = enabled; }
  bool isScrollEnabled() const { return scrollEnabled_; }

  // A banner's web view stays hidden until its ad has rendered.
  virtual void configureAsBannerAdView() { hideUntilAdRenders(); }
  // Hidden by the library while no ad shows in it; the next setHidden() (the ad rendered, or
  // anyone else's hand) ends that.
  void hideUntilAdRenders() {
    setHidden(true);
    hiddenUntilAdRenders_ = true;
  }
  bool isHiddenUntilAdRenders() const { return hiddenUntilAdRenders_; }
  void setHidden(bool hidden) override {
    kw::UIView::setHidden(hidden);
    hiddenUntilAdRenders_ = false;
  }
  virtual void configureAsInterstitialAdView() {}

  // Sends `event` to the creative with the SDK's version and the device's submodel, once the
  // page has loaded; before that it sends nothing.
  void notifyOfSdkEvent(const std::string& event);

  // Expansion: saveState keeps the frame, superview, delegate and view controller;
  // restoreState puts them back (only after a saveState) and forgets them. The superview is
  // held weakly: the publisher's banner owns the slot that owns this view, and must not be
  // kept alive by its own ad.
  void saveState();
  void restoreState();
  bool savedState() const { return savedState_; }

  bool touched() const { return touched_; }
  void setTouched(bool touched) {
    touched_ = touched;
    if (touched) ++touchCount_;
  }
  // How many touches reached the view: tells one user click from the next.
  uint64_t touchCount() const { return touchCount_; }
  const std::string& adDebugDialog() const { return adDebugDialog_; }
  void setAdDebugDialog(std::string text) { adDebugDialog_ = std::move(text); }
  bool didReceiveLoadEvent() const { return didReceiveLoadEvent_; }
  void setDidReceiveLoadEvent(bool received) { didReceiveLoadEvent_ = received; }
  bool activeViewUnloadPingReceived() const { return activeViewUnloadPingReceived_; }
  void setActiveViewUnloadPingReceived(bool received) { activeViewUnloadPingReceived_ = received; }
  bool activeViewVisibility() const { return activeViewVisibility_; }
  void setActiveViewVisibility(bool visible) { activeViewVisibility_ = visible; }
  std::shared_ptr<GADWebViewActiveViewMonitoring> activeViewObserver() const {
    return activeViewObserver_.lock();
  }
  void setActiveViewObserver(std::weak_ptr<GADWebViewActiveViewMonitoring> observer) {
    activeViewObserver_ = std::move(observer);
  }

 private:
  std::weak_ptr<GADWebViewDelegate> delegate_;
  std::weak_ptr<kw::UIViewController> viewController_;
  bool hiddenUntilAdRenders_ = false;
  bool touched_ = false;
  uint64_t touchCount_ = 0;
  bool scrollEnabled_ = true;
  bool didReceiveLoadEvent_ = false;
  bool activeViewUnloadPingReceived_ = false;
  bool activeViewVisibility_ = false;
  std::weak_ptr<GADWebViewActiveViewMonitoring> activeViewObserver_;
  std::string adDebugDialog_;
  bool savedState_ = false;
  kw::CGRect savedFrame_ = kw::CGRectZero;
  std::weak_ptr<kw::UIView> savedSuperview_;
  std::shared_ptr<GADWebViewDelegate> savedDelegate_;
  std::weak_ptr<kw::UIViewController> viewControllerBeforeExpanded_;
};

// An image of the view at its bounds size, one pixel per point: an ad web view gives its page
// as the engine draws it; other views draw nothing here, so theirs is an image of that size
// without pixels. Main thread.
std::shared_ptr<kw::UIImage> gad_render(kw::UIView& view);
