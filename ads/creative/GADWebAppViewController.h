// GADWebAppViewController: shows an HTML ad full screen: an interstitial, an MRAID banner
// expanded to full screen, or a page a creative opens as a web app. It takes an ad web view
// (handed over from a slot, or made fresh), gives it a web-view delegate of its own with a
// gmsg handler of its own, draws the close button, tells the creative "expanding", "onshow",
// "onhide" and "collapsed", and follows rotation. A handed-in web view goes back to its place
// (frame, superview, delegate, view controller) when the screen closes, and a snapshot holds
// that place meanwhile.
//
// The close button stays on every ad: a creative that draws its own close control
// (useCustomClose) turns it into an invisible tap area of the same place, so an ad whose own
// control is missing or broken can still be closed.
//
// A transparent interstitial (the creative asked for it before the screen went up) is not
// presented modally: the controller's view goes straight into the key window over whatever
// the application shows, clear, with the ad in a square container as large as the longer
// screen side, turned to the status-bar orientation; it slides in from the edge the user
// sees as the bottom and fades out when it goes. It never touches the status bar. Leaving
// through the ad (the opener showing another screen) relinquishes it like the close button,
// so the slot and the application hear the end of the full-screen screen
// (GADWebAppViewControllerTransparentInterstitial.cpp).
//
// An interstitial's screen starts its slot's Vodira Dira sampling as it comes up and samples
// once more as it goes. An expanded banner's or a web app's screen leaves the banner's
// monitoring alone: the banner's web view is sampled wherever it stands, and goes on being
// sampled after the screen closes.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ads/core/seams/GADCreativeClasses.h"
#include "ads/core/web/GADWebView.h"
#include "ads/creative/GADAdWebViewDelegate.h"
#include "ads/creative/GADOpener.h"
#include "ads/creative/GADViewController.h"
#include "ads/creative/GADWebAppGMSGHandler.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIImageView.h"

class GADWebAppViewController;

// The delegate a web-app controller gives its web view: "onshow" once both the view has
// appeared and the page has loaded, and the landing page's load times.
class GADWebAppWebViewDelegate : public GADAdWebViewDelegate {
 public:
  explicit GADWebAppWebViewDelegate(const std::shared_ptr<GADWebAppViewController>& controller);

  std::shared_ptr<GADWebAppViewController> webAppViewController() const {
    return controller_.lock();
  }
  bool pendingOnShow() const { return pendingOnShow_; }
  bool calledOnShow() const { return calledOnShow_; }
  void setPendingOnShow(bool pending);
  void postOnShowEvent();
  // An MRAID expansion whose expanded state loaded into a second web view.
  bool isTwoPieceExpandable() const;

  std::shared_ptr<kw::UIViewController> viewControllerForPresentingFromWebView(
      GADWebView& webView) override;
  void webViewDidStartLoad(GADWebView& webView) override;
  void webViewDidFinishLoad(GADWebView& webView) override;

 private:
  std::weak_ptr<GADWebAppViewController> controller_;
  bool pendingOnShow_ = false;
  bool calledOnShow_ = false;
};

class GADWebAppViewController : public GADViewController,
                                public GADInterstitialScreen,
                                public GADOpenerDelegate,
                                public GADWebAppGMSGTarget {
 public:
  // With nullptr a fresh web view of the view's bounds is made; a handed-in one (expansion,
  // interstitial) goes back where it was when the screen closes.
  static std::shared_ptr<GADWebAppViewController> initWithWebView(
      std::shared_ptr<GADWebView> webView);
  ~GADWebAppViewController() override;
  std::string className() const override { return "GADWebAppViewController"; }

  const std::shared_ptr<GADWebView>& webView() const { return webView_; }
  const std::shared_ptr<GADWebAppWebViewDelegate>& webViewDelegate() const {
    return webViewDelegate_;
  }
  const std::shared_ptr<kw::UIButton>& closeButton() const { return closeButton_; }
  bool useCustomClose() const { return useCustomClose_; }
  void setUseCustomClose(bool custom) override;
  bool transparentInterstitial() const { return transparentInterstitial_; }
  void setTransparentInterstitial(bool transparent) override {
    transparentInterstitial_ = transparent;
  }
  bool isViewInSuperview() override { return view()->superview() != nullptr; }
  bool displayingAsTransparentInterstitial() const { return displayingAsTransparent_; }
  const std::shared_ptr<kw::UIViewController>& hostViewController() const { return host_; }
  bool isExpandable() const { return isExpandable_; }
  bool isCollapsing() const { return isCollapsing_; }
  const std::shared_ptr<kw::UIImageView>& renderedBanner() const { return renderedBanner_; }
  // The slot of the interstitial this controller belongs to (its app events).
  std::shared_ptr<GADSlot> interstitialSlot() const { return interstitialSlot_.lock(); }
  void setInterstitialSlot(std::weak_ptr<GADSlot> slot) { interstitialSlot_ = std::move(slot); }
  bool isFileAccessAllowed() const;
  void setFileAccessAllowed(bool allowed);

  // Loads now with a web view, else when the view is configured. Empty does nothing.
  void load(const std::string& url);
  void loadHTML(const std::string& html, const std::string& baseURL);

  void updateCloseButtonVisibilityAndImage();
  kw::CGRect closeButtonFrameForContentFrame(kw::CGRect frame) const;
  void configureView();

  void relinquishScreen() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void willRotateToInterfaceOrientation(int64_t orientation, double duration) override;
  void didRotateFromInterfaceOrientation(int64_t fromOrientation) override;

  // The transparent way's geometry: a rectangle of `size` centred in `frame`; the turn of
  // the container for an interface orientation (2 half, 3 quarter, 4 minus quarter, else
  // none); the offset the container starts from when it slides in.
  static kw::CGRect frameOfSizeCenteredInFrame(kw::CGSize size, kw::CGRect frame);
  static kw::CGAffineTransform transformForOrientation(int64_t orientation);
  static kw::CGPoint slideInOffsetForOrientation(int64_t orientation, kw::CGRect applicationFrame);
  // The square container of a transparent interstitial; nullptr before it is composed.
  const std::shared_ptr<kw::UIView>& contentView() const { return contentView_; }
  void updateTransparentInterstitialOrientation();

  // GADOpenerDelegate: another screen opened from the ad replaces a transparent one.
  void didOpenInApplication() override;
  void didLeaveApplication() override {}

  // GADInterstitialScreen.
  void prepareForPresentation(int64_t supportedOrientations, std::weak_ptr<GADSlot> slot) override;
  bool canPresentFromRootViewController(const std::shared_ptr<kw::UIViewController>& root) override;
  bool presentFromRootViewController(const std::shared_ptr<kw::UIViewController>& root) override;

 protected:
  explicit GADWebAppViewController(std::shared_ptr<GADWebView> webView);
  void presentFrom(const std::shared_ptr<kw::UIViewController>& presenter) override;
  void dismiss() override;
  bool shouldDismissOnAppClose() override;

  // A transparent interstitial needs a key window to go into; others present modally.
  bool canPresentFrom(const std::shared_ptr<kw::UIViewController>& presenter) override;
  // Nothing while transparent: the application keeps its status bar.
  void hideStatusBar() override;
  void restoreStatusBar() override;

  // The transparent way (GADWebAppViewControllerTransparentInterstitial.cpp).
  virtual void composeTransparentViews();
  virtual void animateTransparentPresentation();
  virtual void presentTransparentlyFrom(const std::shared_ptr<kw::UIViewController>& presenter);
  virtual void dismissTransparently();
  void setDisplayingAsTransparentInterstitial(bool displaying) {
    displayingAsTransparent_ = displaying;
  }

 private:
  void makeCloseButton();
  // Leaves a picture of the handed-in web view in its place; false when the screen was closed
  // while the picture was drawn.
  bool leavePictureOfWebView();

  std::shared_ptr<GADWebView> webView_;
  std::shared_ptr<GADWebAppWebViewDelegate> webViewDelegate_;
  std::shared_ptr<kw::UIButton> closeButton_;
  bool useCustomClose_ = false;
  bool transparentInterstitial_ = false;
  bool displayingAsTransparent_ = false;
  std::shared_ptr<kw::UIViewController> host_;
  std::weak_ptr<GADSlot> interstitialSlot_;
  bool isExpandable_ = false;
  bool isCollapsing_ = false;
  std::shared_ptr<kw::UIImageView> renderedBanner_;
  std::optional<std::string> pendingURL_;
  std::optional<std::pair<std::string, std::string>> pendingHTML_;
  bool viewHasAppeared_ = false;
  // While configureView() runs, inside the presentation that is getting under way.
  bool configuringView_ = false;
  std::shared_ptr<kw::UIView> contentView_;
  std::optional<kw::ObserverToken> statusBarFrameObserver_;
};
