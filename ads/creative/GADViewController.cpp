/*
 * A full-screen ad screen presented modally. presentFromViewController checks the presenter, holds
 * the screen itself and posts will-present. It then stacks over another GADViewController, or,
 * when presented first, tells the slot, hides the status bar, disables the idle timer and presents
 * with a fallback viewDidAppear timer. relinquishScreen undoes these steps, takes any stacked
 * screen along through leaveWithParent, and posts did-dismiss. User interaction is off from
 * presentation until the screen appears, and again from relinquishing on.
 */
#include "ads/creative/GADViewController.h"

#include "ads/core/slot/GADSlot.h"
#include "ads/core/stats/GADTiming.h"
#include "ads/core/util/GADMacros.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/runloop/RunLoop.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIColor.h"

namespace {

constexpr const char* kNoPresenter = "No UIViewController supplied to the ad. Cannot continue.";
constexpr const char* kPresenterBusy =
    "The UIViewController supplied to the ad cannot present it now. Cannot continue.";

}  // namespace

GADViewController::GADViewController() {
  setModalTransitionStyle(kw::UIModalTransitionStyle::CoverVertical);
}

GADViewController::~GADViewController() {
  // The destructor removes the foreground observer and the fallback timer. Only a screen that was
  // presented first tells the slot that its screen was dismissed.
  if (foregroundObserver_)
    kw::NotificationCenter::defaultCenter().removeObserver(*foregroundObserver_);
  if (appearanceFallback_) appearanceFallback_->invalidate();
  if (!presentedAsFirst_) return;
  if (auto slot = slot_.lock()) slot->adDidDismissScreen();
}

void GADViewController::setSupportedOrientations(int64_t orientations) {
  // Zero is ignored, so the previous setting stays.
  if (orientations == 0) return;
  supportedOrientations_ = orientations;
}

bool GADViewController::isFirstGADViewController() const {
  auto presenter = parent();
  // Without a presenter, the screen counts as first unless it was stacked at presentation.
  if (!presenter) return !stacked_;
  return dynamic_cast<GADViewController*>(presenter.get()) == nullptr;
}

void GADViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  auto view = this->view();
  view->setAutoresizingMask(kw::UIViewAutoresizingFlexibleWidth |
                            kw::UIViewAutoresizingFlexibleHeight);
  view->setOpaque(true);
  view->setBackgroundColor(kw::UIColor::blackColor());
  view->setClipsToBounds(true);
}

bool GADViewController::canPresentFrom(const std::shared_ptr<kw::UIViewController>& presenter) {
  return presenter->canPresentViewController(sharedAs<kw::UIViewController>());
}

bool GADViewController::presentFromViewController(
    const std::shared_ptr<kw::UIViewController>& presenter) {
  if (!presenter) {
    GADMacros::pubLog(kNoPresenter);
    return false;
  }
  // Checked before any step, so a refusal leaves no notification unpaired, no slot paused and
  // the status bar and idle timer as they were.
  if (!canPresentFrom(presenter)) {
    GADMacros::pubLog(kPresenterBusy);
    return false;
  }
  view()->setUserInteractionEnabled(false);
  // The observer is added once for the object's lifetime and holds it weakly.
  if (!foregroundObserver_) {
    std::weak_ptr<GADViewController> weak = sharedAs<GADViewController>();
    foregroundObserver_ = kw::NotificationCenter::defaultCenter().addObserver(
        std::string(kw::UIApplicationWillEnterForegroundNotification), nullptr,
        [weak](const kw::Notification&) {
          if (auto self = weak.lock()) self->appDidEnterForeground();
        });
  }
  // This self-hold keeps the screen alive while it is shown. It is released by relinquishScreen,
  // leaveWithParent, or the stacked case of appDidEnterForeground.
  retainCycle_ = sharedAs<GADViewController>();
  wasPresentedFromViewController_ = true;
  kw::NotificationCenter::defaultCenter().post(kAdModalViewControllerWillPresentFullScreen, this);
  if (dynamic_cast<GADViewController*>(presenter.get())) {
    // A stacked screen leaves the slot, the status bar, the idle timer and the fallback timer to
    // the first screen.
    stacked_ = true;
    interactingWithParent_ = false;
    presentFrom(presenter);
    return true;
  }
  stacked_ = false;
  presentedAsFirst_ = true;
  interactingWithParent_ = true;
  if (auto slot = slot_.lock()) slot->adWillPresentScreen();
  hideStatusBar();
  auto application = kw::UIApplication::sharedApplication();
  // The publisher's idle timer setting is saved here and put back in relinquishScreen.
  publisherIdleTimerDisabled_ = application->isIdleTimerDisabled();
  application->setIdleTimerDisabled(true);
  scheduleAppearanceNotificationAndPresentFrom(presenter);
  return true;
}

void GADViewController::scheduleAppearanceNotificationAndPresentFrom(
    const std::shared_ptr<kw::UIViewController>& presenter) {
  if (!presenter) return;
  presentFrom(presenter);
  if (appearanceFallback_) appearanceFallback_->invalidate();
  std::weak_ptr<GADViewController> weak = sharedAs<GADViewController>();
  // The fallback fires once after kAppearanceFallbackSeconds. viewDidAppear does its work only
  // while interaction is off, so whichever of the two calls comes first does the work.
  appearanceFallback_ =
      kw::RunLoop::main().addTimerSeconds(kAppearanceFallbackSeconds, false, [weak] {
        if (auto self = weak.lock()) self->viewDidAppear(false);
      });
}

void GADViewController::presentFrom(const std::shared_ptr<kw::UIViewController>& presenter) {
  presenter->presentViewController(sharedAs<kw::UIViewController>(), true);
}

void GADViewController::viewDidAppear(bool animated) {
  auto view = this->view();
  if (!view->isUserInteractionEnabled()) {
    UIViewController::viewDidAppear(animated);
    view->setUserInteractionEnabled(true);
    if (isFirstGADViewController() && interactingWithParent_) interactingWithParent_ = false;
  }
  viewDidAppear_ = true;
}

void GADViewController::relinquishScreen() {
  // A second call (the close button, then the creative's "close") would tell the slot again,
  // post a second dismissal and undo the publisher's later status-bar and idle-timer changes.
  if (!wasPresentedFromViewController_) return;
  // A screen of ours stacked on this one (the browser over an expanded ad) goes with it.
  if (auto stacked = std::dynamic_pointer_cast<GADViewController>(presentedViewController()))
    stacked->leaveWithParent();
  view()->setUserInteractionEnabled(false);
  // Keeps the screen alive while the self-hold is dropped in the middle of this method.
  auto keepAlive = sharedAs<GADViewController>();
  retainCycle_ = nullptr;
  wasPresentedFromViewController_ = false;
  // Only the first screen tells the slot and restores the status bar and idle timer, since only it
  // changed them.
  if (isFirstGADViewController()) {
    interactingWithParent_ = true;
    if (auto slot = slot_.lock()) slot->adWillDismissScreen();
    restoreStatusBar();
    kw::UIApplication::sharedApplication()->setIdleTimerDisabled(publisherIdleTimerDisabled_);
  } else {
    interactingWithParent_ = false;
  }
  dismiss();
  kw::NotificationCenter::defaultCenter().post(kAdModalViewControllerDidDismissFullScreen, this);
}

void GADViewController::leaveWithParent() {
  if (!wasPresentedFromViewController_) return;
  if (auto stacked = std::dynamic_pointer_cast<GADViewController>(presentedViewController()))
    stacked->leaveWithParent();
  // The parent's dismissal takes the whole stack off the screen; this screen only stops holding
  // itself, which it would otherwise do for as long as the application runs.
  retainCycle_ = nullptr;
  wasPresentedFromViewController_ = false;
  kw::NotificationCenter::defaultCenter().post(kAdModalViewControllerDidDismissFullScreen, this);
}

void GADViewController::dismiss() {
  if (auto presenter = parent()) presenter->dismissViewControllerAnimated(true);
}

void GADViewController::viewDidDisappear(bool animated) {
  UIViewController::viewDidDisappear(animated);
  // Statistics are written on every disappearance, including a disappearance caused by a screen
  // stacked on top.
  writeLandingPageStatistics();
  if (isFirstGADViewController() && interactingWithParent_) interactingWithParent_ = false;
  viewDidAppear_ = false;
}

void GADViewController::writeLandingPageStatistics() {
  auto slot = slot_.lock();
  auto ad = slot ? slot->ad() : nullptr;
  if (!ad || !ad->statistics()) return;
  // The current time is written as milliseconds. If "tclickcurr" is present, the pair [click time,
  // now] is appended to "tclick"; for example, 1000 and 5000 give [1000, 5000].
  const auto now = static_cast<int64_t>(GADAbsoluteTime::absoluteTimeInMilliseconds());
  const auto& statistics = ad->statistics();
  statistics->setObject(kw::Value(now), "tlanding_page_load_dismiss", true);
  if (auto clicked = statistics->objectForKey("tclickcurr"))
    statistics->addObject(kw::Value(kw::Array{*clicked, kw::Value(now)}), "tclick", true);
}

void GADViewController::hideStatusBar() {
  // Only a full-screen style touches the status bar; the state it had before is recorded for
  // restoreStatusBar.
  if (modalPresentationStyle() != kw::UIModalPresentationStyle::FullScreen) return;
  auto application = kw::UIApplication::sharedApplication();
  statusBarWasHidden_ = application->isStatusBarHidden();
  if (!statusBarWasHidden_) application->setStatusBarHidden(true);
}

void GADViewController::restoreStatusBar() {
  // The status bar is shown again only if it was visible before the screen hid it.
  if (statusBarWasHidden_) return;
  if (modalPresentationStyle() == kw::UIModalPresentationStyle::FullScreen)
    kw::UIApplication::sharedApplication()->setStatusBarHidden(false);
}

void GADViewController::ensureStatusBarHidden() {
  // Hides the status bar again without overwriting the state recorded at presentation, so
  // restoreStatusBar still returns the publisher's setting.
  const bool found = statusBarWasHidden_;
  hideStatusBar();
  statusBarWasHidden_ = found;
}

uint64_t GADViewController::supportedInterfaceOrientations() const {
  // 2 means portrait and 3 means landscape; any other value allows every orientation.
  // shouldAutorotateToInterfaceOrientation uses the same mapping.
  switch (supportedOrientations_) {
    case 2:
      return kw::UIInterfaceOrientationMaskPortrait;
    case 3:
      return kw::UIInterfaceOrientationMaskLandscape;
    default:
      return kw::UIInterfaceOrientationMaskAll;
  }
}

bool GADViewController::shouldAutorotateToInterfaceOrientation(int64_t orientation) const {
  switch (supportedOrientations_) {
    case 2:
      return orientation == kw::UIInterfaceOrientationPortrait;
    case 3:
      return orientation == kw::UIInterfaceOrientationLandscapeLeft ||
             orientation == kw::UIInterfaceOrientationLandscapeRight;
    default:
      return true;
  }
}

void GADViewController::appDidEnterForeground() {
  // A screen that does not close on app close only hides the status bar again.
  if (!shouldDismissOnAppClose()) {
    ensureStatusBarHidden();
    return;
  }
  if (!isFirstGADViewController()) {
    auto presenter = std::dynamic_pointer_cast<GADViewController>(parent());
    if (presenter && presenter->shouldDismissOnAppClose()) {
      // The parent's own relinquishScreen removes this screen, so this screen only drops its
      // self-hold.
      retainCycle_ = nullptr;  // the parent closes the whole stack
      return;
    }
  }
  std::weak_ptr<GADViewController> weak = sharedAs<GADViewController>();
  // relinquishScreen is deferred to the next turn of the main queue and is skipped if the screen
  // has gone by then.
  kw::DispatchQueue::main()->async([weak] {
    if (auto self = weak.lock()) self->relinquishScreen();
  });
}
