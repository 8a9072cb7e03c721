// UISlider: a value between a minimum and a maximum, moved by dragging across the track.
// A continuous slider (the default) sends value-changed at every move of the drag, otherwise
// once when the drag ends. Main thread only.
#pragma once

#include "platform/uikit/UIControl.h"

namespace kw {

class UISlider : public UIControl {
 public:
  explicit UISlider(CGRect frame = CGRectZero);
  std::string className() const override { return "UISlider"; }

  double value() const { return value_; }
  // Clamped to the range; sends nothing.
  void setValue(double value, bool animated = false);
  double minimumValue() const { return minimumValue_; }
  void setMinimumValue(double v);
  double maximumValue() const { return maximumValue_; }
  void setMaximumValue(double v);
  bool isContinuous() const { return continuous_; }
  void setContinuous(bool continuous) { continuous_ = continuous; }

  // The x coordinate (in the slider's bounds) where the thumb sits for `value`.
  double trackPositionForValue(double value) const;

  // "<---|------> 7.9"
  std::string textDescription() const override;

 protected:
  bool beginTrackingWithTouch(const UITouch& touch, const UIEvent& event) override;
  bool continueTrackingWithTouch(const UITouch& touch, const UIEvent& event) override;
  void endTrackingWithTouch(const UITouch& touch, const UIEvent& event) override;

 private:
  void trackTo(const UITouch& touch);

  double value_ = 0;
  double minimumValue_ = 0;
  double maximumValue_ = 1;
  bool continuous_ = true;
  bool changedDuringDrag_ = false;
};

}  // namespace kw
