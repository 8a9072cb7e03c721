// UIActivityIndicatorView: a spinner that is animating or not; hidden while stopped unless
// told otherwise. Main thread only.
#pragma once

#include "platform/uikit/UIView.h"

namespace kw {

enum class UIActivityIndicatorViewStyle : int64_t { WhiteLarge = 0, White = 1, Gray = 2 };

class UIActivityIndicatorView : public UIView {
 public:
  explicit UIActivityIndicatorView(
      UIActivityIndicatorViewStyle style = UIActivityIndicatorViewStyle::White);
  std::string className() const override { return "UIActivityIndicatorView"; }

  UIActivityIndicatorViewStyle activityIndicatorViewStyle() const { return style_; }
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }
  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  void setHidesWhenStopped(bool hides);

  std::string textDescription() const override { return animating_ ? "(spinning)" : ""; }

 private:
  UIActivityIndicatorViewStyle style_;
  bool animating_ = false;
  bool hidesWhenStopped_ = true;
};

}  // namespace kw
