// The swipe-to-page feature of one slot: a vertical pan on the banner, begun inside one of the
// ad's swipeable rectangles, pulls the product's store page over the application, driven by
// the finger; releasing it finishes or cancels the transition; closing the page puts things
// back. The creative switches it on and off (gmsg "enableSwipeToViewController" and
// "disableSwipeToViewController"), hears the ad's geometry ("onAdVisible", only when it
// changes and no page is up) and the page's fate ("onSwipeableViewControllerPresentation
// Finished" / "...Canceled", "onSwipeToViewControllerDismissed").
//
// While a page is being pulled or shown the slot is kept alive by this object, the reload
// timer rests (the two full-screen notifications are posted around the page, as for every
// full-screen screen), and a page the platform will not present releases the slot at once and
// leaves the feature armed for the next swipe.
//
// Main thread only. The slot owns this object; this object holds the slot weakly except
// during a page.
#pragma once

#include <memory>
#include <optional>

#include "ads/core/fetching/GADSwipeToViewControllerConfigurations.h"
#include "ads/core/seams/GADCreativeClasses.h"
#include "ads/creative/GADPercentDrivenUserInteractionAnimationController.h"
#include "platform/foundation/Value.h"
#include "platform/storekitui/SKStoreProductViewController.h"
#include "platform/uikit/UIGestureRecognizer.h"

class GADSlot;

class GADSlotSwipeToViewControllerCategory
    : public GADSlotSwipeToViewController,
      public GADPercentDrivenUserInteractionAnimationControllerDelegate,
      public kw::SKStoreProductViewControllerDelegate,
      public std::enable_shared_from_this<GADSlotSwipeToViewControllerCategory> {
 public:
  explicit GADSlotSwipeToViewControllerCategory(std::weak_ptr<GADSlot> slot)
      : slot_(std::move(slot)) {}
  ~GADSlotSwipeToViewControllerCategory() override;

  // Tells the creative the ad's geometry when it changed and no page is up.
  void canEnableSwipeToViewController() override;
  // Watches the banner view for the swipe, in the configured direction.
  void enableSwipeToViewController();
  void disableSwipeToViewController() override;
  void setUpAnimationController();
  void handlePanGesture(kw::UIPanGestureRecognizer& pan);
  void loadStoreProductViewController();
  // Whether `point` (in `view`, nullptr for the window) lies in a swipeable rectangle.
  bool shouldProcessTouchInView(kw::CGPoint point, const kw::UIView* view) const;

  void productViewControllerDidFinish(kw::SKStoreProductViewController& controller) override;
  void animationControllerDidFinishAnimationTransition(
      GADPercentDrivenUserInteractionAnimationController& controller) override;
  void animationControllerDidCancelAnimationTransition(
      GADPercentDrivenUserInteractionAnimationController& controller) override;

  bool swipeToViewControllerEnabled() const { return enabled_; }
  const std::shared_ptr<GADViewControllerFullScreenSwipeAnimation>& animation() const {
    return animation_;
  }
  const std::shared_ptr<GADPercentDrivenUserInteractionAnimationController>& animationController()
      const {
    return animationController_;
  }
  const std::shared_ptr<kw::UIPanGestureRecognizer>& swipeGestureRecognizer() const {
    return swipeGestureRecognizer_;
  }
  const std::shared_ptr<kw::SKStoreProductViewController>& swipeableStoreProductViewController()
      const {
    return storeProductViewController_;
  }
  // Whether a page is being pulled or shown (the slot is held).
  bool isPresenting() const { return strongSlot_ != nullptr; }
  const std::optional<kw::Dictionary>& savedParamsForCheckingSwipeToViewController() const {
    return savedParams_;
  }

 private:
  std::shared_ptr<GADSwipeToViewControllerConfigurations> configurations() const;
  // Posts a creative event with the configuration's metadata.
  void postCreativeEvent(const char* name) const;
  // Lets go of the page and the slot after a swipe that did not leave a page up.
  void releasePage();

  std::weak_ptr<GADSlot> slot_;
  bool enabled_ = false;
  bool initialized_ = false;
  std::shared_ptr<GADViewControllerFullScreenSwipeAnimation> animation_;
  std::shared_ptr<GADPercentDrivenUserInteractionAnimationController> animationController_;
  std::shared_ptr<kw::UIPanGestureRecognizer> swipeGestureRecognizer_;
  std::weak_ptr<kw::UIView> recognizerView_;
  std::shared_ptr<kw::SKStoreProductViewController> storeProductViewController_;
  std::optional<std::string> productID_;
  std::shared_ptr<GADSlot> strongSlot_;
  std::optional<kw::Dictionary> savedParams_;
};
