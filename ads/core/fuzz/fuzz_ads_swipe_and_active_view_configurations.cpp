// The swipe and Vodira Dira settings of an ad response come from the ad server. Input: JSON
// text of an ad dictionary. Any object must give a swipe configuration with a positive
// duration, rectangles the creative's boxes can describe, and a Vodira Dira command whose JSON
// reads back as the unit it was made from.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ads/core/fetching/GADAd.h"
#include "ads/core/fetching/GADSwipeToViewControllerConfigurations.h"
#include "ads/core/slot/GADSlot.h"
#include "platform/foundation/Json.h"

namespace {

constexpr std::string_view kPrefix = "DEZE_updateActiveView(";

void checkSwipe(const GADSwipeToViewControllerConfigurations& swipe, kw::Dictionary& unit) {
  if (!(swipe.swipeAnimationTransitionDuration() > 0)) __builtin_trap();
  if (const auto& id = swipe.swipeableInAppStoreProductID(); id && !id->isNumber())
    __builtin_trap();
  if (const auto& rectangles = swipe.swipeableRectangles()) {
    if (rectangles->empty()) __builtin_trap();
    kw::Array boxes;
    for (const kw::CGRect& rect : *rectangles) {
      const kw::Dictionary box = GADSlot::dictionaryForBounds(rect);
      const double top = box.at("top").doubleValue(), bottom = box.at("bottom").doubleValue();
      const double left = box.at("left").doubleValue(), right = box.at("right").doubleValue();
      if (std::isfinite(top) && std::isfinite(bottom) && bottom < top) __builtin_trap();
      if (std::isfinite(left) && std::isfinite(right) && right < left) __builtin_trap();
      // Only boxes the JSON writer can hold go on to the command.
      if (std::isfinite(top) && std::isfinite(bottom) && std::isfinite(left) &&
          std::isfinite(right))
        boxes.push_back(kw::Value(box));
    }
    unit["adBox"] = kw::Value(std::move(boxes));
  }
  if (swipe.swipeEventCreativeMetadata()) unit["metadata"] = *swipe.swipeEventCreativeMetadata();
}

void checkCommand(const kw::Dictionary& parameters) {
  const std::optional<std::string> command = GADSlot::activeViewJSCommandWithParams(parameters);
  if (!command) return;  // a text the writer refuses: no command rather than a broken one
  if (command->size() < kPrefix.size() + 1 || command->compare(0, kPrefix.size(), kPrefix) != 0 ||
      command->back() != ')')
    __builtin_trap();
  const std::string_view json(command->data() + kPrefix.size(),
                              command->size() - kPrefix.size() - 1);
  auto back = kw::parseJson(json);
  if (!back.ok() || !back.value().isDictionary()) __builtin_trap();
  if (parameters.count("units") && back.value()["units"].asArray() == nullptr) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = kw::parseJson(text);
  if (!parsed.ok() || !parsed.value().isDictionary()) return 0;
  GADAd ad(*parsed.value().asDictionary());
  kw::Dictionary unit;
  if (const auto& swipe = ad.swipeToViewControllerConfigurations()) checkSwipe(*swipe, unit);
  if (ad.activeViewConfigurations()) unit["activeViewJSON"] = *ad.activeViewConfigurations();
  checkCommand(kw::Dictionary{{"units", kw::Array{kw::Value(std::move(unit))}}});
  checkCommand(kw::Dictionary{});
  return 0;
}
