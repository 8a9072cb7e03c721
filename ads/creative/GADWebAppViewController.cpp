/*
 * Runs the full-screen web-app screen and its web-view delegate. The controller either borrows a
 * banner's web view or makes its own. A borrowed one is saved, left as a picture in the banner,
 * moved here and restored on relinquish. Loads asked for before the view is set up wait in
 * pendingURL_ or pendingHTML_. configureView runs at the first viewWillAppear, creates the
 * delegate and issues those loads. The delegate stamps landing-page load times into the ad's
 * statistics. It sends "onshow" once the view has appeared and a load has finished, in either
 * order. Dismissal during configuration is deferred to a later main-queue turn, and transparent
 * ads take their own present and dismiss path.
 */
#include "ads/creative/GADWebAppViewController.h"

#include "ads/core/slot/GADSlot.h"
#include "ads/core/stats/GADTiming.h"
#include "ads/core/util/GADCategories.h"
#include "ads/creative/GADCreativeGMSGHandlers.h"
#include "ads/creative/GADIntrinsicImages.h"
#include "ads/creative/GADOpener.h"
#include "ads/creative/GADRenderedWebView.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/net/URLConnection.h"

namespace {

// How long the close button fades out and back in around a rotation.
constexpr double kCloseButtonFadeSeconds = 0.2;

// A missing slot or ad gives nullptr, and callers then record nothing.
std::shared_ptr<GADStatisticDictionary> adStatisticsOf(const std::shared_ptr<GADSlot>& slot) {
  auto ad = slot ? slot->ad() : nullptr;
  return ad ? ad->statistics() : nullptr;
}

kw::Value nowInMilliseconds() {
  return kw::Value(static_cast<int64_t>(GADAbsoluteTime::absoluteTimeInMilliseconds()));
}

kw::URLRequest plainRequest(const std::string& url) {
  kw::URLRequest request;
  request.url = url;
  return request;
}

}  // namespace

// The web-view delegate.

GADWebAppWebViewDelegate::GADWebAppWebViewDelegate(
    const std::shared_ptr<GADWebAppViewController>& controller)
    : controller_(controller) {
  // App events are handled only when the controller has an interstitial slot.
  addGMSGHandler(std::make_shared<GADWebAppGMSGHandler>());
  if (auto slot = controller->interstitialSlot())
    addGMSGHandler(std::make_shared<GADAppEventGMSGHandler>(slot));
}

void GADWebAppWebViewDelegate::setPendingOnShow(bool pending) {
  pendingOnShow_ = pending;
  auto controller = webAppViewController();
  // If the load already finished, onshow goes out now; otherwise webViewDidFinishLoad sends it
  // later.
  if (controller && controller->webView()->didReceiveLoadEvent()) postOnShowEvent();
}

void GADWebAppWebViewDelegate::postOnShowEvent() {
  // calledOnShow_ is never reset, so each delegate sends onshow at most once.
  if (!pendingOnShow_ || calledOnShow_) return;
  auto controller = webAppViewController();
  if (!controller) return;
  controller->webView()->notifyOfSdkEvent("onshow");
  // "Two-piece" here means an MRAID slot whose own web view is not the one shown on this screen.
  if (isTwoPieceExpandable()) controller->webView()->notifyOfSdkEvent("onReadyEventReceived");
  pendingOnShow_ = false;
  calledOnShow_ = true;
}

bool GADWebAppWebViewDelegate::isTwoPieceExpandable() const {
  auto controller = webAppViewController();
  auto slot = controller ? controller->slot() : nullptr;
  return slot && slot->isMRAIDEnabled() && slot->webView() != controller->webView();
}

std::shared_ptr<kw::UIViewController>
GADWebAppWebViewDelegate::viewControllerForPresentingFromWebView(GADWebView& webView) {
  auto controller = webAppViewController();
  // A transparent screen presents from the host saved in presentFrom rather than from the default.
  if (controller && controller->transparentInterstitial()) return controller->hostViewController();
  return GADAdWebViewDelegate::viewControllerForPresentingFromWebView(webView);
}

void GADWebAppWebViewDelegate::webViewDidStartLoad(GADWebView& webView) {
  auto controller = webAppViewController();
  // Only the first start is recorded. The end is overwritten on every finish, so it holds the last
  // load's end.
  if (auto statistics = adStatisticsOf(controller ? controller->slot() : nullptr);
      statistics && !statistics->objectForKey("tlanding_page_load_start")) {
    statistics->setObject(nowInMilliseconds(), "tlanding_page_load_start", true);
  }
  GADAdWebViewDelegate::webViewDidStartLoad(webView);
}

void GADWebAppWebViewDelegate::webViewDidFinishLoad(GADWebView& webView) {
  auto controller = webAppViewController();
  if (auto statistics = adStatisticsOf(controller ? controller->slot() : nullptr))
    statistics->setObject(nowInMilliseconds(), "tlanding_page_load_end", true);
  GADAdWebViewDelegate::webViewDidFinishLoad(webView);
  // This runs after the base handling and does nothing unless appearance set the pending flag.
  postOnShowEvent();
}

// The controller.

std::shared_ptr<GADWebAppViewController> GADWebAppViewController::initWithWebView(
    std::shared_ptr<GADWebView> webView) {
  // The controller lives in a shared_ptr before makeCloseButton runs, because that method takes a
  // weak reference through sharedAs.
  std::shared_ptr<GADWebAppViewController> controller(
      new GADWebAppViewController(std::move(webView)));
  // With no web view passed in, the controller makes one the size of its view and links it back.
  // isExpandable_ stays false in that case.
  if (!controller->webView_) {
    controller->webView_ = GADWebView::make(controller->view()->bounds());
    controller->webView_->setViewController(controller);
  }
  controller->makeCloseButton();
  return controller;
}

GADWebAppViewController::GADWebAppViewController(std::shared_ptr<GADWebView> webView)
    : webView_(std::move(webView)), isExpandable_(webView_ != nullptr) {}

GADWebAppViewController::~GADWebAppViewController() {
  // The view controller link is weak: once this controller is going it reads as none.
  if (!webView_->viewController()) webView_->setViewController({});
  if (webViewDelegate_) webViewDelegate_->opener()->setSlot({});
  // The delegate is detached only if the web view still holds this controller's, so a delegate set
  // by anyone else stays.
  if (webViewDelegate_ && webView_->delegate() == webViewDelegate_) webView_->setDelegate({});
  if (renderedBanner_) renderedBanner_->removeFromSuperview();
  if (statusBarFrameObserver_)
    kw::NotificationCenter::defaultCenter().removeObserver(*statusBarFrameObserver_);
}

void GADWebAppViewController::makeCloseButton() {
  // The frame starts at zero; configureView places the button.
  closeButton_ = std::make_shared<kw::UIButton>(kw::CGRectZero, kw::UIButtonType::Custom);
  closeButton_->setShowsTouchWhenHighlighted(true);
  closeButton_->setAccessibilityLabel("Close Advertisement");
  // A weak capture keeps the button's action from holding the controller alive.
  std::weak_ptr<GADWebAppViewController> weak = sharedAs<GADWebAppViewController>();
  closeButton_->addAction(
      [weak](kw::UIControl&) {
        if (auto self = weak.lock()) self->relinquishScreen();
      },
      kw::UIControlEventTouchUpInside, this);
}

bool GADWebAppViewController::isFileAccessAllowed() const {
  auto delegate = std::dynamic_pointer_cast<GADAdWebViewDelegate>(webView_->delegate());
  // False when there is no delegate or it is not a GADAdWebViewDelegate.
  return delegate && delegate->fileAccessAllowed();
}

void GADWebAppViewController::setFileAccessAllowed(bool allowed) {
  if (auto delegate = std::dynamic_pointer_cast<GADAdWebViewDelegate>(webView_->delegate()))
    delegate->setFileAccessAllowed(allowed);
}

void GADWebAppViewController::load(const std::string& url) {
  // Empty input is ignored. Before configureView there is no delegate, so the load waits, and a
  // later call replaces an earlier pending one.
  if (url.empty()) return;
  if (webViewDelegate_) {
    webView_->loadRequest(plainRequest(url));
    return;
  }
  pendingURL_ = url;
}

void GADWebAppViewController::loadHTML(const std::string& html, const std::string& baseURL) {
  if (html.empty()) return;
  if (webViewDelegate_) {
    webView_->loadHTMLString(html, baseURL);
    return;
  }
  pendingHTML_ = std::make_pair(html, baseURL);
}

void GADWebAppViewController::setUseCustomClose(bool custom) {
  // Nothing changes when the value is the same.
  if (custom == useCustomClose_) return;
  useCustomClose_ = custom;
  updateCloseButtonVisibilityAndImage();
}

void GADWebAppViewController::updateCloseButtonVisibilityAndImage() {
  // The button stays on every ad, invisible when the creative draws its own control: an ad
  // that is not MRAID may claim custom close without drawing anything, and would then trap
  // the user.
  auto& images = GADIntrinsicImages::sharedInstance();
  closeButton_->setImage(useCustomClose_ ? images.transparentImage() : images.closeButton(),
                         kw::UIControlStateNormal);
  // The button is added to the view only once.
  if (!closeButton_->superview()) view()->addSubview(closeButton_);
}

kw::CGRect GADWebAppViewController::closeButtonFrameForContentFrame(kw::CGRect frame) const {
  auto slot = this->slot();
  // MRAID ads get a 50×50 button at the top right; others get 32×32 at the top left. A 320-wide
  // frame at x=0 puts the MRAID button at x=270.
  if (slot && slot->isMRAIDEnabled())
    return kw::CGRectMake(frame.origin.x + frame.size.width - 50, frame.origin.y, 50, 50);
  return kw::CGRectMake(frame.origin.x, frame.origin.y, 32, 32);
}

bool GADWebAppViewController::leavePictureOfWebView() {
  auto superview = webView_->superview();
  // False means the screen was closed while the picture was drawn, and configureView then stops.
  if (!superview) return true;
  // Drawing the picture turns the run loop, so the creative's next messages run meanwhile:
  // one that closed this screen has already put the web view back where it was.
  auto picture = gad_render(*webView_);
  if (!wasPresentedFromViewController()) return false;
  renderedBanner_ = std::make_shared<kw::UIImageView>(webView_->frame());
  renderedBanner_->setImage(std::move(picture));
  superview->addSubview(renderedBanner_);
  return true;
}

void GADWebAppViewController::configureView() {
  auto self = sharedAs<GADWebAppViewController>();
  // The guard clears configuringView_ on every exit, the early return included, so dismiss stops
  // deferring.
  configuringView_ = true;
  struct EndConfiguring {
    bool& flag;
    ~EndConfiguring() { flag = false; }
  } endConfiguring{configuringView_};
  if (isExpandable_) {
    webView_->saveState();
    webView_->setViewController(self);
    if (!leavePictureOfWebView()) return;
    webView_->removeFromSuperview();
    if (auto* rendered = dynamic_cast<GADRenderedWebView*>(webView_.get())) rendered->reset();
    webView_->notifyOfSdkEvent("expanding");
  }
  if (displayingAsTransparent_) {
    composeTransparentViews();
  } else {
    webView_->setFrame(view()->bounds());
    webView_->setHidden(false);
    view()->addSubview(webView_);
    updateCloseButtonVisibilityAndImage();
  }
  // The button follows the web view's frame and is raised so the creative cannot cover it.
  closeButton_->setFrame(closeButtonFrameForContentFrame(webView_->frame()));
  if (closeButton_->superview()) closeButton_->superview()->bringSubviewToFront(closeButton_.get());

  // The flag lives on the old delegate, so it is read before the new delegate replaces it and
  // carried over below.
  const bool fileAccess = isFileAccessAllowed();
  webViewDelegate_ = std::make_shared<GADWebAppWebViewDelegate>(self);
  webViewDelegate_->opener()->setSlot(slot());
  webViewDelegate_->opener()->setWebView(webView_);
  if (displayingAsTransparent_)
    webViewDelegate_->opener()->setDelegate(
        std::static_pointer_cast<GADOpenerDelegate>(sharedAs<GADWebAppViewController>()));
  webViewDelegate_->setFileAccessAllowed(fileAccess);
  webView_->setDelegate(webViewDelegate_);

  // If both are pending, only the URL loads and the HTML stays pending.
  if (pendingURL_) {
    webView_->loadRequest(plainRequest(*pendingURL_));
    pendingURL_.reset();
  } else if (pendingHTML_) {
    webView_->loadHTMLString(pendingHTML_->first, pendingHTML_->second);
    pendingHTML_.reset();
  }
  if (displayingAsTransparent_) animateTransparentPresentation();
}

void GADWebAppViewController::viewWillAppear(bool animated) {
  GADViewController::viewWillAppear(animated);
  // configureView runs once, on the first appearance only.
  if (!viewHasAppeared_) {
    viewHasAppeared_ = true;
    configureView();
  }
  if (auto slot = interstitialSlot()) slot->interstitialViewWillAppear();
}

void GADWebAppViewController::viewDidAppear(bool animated) {
  GADViewController::viewDidAppear(animated);
  if (auto* rendered = dynamic_cast<GADRenderedWebView*>(webView_.get()))
    rendered->forceRotateToOrientation(interfaceOrientation());
  // This pairs with webViewDidFinishLoad: whichever comes second sends onshow.
  if (webViewDelegate_) webViewDelegate_->setPendingOnShow(true);
}

void GADWebAppViewController::viewWillDisappear(bool animated) {
  GADViewController::viewWillDisappear(animated);
  if (auto slot = interstitialSlot()) slot->interstitialViewWillDisappear();
}

void GADWebAppViewController::viewDidDisappear(bool animated) {
  GADViewController::viewDidDisappear(animated);
  // isCollapsing_ is set only for expandable screens, in relinquishScreen.
  if (isCollapsing_) webView_->notifyOfSdkEvent("collapsed");
}

void GADWebAppViewController::relinquishScreen() {
  if (!wasPresentedFromViewController()) return;  // once per presentation
  webView_->notifyOfSdkEvent("onhide");
  if (isExpandable_) {
    isCollapsing_ = true;
    // A transparent ad fades out first; its web view goes back when the fade ends.
    if (!displayingAsTransparent_) webView_->restoreState();
  }
  GADViewController::relinquishScreen();
}

// After the opener launched another app, the first return to the foreground keeps the screen and
// clears the flag. A custom-close ad always dismisses.
bool GADWebAppViewController::shouldDismissOnAppClose() {
  if (useCustomClose_) return true;
  auto delegate = webViewDelegate_;
  if (delegate && (delegate->hasLoadedAtLeastOnce() || isExpandable_) &&
      delegate->opener()->didOpenAnotherApplication()) {
    delegate->opener()->setDidOpenAnotherApplication(false);
    return false;
  }
  return GADViewController::shouldDismissOnAppClose();
}

void GADWebAppViewController::presentFrom(const std::shared_ptr<kw::UIViewController>& presenter) {
  // host_ is used by the transparent path and the delegate, and is cleared in dismiss.
  host_ = presenter;
  if (transparentInterstitial_) {
    presentTransparentlyFrom(presenter);
    return;
  }
  GADViewController::presentFrom(presenter);
}

void GADWebAppViewController::dismiss() {
  host_ = nullptr;
  if (configuringView_) {
    // Closed by the creative while the view was set up for the presentation that is getting
    // under way: that presentation has to stand before it can be taken back.
    auto self = sharedAs<GADWebAppViewController>();
    // The retry runs on a later main-queue turn, when configuringView_ is already false.
    kw::DispatchQueue::main()->async([self] { self->dismiss(); });
    return;
  }
  if (displayingAsTransparent_) {
    dismissTransparently();
    return;
  }
  GADViewController::dismiss();
}

void GADWebAppViewController::willRotateToInterfaceOrientation(int64_t orientation,
                                                               double duration) {
  GADViewController::willRotateToInterfaceOrientation(orientation, duration);
  auto slot = this->slot();
  if (!slot || !slot->isMRAIDEnabled()) return;
  auto button = closeButton_;
  // Only MRAID screens fade the button out before rotating and back in afterwards.
  kw::UIView::animateWithDuration(kCloseButtonFadeSeconds, [button] { button->setAlpha(0); });
}

void GADWebAppViewController::didRotateFromInterfaceOrientation(int64_t fromOrientation) {
  GADViewController::didRotateFromInterfaceOrientation(fromOrientation);
  auto slot = this->slot();
  if (slot && slot->isMRAIDEnabled()) {
    kw::CGRect frame = closeButton_->frame();
    // The button moves to the right edge of the new width; its y and size stay.
    frame.origin.x = webView_->frame().size.width - 50;
    closeButton_->setFrame(frame);
    auto button = closeButton_;
    kw::UIView::animateWithDuration(kCloseButtonFadeSeconds, [button] { button->setAlpha(1); });
  }
  if (auto* rendered = dynamic_cast<GADRenderedWebView*>(webView_.get()))
    rendered->didRotateToOrientation(interfaceOrientation());
}

void GADWebAppViewController::prepareForPresentation(int64_t supportedOrientations,
                                                     std::weak_ptr<GADSlot> slot) {
  // Both have to be set before presenting, since presentation reads the slot and orientations.
  setSupportedOrientations(supportedOrientations);
  setSlot(std::move(slot));
}

bool GADWebAppViewController::canPresentFromRootViewController(
    const std::shared_ptr<kw::UIViewController>& root) {
  // A missing root gives false without asking canPresentFrom.
  return root && canPresentFrom(root);
}

bool GADWebAppViewController::presentFromRootViewController(
    const std::shared_ptr<kw::UIViewController>& root) {
  // This goes through the full base checks and returns false when the root cannot present.
  return presentFromViewController(root);
}
