/*
 * Builds colours through one factory that clamps each component to 0..1, and the other factories
 * go through it, so a stored colour never holds an out-of-range value. description prints the
 * stored components.
 */
#include "platform/uikit/UIColor.h"

#include <algorithm>
#include <cstdio>

namespace kw {

namespace {
double clampUnit(double v) {
  return std::clamp(v, 0.0, 1.0);
}
}  // namespace

UIColor UIColor::colorWithRed(double red, double green, double blue, double alpha) {
  UIColor c;
  c.red_ = clampUnit(red);
  c.green_ = clampUnit(green);
  c.blue_ = clampUnit(blue);
  c.alpha_ = clampUnit(alpha);
  return c;
}

UIColor UIColor::colorWithWhite(double white, double alpha) {
  return colorWithRed(white, white, white, alpha);
}

// Keeps red, green and blue and clamps the new alpha, so 1.5 becomes 1.
UIColor UIColor::colorWithAlphaComponent(double alpha) const {
  return colorWithRed(red_, green_, blue_, alpha);
}

std::string UIColor::description() const {
  char buf[96];
  // %g drops trailing zeros, so grey prints as "0.5 0.5 0.5 1".
  std::snprintf(buf, sizeof buf, "UIDeviceRGBColorSpace %g %g %g %g", red_, green_, blue_, alpha_);
  return buf;
}

}  // namespace kw
