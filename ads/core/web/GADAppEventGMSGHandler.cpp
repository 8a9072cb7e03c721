/*
 * Registers one "appEvent" action, which reads the note's "name" and optional "info" and forwards
 * them to the slot's delegate. It does nothing when the slot is gone or has no delegate.
 */
#include "ads/core/web/GADAppEventGMSGHandler.h"

#include "ads/core/slot/GADSlot.h"

GADAppEventGMSGHandler::GADAppEventGMSGHandler(std::weak_ptr<GADSlot> slot)
    : GADGMSGHandler({{"appEvent",
                       [this](const GADGMSGArguments& arguments) {
                         didReceiveAppEventNotification(arguments);
                       }}}),
      slot_(std::move(slot)) {}

void GADAppEventGMSGHandler::didReceiveAppEventNotification(const GADGMSGArguments& arguments) {
  if (!arguments.note) return;
  std::optional<std::string> name = arguments.note->parameter("name");
  if (!name) return;
  // The slot is held weakly and may already be destroyed.
  auto slot = slot_.lock();
  if (!slot) return;
  if (auto owner = slot->slotDelegate()) {
    owner->slotDidReceiveAppEvent(*slot, *name, arguments.note->parameter("info"));
  }
}
