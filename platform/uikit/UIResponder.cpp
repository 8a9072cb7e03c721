#include "platform/uikit/UIResponder.h"

#include "platform/uikit/UIView.h"
#include "platform/uikit/UIWindow.h"

namespace kw {

void UIResponder::touchesBegan(const UITouchSet& touches, const UIEvent& event) {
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

CGPoint UITouch::locationInView(const UIView* view) const {
  if (!view) return locationInWindow_;
  return view->convertPointFromView(locationInWindow_, nullptr);
}

CGPoint UITouch::previousLocationInView(const UIView* view) const {
  if (!view) return previousLocationInWindow_;
  return view->convertPointFromView(previousLocationInWindow_, nullptr);
}

}  // namespace kw
