/*
 * Keeps a value clamped to a min/max range and, while tracking, maps the touch's x across the
 * slider's bounds linearly onto that range. A drag flag records whether any move changed the
 * value, so a non-continuous slider sends value-changed once at the end, and only if something
 * changed.
 */
#include "platform/uikit/UISlider.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kw {

UISlider::UISlider(CGRect frame) : UIControl(frame) {
  setOpaque(false);
}

void UISlider::setValue(double value, bool) {
  if (std::isnan(value)) return;
  // NaN is ignored; taking the max with minimumValue_ keeps clamp's bounds ordered.
  value_ = std::clamp(value, minimumValue_, std::max(minimumValue_, maximumValue_));
}

void UISlider::setMinimumValue(double v) {
  minimumValue_ = v;
  if (maximumValue_ < v) maximumValue_ = v;
  setValue(value_);
}

void UISlider::setMaximumValue(double v) {
  maximumValue_ = v;
  if (minimumValue_ > v) minimumValue_ = v;
  setValue(value_);
}

double UISlider::trackPositionForValue(double value) const {
  double range = maximumValue_ - minimumValue_;
  if (range <= 0) return 0;
  return (std::clamp(value, minimumValue_, maximumValue_) - minimumValue_) / range *
         bounds().size.width;
}

void UISlider::trackTo(const UITouch& touch) {
  double width = bounds().size.width;
  if (width <= 0) return;
  // An x beyond the bounds pins to the nearest end; with width 200, x 50 and range 0-10 the value
  // is 2.5.
  double fraction = std::clamp(touch.locationInView(this).x / width, 0.0, 1.0);
  double v = minimumValue_ + fraction * (maximumValue_ - minimumValue_);
  // Keep values that came from a decimal position decimal: 7.9 stays 7.9, not 7.8999.
  v = std::round(v * 1e6) / 1e6;
  // An unchanged value neither sets the flag nor sends, so a touch that holds still sends nothing.
  if (v == value_) return;
  setValue(v);
  changedDuringDrag_ = true;
  if (continuous_) sendActionsForControlEvents(UIControlEventValueChanged);
}

bool UISlider::beginTrackingWithTouch(const UITouch& touch, const UIEvent&) {
  changedDuringDrag_ = false;
  trackTo(touch);
  return true;
}

bool UISlider::continueTrackingWithTouch(const UITouch& touch, const UIEvent&) {
  trackTo(touch);
  return true;
}

void UISlider::endTrackingWithTouch(const UITouch& touch, const UIEvent&) {
  trackTo(touch);
  if (!continuous_ && changedDuringDrag_) sendActionsForControlEvents(UIControlEventValueChanged);
  changedDuringDrag_ = false;
}

std::string UISlider::textDescription() const {
  constexpr int kTrack = 11;
  double range = maximumValue_ - minimumValue_;
  // The thumb takes one of the 11 track cells; value 0.5 in range 0-1 gives lround(5), which is
  // cell 5.
  int thumb = range > 0
                  ? static_cast<int>(std::lround((value_ - minimumValue_) / range * (kTrack - 1)))
                  : 0;
  std::string track = "<";
  for (int i = 0; i < kTrack; ++i) track += i == thumb ? '|' : '-';
  char value[48];
  std::snprintf(value, sizeof value, "> %g", value_);
  return track + value;
}

}  // namespace kw
