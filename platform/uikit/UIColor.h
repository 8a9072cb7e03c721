// Colours as the view tree keeps them: red, green, blue and alpha components from 0 to 1.
// A plain value; where the platform allows "no colour" the property is std::optional.
#pragma once

#include <string>

namespace kw {

class UIColor {
 public:
  UIColor() = default;  // opaque black
  static UIColor colorWithRed(double red, double green, double blue, double alpha);
  static UIColor colorWithWhite(double white, double alpha);

  static UIColor clearColor() { return colorWithWhite(0, 0); }
  static UIColor blackColor() { return colorWithWhite(0, 1); }
  static UIColor whiteColor() { return colorWithWhite(1, 1); }
  static UIColor darkGrayColor() { return colorWithWhite(1.0 / 3, 1); }
  static UIColor grayColor() { return colorWithWhite(0.5, 1); }
  static UIColor lightGrayColor() { return colorWithWhite(2.0 / 3, 1); }
  static UIColor redColor() { return colorWithRed(1, 0, 0, 1); }
  static UIColor greenColor() { return colorWithRed(0, 1, 0, 1); }
  static UIColor blueColor() { return colorWithRed(0, 0, 1, 1); }

  double red() const { return red_; }
  double green() const { return green_; }
  double blue() const { return blue_; }
  double alpha() const { return alpha_; }
  UIColor colorWithAlphaComponent(double alpha) const;

  // "UIDeviceRGBColorSpace 0 0 1 1", the platform's description of a colour.
  std::string description() const;

  friend bool operator==(const UIColor&, const UIColor&) = default;

 private:
  double red_ = 0, green_ = 0, blue_ = 0, alpha_ = 1;
};

}  // namespace kw
