/*
 * Keeps a spinner's animating flag and its visibility in step: it starts hidden, is shown when
 * started, and is hidden when stopped only while hidesWhenStopped is set.
 */
#include "platform/uikit/UIActivityIndicatorView.h"

namespace kw {

// WhiteLarge gets a 37-point square; White and Gray get a 20-point one.
UIActivityIndicatorView::UIActivityIndicatorView(UIActivityIndicatorViewStyle style)
    : UIView(style == UIActivityIndicatorViewStyle::WhiteLarge ? CGRectMake(0, 0, 37, 37)
                                                               : CGRectMake(0, 0, 20, 20)),
      style_(style) {
  setOpaque(false);
  setHidden(true);
}

void UIActivityIndicatorView::startAnimating() {
  animating_ = true;
  setHidden(false);
}

void UIActivityIndicatorView::stopAnimating() {
  animating_ = false;
  if (hidesWhenStopped_) setHidden(true);
}

void UIActivityIndicatorView::setHidesWhenStopped(bool hides) {
  hidesWhenStopped_ = hides;
  if (hides && !animating_) setHidden(true);
}

}  // namespace kw
