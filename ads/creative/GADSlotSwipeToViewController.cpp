/*
 * Runs one slot's swipe-to-page feature. Configurations are looked up from the slot's current ad
 * each time they are needed, so they follow ad changes. enableSwipeToViewController sets up the
 * animation (succeeding once) and attaches a pan recognizer to the delegate's swipe view. A pan
 * that begins inside a swipeable rectangle holds the slot strongly, takes or loads the store page,
 * posts the will-present notification and presents the page. From then on the animation controller
 * moves the transition with the finger. Cancelling the transition, or closing the page, goes
 * through releasePage, which returns the page, posts did-dismiss and drops the slot.
 */
#include "ads/creative/GADSlotSwipeToViewController.h"

#include <cmath>

#include "ads/core/device/GADApplication.h"
#include "ads/core/device/GADDevice.h"
#include "ads/core/slot/GADSlot.h"
#include "ads/core/util/GADMacros.h"
#include "ads/core/web/GADNotification.h"
#include "ads/creative/GADViewController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/UIScrollView.h"

namespace {

// The product identifier as the store takes it: a whole number's digits.
std::optional<std::string> productIDText(const std::optional<kw::Value>& id) {
  // Integers and booleans go straight through integerValue. A double must be finite, whole and at
  // most 9.0e15 in size, which keeps it exact and within int64. Examples: 123.0 gives "123"; 12.5,
  // NaN and 1e16 give nullopt.
  if (!id || !id->isNumber()) return std::nullopt;
  if (id->isInteger() || id->isBoolean()) return std::to_string(id->integerValue());
  const double value = id->doubleValue();
  if (!std::isfinite(value) || value != std::floor(value) || std::fabs(value) > 9.0e15)
    return std::nullopt;
  return std::to_string(static_cast<int64_t>(value));
}

void postFullScreen(const char* name) {
  kw::NotificationCenter::defaultCenter().post(name, nullptr);
}

}  // namespace

// Detaches the recognizer from the view it was added to, and clears the store page's delegate so
// the page no longer points at this object.
GADSlotSwipeToViewControllerCategory::~GADSlotSwipeToViewControllerCategory() {
  if (swipeGestureRecognizer_) {
    swipeGestureRecognizer_->removeTarget(this);
    if (auto view = recognizerView_.lock())
      view->removeGestureRecognizer(swipeGestureRecognizer_.get());
  }
  if (storeProductViewController_) storeProductViewController_->setDelegate({});
}

std::shared_ptr<GADSwipeToViewControllerConfigurations>
GADSlotSwipeToViewControllerCategory::configurations() const {
  // Returns null when the slot is gone, when it has no ad, or when its ad has no configurations.
  auto slot = slot_.lock();
  auto ad = slot ? slot->ad() : nullptr;
  return ad ? ad->swipeToViewControllerConfigurations() : nullptr;
}

void GADSlotSwipeToViewControllerCategory::postCreativeEvent(const char* name) const {
  auto slot = slot_.lock();
  if (!slot) return;
  auto configurations = this->configurations();
  GADNotificationCenter::postJSNotification(
      name, configurations ? configurations->swipeEventCreativeMetadata() : std::nullopt,
      slot->webView());
}

void GADSlotSwipeToViewControllerCategory::canEnableSwipeToViewController() {
  auto slot = slot_.lock();
  // Skipped while a page is up, because strongSlot_ is only set between a successful swipe start
  // and releasePage.
  if (!slot || !configurations() || strongSlot_) return;
  auto webView = slot->webView();
  if (!webView) return;
  const GADDevice& device = GADDevice::currentDevice();
  bool scrollable = false;
  // Walks every ancestor of the web view; the first UIScrollView found sets the flag.
  for (auto view = webView->superview(); view; view = view->superview()) {
    if (dynamic_cast<kw::UIScrollView*>(view.get())) {
      scrollable = true;
      break;
    }
  }
  kw::Dictionary params{
      {"creativeFrame",
       GADSDKCoreDictionaryFromRect(webView->convertRectToView(webView->bounds(), nullptr))},
      {"deviceFrame", GADSDKCoreDictionaryFromRect(device.standardizedApplicationFrame())},
      {"deviceOrientation", device.isOrientationLandscape() ? "landscape" : "portrait"},
      {"anySuperViewScrollable", scrollable ? "1" : "0"}};
  // Geometry identical to the last geometry posted is not sent again. disableSwipeToViewController
  // clears the saved copy, so after re-enabling the same geometry is posted once more.
  if (savedParams_ && *savedParams_ == params) return;
  savedParams_ = params;
  GADNotificationCenter::postJSNotification("onAdVisible", params, webView);
}

void GADSlotSwipeToViewControllerCategory::setUpAnimationController() {
  // Setup succeeds only once. If the animation or the controller cannot be made, initialized_
  // stays false and the next call rebuilds everything.
  if (initialized_) return;
  auto configurations = this->configurations();
  animation_ = GADViewControllerFullScreenSwipeAnimation::make();
  if (!animation_) return;
  animation_->setTransitionDuration(
      configurations ? configurations->swipeAnimationTransitionDuration() : 1.0);
  animationController_ = GADPercentDrivenUserInteractionAnimationController::make(animation_);
  swipeGestureRecognizer_ = std::make_shared<kw::UIPanGestureRecognizer>();
  initialized_ = animationController_ != nullptr;
}

void GADSlotSwipeToViewControllerCategory::enableSwipeToViewController() {
  auto slot = slot_.lock();
  auto delegate = slot ? slot->slotDelegate() : nullptr;
  // Enabling needs the slot's delegate, a root view controller, the swipe view and configurations;
  // if any of them is missing, nothing changes.
  if (!delegate || !delegate->rootViewController()) return;
  auto view = delegate->swipeToViewControllerView();
  auto configurations = this->configurations();
  if (!view || !configurations) return;
  setUpAnimationController();
  if (!initialized_) return;
  view->addGestureRecognizer(swipeGestureRecognizer_);
  recognizerView_ = view;
  enabled_ = true;
  animationController_->setDelegate(weak_from_this());
  // Removing this object's old action first keeps a repeated enable from registering a second
  // action on the same recognizer.
  swipeGestureRecognizer_->removeTarget(this);
  std::weak_ptr<GADSlotSwipeToViewControllerCategory> weak = weak_from_this();
  swipeGestureRecognizer_->addAction(
      [weak](kw::UIGestureRecognizer& sender) {
        auto self = weak.lock();
        auto* pan = dynamic_cast<kw::UIPanGestureRecognizer*>(&sender);
        if (self && pan) self->handlePanGesture(*pan);
      },
      this);
  animation_->setDirection(configurations->swipeDirection());
  // The banner follows the finger only when the ad is configured as draggable; otherwise the
  // draggable view is null.
  animation_->setDraggableView(configurations->isAdDraggable() ? view : nullptr);
}

void GADSlotSwipeToViewControllerCategory::disableSwipeToViewController() {
  if (!enabled_) return;
  // Clearing the saved geometry makes the next canEnableSwipeToViewController post again.
  savedParams_.reset();
  enabled_ = false;
  swipeGestureRecognizer_->removeTarget(this);
  auto slot = slot_.lock();
  auto delegate = slot ? slot->slotDelegate() : nullptr;
  auto view = delegate ? delegate->swipeToViewControllerView() : nullptr;
  if (view) view->removeGestureRecognizer(swipeGestureRecognizer_.get());
  // The recognizer is also removed from the view it was first added to, in case the delegate's
  // swipe view changed since enabling.
  if (auto watched = recognizerView_.lock(); watched && watched != view)
    watched->removeGestureRecognizer(swipeGestureRecognizer_.get());
  recognizerView_.reset();
}

bool GADSlotSwipeToViewControllerCategory::shouldProcessTouchInView(kw::CGPoint point,
                                                                    const kw::UIView* view) const {
  auto slot = slot_.lock();
  auto delegate = slot ? slot->slotDelegate() : nullptr;
  auto target = delegate ? delegate->swipeToViewControllerView() : nullptr;
  auto configurations = this->configurations();
  // Returns false when there are no swipeable rectangles, or no target view or configurations to
  // test against.
  if (!target || !configurations || !configurations->swipeableRectangles()) return false;
  // From `view` (the window when null) into the banner view.
  const kw::CGPoint inWindow = view ? view->convertPointToView(point, nullptr) : point;
  // The rectangles are in the banner view's coordinates, so the point goes from `view` into the
  // window and then from the window into the target.
  const kw::CGPoint inTarget = target->convertPointFromView(inWindow, nullptr);
  for (const kw::CGRect& rect : *configurations->swipeableRectangles()) {
    if (kw::CGRectContainsPoint(rect, inTarget)) return true;
  }
  return false;
}

void GADSlotSwipeToViewControllerCategory::loadStoreProductViewController() {
  auto configurations = this->configurations();
  productID_ =
      productIDText(configurations ? configurations->swipeableInAppStoreProductID() : std::nullopt);
  // The application's cached page for this product ID is reused when there is one. Otherwise a new
  // page starts loading the product.
  auto cached = std::dynamic_pointer_cast<kw::SKStoreProductViewController>(
      GADApplication::sharedApplication().cachedStoreProductViewControllerForProductID(productID_));
  if (!cached) {
    cached = std::make_shared<kw::SKStoreProductViewController>();
    cached->loadProductWithParameters(
        kw::Dictionary{{kw::SKStoreProductParameterITunesItemIdentifier, productID_.value_or("")}},
        {});
  }
  storeProductViewController_ = cached;
  // Delegate, transitioning delegate and presentation style are set on reused pages too, so the
  // page's close and its transition reach this object.
  cached->setDelegate(weak_from_this());
  cached->setTransitioningDelegate(animationController_);
  cached->setModalPresentationStyle(kw::UIModalPresentationStyle::FullScreen);
}

void GADSlotSwipeToViewControllerCategory::handlePanGesture(kw::UIPanGestureRecognizer& pan) {
  // Keeps this object alive for the whole call, because releasePage may drop the last strong
  // reference to the slot, which owns this object.
  auto keep = shared_from_this();
  const kw::UIGestureRecognizerState state = pan.state();
  if (state == kw::UIGestureRecognizerState::Began) {
    // The point is taken in window coordinates, and shouldProcessTouchInView is given nullptr to
    // match.
    const kw::CGPoint point = pan.locationInView(nullptr);
    if (!shouldProcessTouchInView(point, nullptr)) {
      pan.setEnabled(false);  // cancelled once this call returns, then re-armed
      return;
    }
    animation_->setStartY(point.y);
    auto slot = slot_.lock();
    auto delegate = slot ? slot->slotDelegate() : nullptr;
    auto root = delegate ? delegate->rootViewController() : nullptr;
    auto configurations = this->configurations();
    // With no root, no configurations, or no whole-number product ID, no page is made. The pan
    // continues, but with strongSlot_ null it moves nothing.
    if (!root || !configurations || !productIDText(configurations->swipeableInAppStoreProductID()))
      return;
    // The slot is held before the page goes up, so it outlives the swipe even if the application
    // drops it.
    strongSlot_ = slot;
    loadStoreProductViewController();
    auto page = storeProductViewController_;
    // The page covers the application like any full-screen ad screen: the slot's reload
    // timer rests under it, so the ad the page belongs to stays.
    postFullScreen(kAdModalViewControllerWillPresentFullScreen);
    if (root->canPresentViewController(page)) root->presentViewController(page, true);
    // Checking what the root actually presents covers both a refusal by canPresentViewController
    // and a present call that did not take.
    if (root->presentedViewController() != page) {
      // Refused: nothing is up, so nothing may stay held.
      GADMacros::pubLog("The root view controller cannot present the swiped page now.");
      // releasePage posts did-dismiss, which pairs with the will-present notification posted
      // above.
      releasePage();
      pan.setEnabled(false);
    }
    return;
  }
  if (state == kw::UIGestureRecognizerState::Cancelled) {
    // This re-enables a recognizer that was disabled at Began, so the feature stays armed for the
    // next swipe.
    pan.setEnabled(true);
    if (!strongSlot_) return;
  }
  // Only a swipe that put a page up moves a transition.
  if (strongSlot_) animationController_->handlePanGesture(pan);
}

// Returns the page to the application's cache under the same product ID it was taken with.
void GADSlotSwipeToViewControllerCategory::releasePage() {
  if (storeProductViewController_) {
    storeProductViewController_->setDelegate({});
    GADApplication::sharedApplication().finishedUsingStoreProductViewController(
        storeProductViewController_, productID_);
  }
  storeProductViewController_ = nullptr;
  postFullScreen(kAdModalViewControllerDidDismissFullScreen);
  // The held slot is moved into a local, so strongSlot_ is already null when its release runs.
  // Since that release may destroy this object, nothing runs after it.
  auto held = std::move(strongSlot_);
  strongSlot_ = nullptr;
  held.reset();  // may end the slot, and this object with it
}

void GADSlotSwipeToViewControllerCategory::productViewControllerDidFinish(
    kw::SKStoreProductViewController& controller) {
  auto keep = shared_from_this();
  // Closing the page dismisses it, tells the creative, and then lets go of the page and the slot.
  controller.dismissViewControllerAnimated(true);
  postCreativeEvent("onSwipeToViewControllerDismissed");
  releasePage();
}

void GADSlotSwipeToViewControllerCategory::animationControllerDidFinishAnimationTransition(
    GADPercentDrivenUserInteractionAnimationController&) {
  // A finished transition only informs the creative; the page and the held slot stay until the
  // page is closed.
  postCreativeEvent("onSwipeableViewControllerPresentationFinished");
}

void GADSlotSwipeToViewControllerCategory::animationControllerDidCancelAnimationTransition(
    GADPercentDrivenUserInteractionAnimationController&) {
  // Kept alive because releasePage may end the slot and, with it, this object.
  auto keep = shared_from_this();
  postCreativeEvent("onSwipeableViewControllerPresentationCanceled");
  releasePage();
}
