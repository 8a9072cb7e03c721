// GADSwipeToViewControllerConfigurations: what an ad response says about pulling a store page
// over the application with a swipe on the banner: the product, the rectangles of the ad that
// take the swipe, the animation time and metadata for the creative. The creative sets the
// direction and whether the ad itself is dragged along.
//
// Not thread-safe: made by the ad model and used on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/uikit/UIGeometry.h"

class GADSwipeToViewControllerConfigurations {
 public:
  // Reads `configurations` (nothing read for an absent one); nullptr on systems before 7.0,
  // where the feature does not exist.
  static std::shared_ptr<GADSwipeToViewControllerConfigurations> make(
      const std::optional<kw::Dictionary>& configurations);

  // The store product, when "app_store_product_id" is a number.
  const std::optional<kw::Value>& swipeableInAppStoreProductID() const { return productID_; }
  // Rectangles of "swipeable_rectangles" that convert; nullopt when none does.
  const std::optional<std::vector<kw::CGRect>>& swipeableRectangles() const { return rectangles_; }
  const std::optional<kw::Dictionary>& swipeEventCreativeMetadata() const { return metadata_; }
  // Seconds; 1.0 when missing, zero or negative.
  double swipeAnimationTransitionDuration() const { return duration_; }

  // 0 none, 1 top to bottom, 2 bottom to top.
  int64_t swipeDirection() const { return direction_; }
  void setSwipeDirection(int64_t direction) { direction_ = direction; }
  bool isAdDraggable() const { return adDraggable_; }
  void setAdDraggable(bool draggable) { adDraggable_ = draggable; }

 private:
  GADSwipeToViewControllerConfigurations() = default;

  std::optional<kw::Value> productID_;
  std::optional<std::vector<kw::CGRect>> rectangles_;
  std::optional<kw::Dictionary> metadata_;
  double duration_ = 1.0;
  int64_t direction_ = 0;
  bool adDraggable_ = false;
};
