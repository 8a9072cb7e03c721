// Geometry of the view tree: points, sizes, rectangles and edge insets in points, with the
// helpers the calling code uses (CGRectContainsPoint, CGRectIntersection ...). Plain values;
// thread-safe as any value.
#pragma once

#include <string>
#include <string_view>

namespace kw {

struct CGPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const CGPoint&, const CGPoint&) = default;
};

struct CGSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const CGSize&, const CGSize&) = default;
};

struct CGRect {
  CGPoint origin;
  CGSize size;
  friend bool operator==(const CGRect&, const CGRect&) = default;
};

struct UIEdgeInsets {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;
  friend bool operator==(const UIEdgeInsets&, const UIEdgeInsets&) = default;
};

inline constexpr CGPoint CGPointZero{};
inline constexpr CGSize CGSizeZero{};
inline constexpr CGRect CGRectZero{};
inline constexpr UIEdgeInsets UIEdgeInsetsZero{};

inline CGPoint CGPointMake(double x, double y) {
  return {x, y};
}
inline CGSize CGSizeMake(double w, double h) {
  return {w, h};
}
inline CGRect CGRectMake(double x, double y, double w, double h) {
  return {{x, y}, {w, h}};
}
inline UIEdgeInsets UIEdgeInsetsMake(double top, double left, double bottom, double right) {
  return {top, left, bottom, right};
}

// A rectangle with a negative width or height is read as its normalised equivalent, as the
// platform's geometry functions do.
CGRect CGRectStandardize(const CGRect& r);
double CGRectGetMinX(const CGRect& r);
double CGRectGetMinY(const CGRect& r);
double CGRectGetMaxX(const CGRect& r);
double CGRectGetMaxY(const CGRect& r);
double CGRectGetMidX(const CGRect& r);
double CGRectGetMidY(const CGRect& r);
double CGRectGetWidth(const CGRect& r);
double CGRectGetHeight(const CGRect& r);
bool CGRectIsEmpty(const CGRect& r);
bool CGRectIsNull(const CGRect& r);
// Half-open on the maximum edges: a point on the right or bottom edge is outside.
bool CGRectContainsPoint(const CGRect& r, CGPoint p);
bool CGRectContainsRect(const CGRect& outer, const CGRect& inner);
bool CGRectIntersectsRect(const CGRect& a, const CGRect& b);
// The null rectangle (CGRectNull) when the two do not overlap.
CGRect CGRectIntersection(const CGRect& a, const CGRect& b);
CGRect CGRectUnion(const CGRect& a, const CGRect& b);
CGRect CGRectOffset(const CGRect& r, double dx, double dy);
CGRect CGRectInset(const CGRect& r, double dx, double dy);
CGRect UIEdgeInsetsInsetRect(const CGRect& r, const UIEdgeInsets& insets);

// An affine transform of the plane: (x, y) -> (a x + c y + tx, b x + d y + ty).
struct CGAffineTransform {
  double a = 1;
  double b = 0;
  double c = 0;
  double d = 1;
  double tx = 0;
  double ty = 0;
  friend bool operator==(const CGAffineTransform&, const CGAffineTransform&) = default;
};

inline constexpr CGAffineTransform CGAffineTransformIdentity{};

// A rotation by `angle` radians; sines and cosines within 1e-12 of a whole number are rounded
// to it, so quarter turns map whole points onto whole points.
CGAffineTransform CGAffineTransformMakeRotation(double angle);
CGAffineTransform CGAffineTransformMakeScale(double sx, double sy);
CGAffineTransform CGAffineTransformMakeTranslation(double tx, double ty);
// `t1` first, then `t2`.
CGAffineTransform CGAffineTransformConcat(const CGAffineTransform& t1, const CGAffineTransform& t2);
// The inverse; `t` itself when it cannot be inverted.
CGAffineTransform CGAffineTransformInvert(const CGAffineTransform& t);
bool CGAffineTransformIsIdentity(const CGAffineTransform& t);
CGPoint CGPointApplyAffineTransform(CGPoint p, const CGAffineTransform& t);
// The smallest rectangle holding the four transformed corners; CGRectNull stays null.
CGRect CGRectApplyAffineTransform(const CGRect& r, const CGAffineTransform& t);

// The rectangle the platform returns for "no intersection": infinite origin, zero size.
extern const CGRect CGRectNull;

std::string NSStringFromCGRect(const CGRect& r);
std::string NSStringFromCGPoint(CGPoint p);
// "{w, h}", each number in its shortest form.
std::string NSStringFromCGSize(CGSize size);
// The size of a text "{w, h}" (blanks allowed around the numbers). Reading stops at the first
// thing that does not fit; what was not read stays 0, so "{3}" gives 3 by 0 and "x" gives 0 by 0.
CGSize CGSizeFromString(std::string_view text);

}  // namespace kw
