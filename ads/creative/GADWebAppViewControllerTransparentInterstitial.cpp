// The transparent way of showing a web-app controller: straight into the key window, laid out
// by hand in a square container turned to the status-bar orientation, sliding in and fading
// out by itself.
#include <algorithm>
#include <numbers>

#include "ads/core/device/GADDevice.h"
#include "ads/creative/GADIntrinsicImages.h"
#include "ads/creative/GADRenderedWebView.h"
#include "ads/creative/GADWebAppViewController.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIWindow.h"

namespace {

// Both animations of the transparent way use these: the slide-in and the re-layout after a
// status-bar frame change take kSlideSeconds, and the fade-out on dismissal takes kFadeSeconds.
constexpr double kSlideSeconds = 0.4;
constexpr double kFadeSeconds = 0.2;

// Only the two landscape orientations count; upside-down portrait and any other value are treated
// as portrait.
bool isLandscape(int64_t orientation) {
  return orientation == kw::UIInterfaceOrientationLandscapeRight ||
         orientation == kw::UIInterfaceOrientationLandscapeLeft;
}

// The web view's size: the application frame as the user holds the device.
kw::CGSize contentSizeFor(int64_t orientation, kw::CGRect applicationFrame) {
  const kw::CGSize size = applicationFrame.size;
  // The width and height are swapped only for landscape: an application frame of 320 by 460 gives
  // a 460 by 320 web view in either landscape orientation, and 320 by 460 otherwise.
  return isLandscape(orientation) ? kw::CGSizeMake(size.height, size.width) : size;
}

// Every layout step of the transparent way reads the orientation here, from the application's
// status bar, so the ad follows what the application shows.
int64_t statusBarOrientation() {
  return kw::UIApplication::sharedApplication()->statusBarOrientation();
}

}  // namespace

kw::CGRect GADWebAppViewController::frameOfSizeCenteredInFrame(kw::CGSize size, kw::CGRect frame) {
  // The result may stick out of `frame` on either side. A 100 by 100 size in (0, 0, 320, 480)
  // lands at (110, 190), but the 480 square container in 320 by 460 bounds lands at (-80, -10).
  return kw::CGRectMake(frame.origin.x + (frame.size.width - size.width) / 2,
                        frame.origin.y + (frame.size.height - size.height) / 2, size.width,
                        size.height);
}

kw::CGAffineTransform GADWebAppViewController::transformForOrientation(int64_t orientation) {
  // The angles are a half turn, plus a quarter, and minus a quarter. Any other value, including
  // portrait and unknown orientations, gets the identity, so the container stays unturned.
  switch (orientation) {
    case kw::UIInterfaceOrientationPortraitUpsideDown:
      return kw::CGAffineTransformMakeRotation(std::numbers::pi);
    case kw::UIInterfaceOrientationLandscapeRight:
      return kw::CGAffineTransformMakeRotation(std::numbers::pi / 2);
    case kw::UIInterfaceOrientationLandscapeLeft:
      return kw::CGAffineTransformMakeRotation(-std::numbers::pi / 2);
    default:
      return kw::CGAffineTransformIdentity;
  }
}

kw::CGPoint GADWebAppViewController::slideInOffsetForOrientation(int64_t orientation,
                                                                 kw::CGRect applicationFrame) {
  const kw::CGSize size = applicationFrame.size;
  // The container is pushed by a whole application-frame side, so it starts fully off screen. In
  // portrait with a height of 460, it starts 460 points lower and slides up. Upside-down uses the
  // negative height, and the landscape cases use the width with opposite signs.
  switch (orientation) {
    case kw::UIInterfaceOrientationPortraitUpsideDown:
      return {0, -size.height};
    case kw::UIInterfaceOrientationLandscapeRight:
      return {-size.width, 0};
    case kw::UIInterfaceOrientationLandscapeLeft:
      return {size.width, 0};
    default:
      return {0, size.height};
  }
}

bool GADWebAppViewController::canPresentFrom(
    const std::shared_ptr<kw::UIViewController>& presenter) {
  // Besides needing a key window, a transparent presentation is refused while one is already
  // showing, or while the view still hangs in a superview. That includes the fade-out, since the
  // view stays attached until the fade completes.
  if (!transparentInterstitial_) return GADViewController::canPresentFrom(presenter);
  // Without a key window the ad would be counted as shown while nobody sees it.
  return kw::UIApplication::sharedApplication()->keyWindow() != nullptr &&
         !displayingAsTransparent_ && !view()->superview();
}

void GADWebAppViewController::hideStatusBar() {
  if (!transparentInterstitial_) GADViewController::hideStatusBar();
}

void GADWebAppViewController::restoreStatusBar() {
  if (!transparentInterstitial_) GADViewController::restoreStatusBar();
}

void GADWebAppViewController::presentTransparentlyFrom(
    const std::shared_ptr<kw::UIViewController>&) {
  // The presenter is not used: the view goes into the key window. Without one, the method returns
  // before setting any state, so nothing counts as displayed.
  auto window = kw::UIApplication::sharedApplication()->keyWindow();
  if (!window) return;
  // The flag is set before the view joins the window, so canPresentFrom already refuses a second
  // presentation while addSubview runs.
  displayingAsTransparent_ = true;
  window->addSubview(view());
  // Not a presentation the window knows of: this controller tells its own appearance.
  beginAppearanceTransition(true, false);
  endAppearanceTransition();
}

// The view fills the application frame. The container is a square of the longer screen side, so it
// still covers the screen after any quarter turn. The web view inside it has the application
// frame's size as the user holds the device, and all of them are made clear so the application
// shows through.
void GADWebAppViewController::composeTransparentViews() {
  auto view = this->view();
  view->setBackgroundColor(kw::UIColor::clearColor());
  webView_->setOpaque(false);
  webView_->setBackgroundColor(kw::UIColor::clearColor());

  const GADDevice& device = GADDevice::currentDevice();
  const kw::CGRect application = device.standardizedApplicationFrame();
  view->setFrame(application);
  const kw::CGRect screen = device.standardizedScreenBounds();
  // For a 320 by 480 screen, side is 480 and the container is 480 by 480.
  const double side = std::max(screen.size.width, screen.size.height);
  contentView_ = std::make_shared<kw::UIView>(
      frameOfSizeCenteredInFrame(kw::CGSizeMake(side, side), view->bounds()));
  contentView_->setOpaque(false);
  contentView_->setBackgroundColor(kw::UIColor::clearColor());

  const int64_t orientation = statusBarOrientation();
  webView_->setFrame(
      frameOfSizeCenteredInFrame(contentSizeFor(orientation, application), contentView_->bounds()));
  webView_->setHidden(false);
  contentView_->addSubview(webView_);
  contentView_->addSubview(closeButton_);
  view->addSubview(contentView_);
  // The web view and the close button are placed in the container's own bounds, so the turn set
  // here carries both of them with the container.
  contentView_->setTransform(transformForOrientation(orientation));
  // The button has a place but would have no picture until the creative asked for custom
  // close; it gets the built-in one, or the clear one when the creative draws its own.
  updateCloseButtonVisibilityAndImage();

  // A rendered web view is told the controller's interface orientation directly, since the
  // container's turn does not go through the usual rotation path.
  if (auto* rendered = dynamic_cast<GADRenderedWebView*>(webView_.get()))
    rendered->forceRotateToOrientation(interfaceOrientation());
  // The guard keeps a second compose from registering a second observer. The weak capture lets the
  // notification centre run the block without keeping the controller alive, and
  // dismissTransparently removes the observer.
  if (!statusBarFrameObserver_) {
    std::weak_ptr<GADWebAppViewController> weak = sharedAs<GADWebAppViewController>();
    statusBarFrameObserver_ = kw::NotificationCenter::defaultCenter().addObserver(
        std::string(kw::UIApplicationDidChangeStatusBarFrameNotification), nullptr,
        [weak](const kw::Notification&) {
          if (auto self = weak.lock()) self->updateTransparentInterstitialOrientation();
        });
  }
}

void GADWebAppViewController::animateTransparentPresentation() {
  // Before composeTransparentViews there is no container, and nothing slides.
  if (!contentView_) return;
  const kw::CGPoint offset = slideInOffsetForOrientation(
      statusBarOrientation(), GADDevice::currentDevice().standardizedApplicationFrame());
  auto container = contentView_;
  // The container jumps off screen by the offset at once, then the animation moves it back by the
  // same amount. It ends exactly where composeTransparentViews put it.
  container->setFrame(kw::CGRectOffset(container->frame(), offset.x, offset.y));
  kw::UIView::animateWithDuration(kSlideSeconds, [container, offset] {
    container->setFrame(kw::CGRectOffset(container->frame(), -offset.x, -offset.y));
  });
}

void GADWebAppViewController::updateTransparentInterstitialOrientation() {
  if (!contentView_) return;
  // Everything is recomputed from the current application frame and status-bar orientation, then
  // set inside a single animation, so the view, the container, the button and the web view move
  // together.
  const kw::CGRect application = GADDevice::currentDevice().standardizedApplicationFrame();
  const int64_t orientation = statusBarOrientation();
  const kw::CGAffineTransform transform = transformForOrientation(orientation);
  // The centre is half the application frame's size. The view's frame is set to that frame, so
  // this centres the container in the view.
  const kw::CGPoint centre{application.size.width / 2, application.size.height / 2};
  const kw::CGRect content =
      frameOfSizeCenteredInFrame(contentSizeFor(orientation, application), contentView_->bounds());
  // The button's frame comes from the web view's new frame, so it keeps its place next to the
  // content after a rotation.
  const kw::CGRect close = closeButtonFrameForContentFrame(content);
  auto self = sharedAs<GADWebAppViewController>();
  kw::UIView::animateWithDuration(kSlideSeconds,
                                  [self, application, centre, content, close, transform] {
                                    self->view()->setFrame(application);
                                    self->contentView_->setCenter(centre);
                                    self->closeButton_->setFrame(close);
                                    self->webView_->setFrame(content);
                                    self->contentView_->setTransform(transform);
                                  });
  if (auto* rendered = dynamic_cast<GADRenderedWebView*>(webView_.get()))
    rendered->didRotateToOrientation(interfaceOrientation());
}

void GADWebAppViewController::dismissTransparently() {
  // The observer goes first, so a status-bar change during the fade does not re-lay out a screen
  // that is leaving.
  if (statusBarFrameObserver_) {
    kw::NotificationCenter::defaultCenter().removeObserver(*statusBarFrameObserver_);
    statusBarFrameObserver_.reset();
  }
  displayingAsTransparent_ = false;
  auto self = sharedAs<GADWebAppViewController>();
  auto webView = webView_;
  // The disappearance begins now and is ended in the completion, so viewWillDisappear runs before
  // the fade and viewDidDisappear runs only after the view has left its superview.
  beginAppearanceTransition(false, true);
  kw::UIView::animateWithDuration(
      kFadeSeconds, [webView] { webView->setAlpha(0); },
      // The fade holds the controller until its view is gone, as an animation does.
      [self, webView](bool) {
        self->view()->removeFromSuperview();
        // Only a web view with a saved place is put back and made visible again. A fresh web view
        // stays faded out with the controller's view.
        if (webView->savedState()) {
          webView->restoreState();
          webView->setAlpha(1);
        }
        self->endAppearanceTransition();
      });
}

void GADWebAppViewController::didOpenInApplication() {
  // The opened screen replaces the ad; leaving the way the close button does keeps the slot,
  // the idle timer and the notifications paired, and lets the controller go.
  if (displayingAsTransparent_) relinquishScreen();
}
