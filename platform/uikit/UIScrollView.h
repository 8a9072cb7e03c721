// UIScrollView: a view whose bounds origin is the content offset, with a content size and an
// inset around the content. Scrolling is setting the offset; there is no deceleration here.
// Main thread only.
#pragma once

#include "platform/uikit/UIView.h"

namespace kw {

class UIScrollView : public UIView {
 public:
  explicit UIScrollView(CGRect frame = CGRectZero) : UIView(frame) {}
  std::string className() const override { return "UIScrollView"; }

  CGPoint contentOffset() const { return bounds().origin; }
  virtual void setContentOffset(CGPoint offset, bool animated = false);
  // Setting the inset moves an offset that sat at the old inset's top to the new one, so the
  // content keeps starting below the inset.
  const UIEdgeInsets& contentInset() const { return contentInset_; }
  void setContentInset(UIEdgeInsets inset);
  virtual CGSize contentSize() { return contentSize_; }
  void setContentSize(CGSize size) { contentSize_ = size; }
  // Moves the offset the least needed to show `rect` (content coordinates), within the
  // content and its insets.
  void scrollRectToVisible(CGRect rect, bool animated);

  // Frame changes keep the content offset.
  void setFrame(CGRect frame) override;

  bool bounces() const { return bounces_; }
  void setBounces(bool bounces) { bounces_ = bounces; }
  bool isScrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool enabled) { scrollEnabled_ = enabled; }
  bool scrollsToTop() const { return scrollsToTop_; }
  void setScrollsToTop(bool v) { scrollsToTop_ = v; }
  bool showsVerticalScrollIndicator() const { return showsVertical_; }
  void setShowsVerticalScrollIndicator(bool v) { showsVertical_ = v; }
  bool showsHorizontalScrollIndicator() const { return showsHorizontal_; }
  void setShowsHorizontalScrollIndicator(bool v) { showsHorizontal_ = v; }

 protected:
  // The offset clamped to the scrollable range.
  CGPoint clampedOffset(CGPoint offset);

 private:
  UIEdgeInsets contentInset_;
  CGSize contentSize_;
  bool bounces_ = true;
  bool scrollEnabled_ = true;
  bool scrollsToTop_ = true;
  bool showsVertical_ = true;
  bool showsHorizontal_ = true;
};

}  // namespace kw
