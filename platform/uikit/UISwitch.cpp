/*
 * Forces every frame to the fixed switch size, and flips the state and sends value-changed when a
 * touch ends inside the control.
 */
#include "platform/uikit/UISwitch.h"

namespace kw {

namespace {
constexpr CGSize kSwitchSize{51, 31};
}

UISwitch::UISwitch(CGRect frame) : UIControl({frame.origin, kSwitchSize}) {
  setOpaque(false);
}

void UISwitch::setFrame(CGRect frame) {
  UIControl::setFrame({frame.origin, kSwitchSize});
}

void UISwitch::setOn(bool on, bool) {
  on_ = on;
}

void UISwitch::endTrackingWithTouch(const UITouch& touch, const UIEvent&) {
  if (!touchIsInside(touch)) return;
  on_ = !on_;
  sendActionsForControlEvents(UIControlEventValueChanged);
}

}  // namespace kw
