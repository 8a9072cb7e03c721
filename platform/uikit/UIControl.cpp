/*
 * Turns a touch sequence into control events and sends them through a list of actions, each with
 * an event mask and an optional owner key. The touch handlers set the highlight, call the tracking
 * hooks, then send TouchDown, DragInside or DragOutside, and TouchUpInside or TouchUpOutside.
 * Inside or outside is judged from the first touch only. A tracking flag set at touch-down gates
 * the continue and end hooks until the touch ends or is cancelled. state() builds the bit set that
 * buttons use to pick titles and images.
 */
#include "platform/uikit/UIControl.h"

#include <algorithm>

namespace kw {

void UIControl::addAction(Action action, uint64_t events, const void* owner) {
  // An empty action or an empty mask could never run, so it is not stored.
  if (!action || events == 0) return;
  actions_.push_back({std::move(action), events, owner});
}

void UIControl::removeTarget(const void* owner, uint64_t events) {
  for (auto& entry : actions_) {
    // Only the given bits are cleared: an entry for TouchDown|TouchUpInside (65) that loses
    // TouchUpInside (64) keeps TouchDown (1). A null owner matches every entry.
    if (!owner || entry.owner == owner) entry.events &= ~events;
  }
  // Entries left with no events are erased, so actionCount counts only registrations that can
  // still fire.
  actions_.erase(std::remove_if(actions_.begin(), actions_.end(),
                                [](const Entry& e) { return e.events == 0; }),
                 actions_.end());
}

void UIControl::sendActionsForControlEvents(uint64_t events) {
  auto keep = weak_from_this().lock();  // an action may release the control
  auto entries = actions_;              // an action may add or remove actions
  for (auto& entry : entries) {
    // A call naming several events runs each matching entry once, not once per matching bit.
    if (entry.events & events) entry.action(*this);
  }
}

uint64_t UIControl::state() const {
  // Normal is 0, so a plain control reports 0; a disabled, selected control reports 2|4 = 6.
  uint64_t s = UIControlStateNormal;
  if (highlighted_) s |= UIControlStateHighlighted;
  if (!enabled_) s |= UIControlStateDisabled;
  if (selected_) s |= UIControlStateSelected;
  return s;
}

std::shared_ptr<UIView> UIControl::hitTest(CGPoint point, const UIEvent* event) {
  // Returning null lets the hit test go on to views behind a disabled control.
  if (!enabled_) return nullptr;
  return UIView::hitTest(point, event);
}

bool UIControl::touchIsInside(const UITouch& touch) const {
  return pointInside(touch.locationInView(this), nullptr);
}

bool UIControl::beginTrackingWithTouch(const UITouch&, const UIEvent&) {
  return true;
}
bool UIControl::continueTrackingWithTouch(const UITouch&, const UIEvent&) {
  return true;
}
void UIControl::endTrackingWithTouch(const UITouch&, const UIEvent&) {}

void UIControl::touchesBegan(const UITouchSet& touches, const UIEvent& event) {
  if (touches.empty()) return;
  setHighlighted(true);
  tracking_ = beginTrackingWithTouch(*touches.front(), event);
  sendActionsForControlEvents(UIControlEventTouchDown);
}

void UIControl::touchesMoved(const UITouchSet& touches, const UIEvent& event) {
  if (touches.empty()) return;
  bool inside = touchIsInside(*touches.front());
  setHighlighted(inside);
  // After a hook returns false, continueTrackingWithTouch is no longer called, but drag events are
  // still sent.
  if (tracking_) tracking_ = continueTrackingWithTouch(*touches.front(), event);
  sendActionsForControlEvents(inside ? UIControlEventTouchDragInside
                                     : UIControlEventTouchDragOutside);
}

void UIControl::touchesEnded(const UITouchSet& touches, const UIEvent& event) {
  if (touches.empty()) return;
  bool inside = touchIsInside(*touches.front());
  setHighlighted(false);
  if (tracking_) endTrackingWithTouch(*touches.front(), event);
  // Cleared on every end, so the next touchesBegan decides tracking afresh.
  tracking_ = false;
  sendActionsForControlEvents(inside ? UIControlEventTouchUpInside : UIControlEventTouchUpOutside);
}

void UIControl::touchesCancelled(const UITouchSet&, const UIEvent&) {
  // A cancel ends tracking without calling endTrackingWithTouch, and ignores where the touch is.
  setHighlighted(false);
  tracking_ = false;
  sendActionsForControlEvents(UIControlEventTouchCancel);
}

}  // namespace kw
