/*
 * Builds the swipe-to-store settings from an ad response dictionary. On systems below 7.0 it gives
 * nullptr. Otherwise it starts from defaults and sets each field only when its key is present and
 * holds the expected kind of value. Direction and draggability are never read here; they stay 0
 * and false until the setters run.
 */
#include "ads/core/fetching/GADSwipeToViewControllerConfigurations.h"

#include <cmath>

#include "ads/core/device/GADDevice.h"
#include "ads/core/util/GADMacros.h"

namespace {

// Gives nullopt when the value is not an array or when no element converts. Elements that are not
// dictionaries, or that do not convert to a rectangle, are skipped, so [{good}, 5, {bad}] gives
// one rectangle.
std::optional<std::vector<kw::CGRect>> rectanglesOf(const kw::Value& list) {
  const kw::Array* elements = list.asArray();
  if (elements == nullptr) return std::nullopt;
  std::vector<kw::CGRect> rectangles;
  for (const kw::Value& element : *elements) {
    const kw::Dictionary* dictionary = element.asDictionary();
    if (dictionary == nullptr) continue;
    if (auto rect = GADSDKCoreRectFromDictionary(*dictionary); rect.ok())
      rectangles.push_back(rect.value());
  }
  // An empty result is reported as nullopt, like a missing key, so swipeableRectangles() never
  // returns an empty vector.
  if (rectangles.empty()) return std::nullopt;
  return rectangles;
}

}  // namespace

std::shared_ptr<GADSwipeToViewControllerConfigurations>
GADSwipeToViewControllerConfigurations::make(const std::optional<kw::Dictionary>& configurations) {
  if (!GADDevice::currentDevice().isOSAtLeastMajor(7, 0, 0)) return nullptr;
  std::shared_ptr<GADSwipeToViewControllerConfigurations> result(
      new GADSwipeToViewControllerConfigurations());
  // With no dictionary the defaults stand: duration 1.0 and every optional empty.
  if (!configurations) return result;
  const kw::Dictionary& d = *configurations;
  auto find = [&d](const char* key) -> const kw::Value* {
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
  };
  // A product id given as a string is ignored.
  if (const kw::Value* product = find("app_store_product_id"); product && product->isNumber()) {
    result->productID_ = *product;
  }
  if (const kw::Value* list = find("swipeable_rectangles"))
    result->rectangles_ = rectanglesOf(*list);
  if (const kw::Value* metadata = find("swipe_event_creative_metadata")) {
    if (const kw::Dictionary* m = metadata->asDictionary()) result->metadata_ = *m;
  }
  if (const kw::Value* duration = find("swipe_animation_transition_duration")) {
    // A value read as 0 or below leaves the 1.0 default: 0.3 is kept, -2 is not.
    double seconds = duration->doubleValue(0);
    // Not finite counts as missing too: it would become an animation that never ends.
    if (seconds > 0 && std::isfinite(seconds)) result->duration_ = seconds;
  }
  return result;
}
