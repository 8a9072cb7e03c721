/*
 * Registers a slot's two swipe gmsg handlers, each holding the slot weakly.
 * "enableSwipeToViewController" writes the swipe direction and the draggable flag from the message
 * into the current ad's configurations, then turns the feature on. "disableSwipeToViewController"
 * turns the feature off and resets those two settings to 0 and false.
 */
#include "ads/core/slot/GADSlot.h"
#include "ads/creative/GADCreativeGMSGHandlers.h"
#include "ads/creative/GADSlotSwipeToViewController.h"

namespace {

struct SwipeOfSlot {
  std::shared_ptr<GADSlotSwipeToViewControllerCategory> swipe;
  std::shared_ptr<GADSwipeToViewControllerConfigurations> configurations;
};

// Yields an empty pair when the slot is gone. swipe is null when the slot's swipe object is not a
// GADSlotSwipeToViewControllerCategory.
SwipeOfSlot swipeOf(const std::weak_ptr<GADSlot>& weak) {
  auto slot = weak.lock();
  if (!slot) return {};
  auto ad = slot->ad();
  return {std::dynamic_pointer_cast<GADSlotSwipeToViewControllerCategory>(
              slot->swipeToViewController()),
          ad ? ad->swipeToViewControllerConfigurations() : nullptr};
}

std::string parameter(const GADGMSGArguments& arguments, const char* key) {
  // A missing note and a missing parameter both give an empty string.
  if (!arguments.note) return {};
  return arguments.note->parameter(key).value_or("");
}

}  // namespace

GADSwipeToViewControllerGMSGHandler::GADSwipeToViewControllerGMSGHandler(
    std::weak_ptr<GADSlot> slot)
    : GADGMSGHandler({{"enableSwipeToViewController",
                       [slot](const GADGMSGArguments& arguments) {
                         auto [swipe, configurations] = swipeOf(slot);
                         if (!swipe || !configurations) return;
                         const std::string direction = parameter(arguments, "swipe_direction");
                         // "top_to_bottom" maps to 1 and "bottom_to_top" maps to 2. Any other
                         // value, including a missing one, maps to 0.
                         configurations->setSwipeDirection(direction == "top_to_bottom"   ? 1
                                                           : direction == "bottom_to_top" ? 2
                                                                                          : 0);
                         // Only the exact string "1" makes the ad draggable.
                         configurations->setAdDraggable(parameter(arguments, "ad_draggable") ==
                                                        "1");
                         swipe->enableSwipeToViewController();
                       }},
                      {"disableSwipeToViewController",
                       [slot](const GADGMSGArguments&) {
                         auto [swipe, configurations] = swipeOf(slot);
                         // The feature is turned off even without configurations; only resetting
                         // the two settings needs them.
                         if (swipe) swipe->disableSwipeToViewController();
                         if (!configurations) return;
                         configurations->setSwipeDirection(0);
                         configurations->setAdDraggable(false);
                       }}}),
      slot_(std::move(slot)) {}
