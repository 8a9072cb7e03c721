/*
 * Stores the content offset as the view's bounds origin, so changing it moves which part of the
 * subviews shows. The inset widens the scrollable range at each edge, and clampedOffset limits
 * offsets to that range.
 */
#include "platform/uikit/UIScrollView.h"

#include <algorithm>

namespace kw {

void UIScrollView::setContentOffset(CGPoint offset, bool) {
  setBounds({offset, bounds().size});
}

void UIScrollView::setContentInset(UIEdgeInsets inset) {
  // The check uses exact equality: with top inset 64 and offset y -64, a new top of 20 moves the
  // offset to -20.
  bool atTop = contentOffset().y == -contentInset_.top;
  contentInset_ = inset;
  if (atTop) setContentOffset({contentOffset().x, -inset.top});
}

void UIScrollView::setFrame(CGRect frame) {
  CGPoint offset = contentOffset();
  UIView::setFrame(frame);
  // Re-applying the saved origin after the base setFrame keeps the scroll position at the new
  // size.
  setBounds({offset, frame.size});
}

CGPoint UIScrollView::clampedOffset(CGPoint offset) {
  CGSize content = contentSize();
  CGSize visible = bounds().size;
  double minX = -contentInset_.left;
  double minY = -contentInset_.top;
  // max keeps the range non-empty when the content is smaller than the visible area, which pins
  // the offset at the inset.
  double maxX = std::max(minX, content.width + contentInset_.right - visible.width);
  double maxY = std::max(minY, content.height + contentInset_.bottom - visible.height);
  return {std::clamp(offset.x, minX, maxX), std::clamp(offset.y, minY, maxY)};
}

void UIScrollView::scrollRectToVisible(CGRect rect, bool animated) {
  if (CGRectIsNull(rect)) return;
  CGRect r = CGRectStandardize(rect);
  CGPoint offset = contentOffset();
  CGSize visible = bounds().size;
  double top = offset.y + contentInset_.top;
  double bottom = offset.y + visible.height - contentInset_.bottom;
  if (CGRectGetMinY(r) < top) offset.y = CGRectGetMinY(r) - contentInset_.top;
  if (CGRectGetMaxY(r) > bottom)
    offset.y = CGRectGetMaxY(r) - visible.height + contentInset_.bottom;
  double left = offset.x + contentInset_.left;
  double right = offset.x + visible.width - contentInset_.right;
  if (CGRectGetMinX(r) < left) offset.x = CGRectGetMinX(r) - contentInset_.left;
  if (CGRectGetMaxX(r) > right) offset.x = CGRectGetMaxX(r) - visible.width + contentInset_.right;
  setContentOffset(clampedOffset(offset), animated);
}

}  // namespace kw
