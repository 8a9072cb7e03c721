/*
 * Default touch handlers forward each phase unchanged up the responder chain and drop it where
 * nextResponder() is null. Touches keep their locations in window coordinates and convert them
 * into a given coordinate space on request.
 */
#include "platform/uikit/UIResponder.h"

namespace kw {

void UIResponder::touchesBegan(const UITouchSet& touches, const UIEvent& event) {
  // Without an override, a phase climbs until some responder handles it or the chain ends.
  if (auto next = nextResponder()) next->touchesBegan(touches, event);
}

void UIResponder::touchesMoved(const UITouchSet& touches, const UIEvent& event) {
  if (auto next = nextResponder()) next->touchesMoved(touches, event);
}

void UIResponder::touchesEnded(const UITouchSet& touches, const UIEvent& event) {
  if (auto next = nextResponder()) next->touchesEnded(touches, event);
}

void UIResponder::touchesCancelled(const UITouchSet& touches, const UIEvent& event) {
  if (auto next = nextResponder()) next->touchesCancelled(touches, event);
}

CGPoint UITouch::locationInView(const UICoordinateSpace* view) const {
  if (!view) return locationInWindow_;
  return view->convertPointFromWindow(locationInWindow_);
}

CGPoint UITouch::previousLocationInView(const UICoordinateSpace* view) const {
  if (!view) return previousLocationInWindow_;
  return view->convertPointFromWindow(previousLocationInWindow_);
}

}  // namespace kw
