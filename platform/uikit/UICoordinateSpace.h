// UICoordinateSpace: what a touch needs of a view to give its location there. Views implement
// it, so touches and gesture recognisers convert points without knowing the view class.
#pragma once

#include "platform/uikit/UIGeometry.h"

namespace kw {

class UICoordinateSpace {
 public:
  // `point`, given in the coordinates of the window this space is in, in this space's own.
  virtual CGPoint convertPointFromWindow(CGPoint point) const = 0;

 protected:
  UICoordinateSpace() = default;
  UICoordinateSpace(const UICoordinateSpace&) = default;
  UICoordinateSpace& operator=(const UICoordinateSpace&) = default;
  ~UICoordinateSpace() = default;
};

}  // namespace kw
