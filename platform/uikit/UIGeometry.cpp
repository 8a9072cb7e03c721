/*
 * Implements rectangle, size and affine-transform arithmetic in the Core Graphics shape. Rects may
 * hold negative sizes, and the getters standardize a copy first, so edges and sizes read back
 * non-negative. CGRectNull, with its infinite origin, stands for "no rect": intersection returns
 * it, union skips it, and offset, inset and transform pass it through unchanged. Transforms map a
 * point as x' = a x + c y + tx, y' = b x + d y + ty, so Concat(t1, t2) applies t1 first. The
 * string helpers print with %g, and CGSizeFromString reads back the "{w, h}" form.
 */
#include "platform/uikit/UIGeometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kw {

// Infinite origin with zero size. CGRectIsNull looks only at the origin.
const CGRect CGRectNull{
    {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()}, {0, 0}};

CGRect CGRectStandardize(const CGRect& r) {
  CGRect s = r;
  // E.g. {{10, 0}, {-4, 3}} becomes {{6, 0}, {4, 3}}: the same area with a non-negative size.
  if (s.size.width < 0) {
    s.origin.x += s.size.width;
    s.size.width = -s.size.width;
  }
  if (s.size.height < 0) {
    s.origin.y += s.size.height;
    s.size.height = -s.size.height;
  }
  return s;
}

// Each getter standardizes a copy and leaves the argument as stored.
double CGRectGetMinX(const CGRect& r) {
  return CGRectStandardize(r).origin.x;
}
double CGRectGetMinY(const CGRect& r) {
  return CGRectStandardize(r).origin.y;
}
double CGRectGetMaxX(const CGRect& r) {
  CGRect s = CGRectStandardize(r);
  return s.origin.x + s.size.width;
}
double CGRectGetMaxY(const CGRect& r) {
  CGRect s = CGRectStandardize(r);
  return s.origin.y + s.size.height;
}
double CGRectGetMidX(const CGRect& r) {
  // Uses standardized edges, so a negative width still gives the true centre.
  return (CGRectGetMinX(r) + CGRectGetMaxX(r)) / 2;
}
double CGRectGetMidY(const CGRect& r) {
  return (CGRectGetMinY(r) + CGRectGetMaxY(r)) / 2;
}
double CGRectGetWidth(const CGRect& r) {
  return CGRectStandardize(r).size.width;
}
double CGRectGetHeight(const CGRect& r) {
  return CGRectStandardize(r).size.height;
}

bool CGRectIsNull(const CGRect& r) {
  // Either coordinate at +infinity marks null; negative infinity does not.
  return r.origin.x == CGRectNull.origin.x || r.origin.y == CGRectNull.origin.y;
}

bool CGRectIsEmpty(const CGRect& r) {
  // A null rect is empty, and so is a zero-width or zero-height rect with a finite origin.
  return CGRectIsNull(r) || r.size.width == 0 || r.size.height == 0;
}

bool CGRectContainsPoint(const CGRect& r, CGPoint p) {
  if (CGRectIsEmpty(r)) return false;
  // Half-open test: the min edges are inside, the max edges are not. In {{0,0},{10,10}}, (0,0) is
  // inside and (10,5) is not.
  return p.x >= CGRectGetMinX(r) && p.x < CGRectGetMaxX(r) && p.y >= CGRectGetMinY(r) &&
         p.y < CGRectGetMaxY(r);
}

bool CGRectContainsRect(const CGRect& outer, const CGRect& inner) {
  // Unlike ContainsPoint, empty but non-null rects are compared by their edges, so a zero-size
  // rect on outer's border counts as contained.
  if (CGRectIsNull(outer) || CGRectIsNull(inner)) return false;
  return CGRectGetMinX(inner) >= CGRectGetMinX(outer) &&
         CGRectGetMinY(inner) >= CGRectGetMinY(outer) &&
         CGRectGetMaxX(inner) <= CGRectGetMaxX(outer) &&
         CGRectGetMaxY(inner) <= CGRectGetMaxY(outer);
}

CGRect CGRectIntersection(const CGRect& a, const CGRect& b) {
  if (CGRectIsNull(a) || CGRectIsNull(b)) return CGRectNull;
  double minX = std::max(CGRectGetMinX(a), CGRectGetMinX(b));
  double minY = std::max(CGRectGetMinY(a), CGRectGetMinY(b));
  double maxX = std::min(CGRectGetMaxX(a), CGRectGetMaxX(b));
  double maxY = std::min(CGRectGetMaxY(a), CGRectGetMaxY(b));
  // Rects that only touch give a zero-width rect, not null: {{0,0},{5,5}} and {{5,0},{5,5}} give
  // {{5,0},{0,5}}, which CGRectIntersectsRect then treats as empty.
  if (maxX < minX || maxY < minY) return CGRectNull;
  return CGRectMake(minX, minY, maxX - minX, maxY - minY);
}

bool CGRectIntersectsRect(const CGRect& a, const CGRect& b) {
  return !CGRectIsEmpty(CGRectIntersection(a, b));
}

CGRect CGRectUnion(const CGRect& a, const CGRect& b) {
  // Null acts as the identity, so a union over many rects can start from CGRectNull.
  if (CGRectIsNull(a)) return CGRectStandardize(b);
  if (CGRectIsNull(b)) return CGRectStandardize(a);
  double minX = std::min(CGRectGetMinX(a), CGRectGetMinX(b));
  double minY = std::min(CGRectGetMinY(a), CGRectGetMinY(b));
  double maxX = std::max(CGRectGetMaxX(a), CGRectGetMaxX(b));
  double maxY = std::max(CGRectGetMaxY(a), CGRectGetMaxY(b));
  return CGRectMake(minX, minY, maxX - minX, maxY - minY);
}

CGRect CGRectOffset(const CGRect& r, double dx, double dy) {
  // Null is returned as is rather than moving an infinite origin.
  if (CGRectIsNull(r)) return r;
  CGRect s = CGRectStandardize(r);
  s.origin.x += dx;
  s.origin.y += dy;
  return s;
}

CGRect CGRectInset(const CGRect& r, double dx, double dy) {
  if (CGRectIsNull(r)) return r;
  CGRect s = CGRectStandardize(r);
  s.origin.x += dx;
  s.origin.y += dy;
  // Positive insets shrink both sides: {{0,0},{10,10}} inset by (2, 3) gives {{2,3},{6,4}}. Inset
  // by (6, 0), the width becomes -2 and the result is null.
  s.size.width -= 2 * dx;
  s.size.height -= 2 * dy;
  if (s.size.width < 0 || s.size.height < 0) return CGRectNull;
  return s;
}

CGRect UIEdgeInsetsInsetRect(const CGRect& r, const UIEdgeInsets& in) {
  // Neither standardizes nor checks for null: the insets apply to the raw origin and size, and the
  // size may come out negative.
  return CGRectMake(r.origin.x + in.left, r.origin.y + in.top, r.size.width - in.left - in.right,
                    r.size.height - in.top - in.bottom);
}

std::string NSStringFromCGPoint(CGPoint p) {
  char buf[64];
  // %g prints 2.0 as 2 and 1.5 as 1.5, giving "{2, 1.5}".
  std::snprintf(buf, sizeof buf, "{%g, %g}", p.x, p.y);
  return buf;
}

std::string NSStringFromCGRect(const CGRect& r) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "{{%g, %g}, {%g, %g}}", r.origin.x, r.origin.y, r.size.width,
                r.size.height);
  return buf;
}

std::string NSStringFromCGSize(CGSize size) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "{%g, %g}", size.width, size.height);
  return buf;
}

namespace {

// Reads one number after optional blanks; false when there is none.
bool readNumber(std::string_view& text, double& out) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // std::from_chars does not accept a leading '+', so it is skipped here; a '-' is left for
  // from_chars to read.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (error != std::errc()) return false;
  // Consumes only the characters that were parsed, so the caller sees the next separator.
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return true;
}

}  // namespace

CGSize CGSizeFromString(std::string_view text) {
  CGSize size;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Any failure returns what was read so far. A missing '{' gives {0, 0}, and "{3" gives {3, 0}.
  if (text.empty() || text.front() != '{') return size;
  text.remove_prefix(1);
  double width = 0;
  if (!readNumber(text, width)) return size;
  size.width = width;
  if (text.empty() || text.front() != ',') return size;
  text.remove_prefix(1);
  double height = 0;
  // The closing brace is not checked, so "{3, 4" reads as {3, 4}.
  if (readNumber(text, height)) size.height = height;
  return size;
}

namespace {

// Values within 1e-12 of a whole number are rounded, so cos(pi/2), about 6e-17, becomes exactly 0.
double snapToWhole(double v) {
  const double whole = std::round(v);
  return std::fabs(v - whole) < 1e-12 ? whole : v;
}

}  // namespace

CGAffineTransform CGAffineTransformMakeRotation(double angle) {
  // Snapping makes a rotation by pi/2 exactly {0, 1, -1, 0, 0, 0}, so rotated whole-number rects
  // keep whole-number edges.
  const double cosine = snapToWhole(std::cos(angle));
  const double sine = snapToWhole(std::sin(angle));
  return {cosine, sine, -sine, cosine, 0, 0};
}

CGAffineTransform CGAffineTransformMakeScale(double sx, double sy) {
  return {sx, 0, 0, sy, 0, 0};
}

CGAffineTransform CGAffineTransformMakeTranslation(double tx, double ty) {
  return {1, 0, 0, 1, tx, ty};
}

CGAffineTransform CGAffineTransformConcat(const CGAffineTransform& t1,
                                          const CGAffineTransform& t2) {
  // The row-vector product t1 * t2, which maps a point through t1 and then t2. Translate by (10,
  // 0) followed by scale (2, 2) gives tx 20.
  return {t1.a * t2.a + t1.b * t2.c,           t1.a * t2.b + t1.b * t2.d,
          t1.c * t2.a + t1.d * t2.c,           t1.c * t2.b + t1.d * t2.d,
          t1.tx * t2.a + t1.ty * t2.c + t2.tx, t1.tx * t2.b + t1.ty * t2.d + t2.ty};
}

CGAffineTransform CGAffineTransformInvert(const CGAffineTransform& t) {
  const double det = t.a * t.d - t.b * t.c;
  // A singular or non-finite matrix has no inverse, so the input is returned unchanged.
  if (det == 0 || !std::isfinite(det)) return t;
  const double a = t.d / det, b = -t.b / det, c = -t.c / det, d = t.a / det;
  // The inverse's translation is minus the original translation taken through the inverted 2x2
  // part, so translate(5, 0) inverts to tx -5.
  return {a, b, c, d, -(t.tx * a + t.ty * c), -(t.tx * b + t.ty * d)};
}

bool CGAffineTransformIsIdentity(const CGAffineTransform& t) {
  return t == CGAffineTransformIdentity;
}

CGPoint CGPointApplyAffineTransform(CGPoint p, const CGAffineTransform& t) {
  return {t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty};
}

CGRect CGRectApplyAffineTransform(const CGRect& r, const CGAffineTransform& t) {
  // Otherwise the result is the axis-aligned box around the four transformed corners. For example,
  // {{0,0},{2,1}} rotated by pi/2 gives {{-1,0},{1,2}}.
  if (CGRectIsNull(r)) return r;
  const CGRect s = CGRectStandardize(r);
  const CGPoint corners[4] = {
      CGPointApplyAffineTransform(s.origin, t),
      CGPointApplyAffineTransform({s.origin.x + s.size.width, s.origin.y}, t),
      CGPointApplyAffineTransform({s.origin.x, s.origin.y + s.size.height}, t),
      CGPointApplyAffineTransform({s.origin.x + s.size.width, s.origin.y + s.size.height}, t)};
  // Seeding from the first corner avoids any infinite starting value.
  double minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
  for (const CGPoint& p : corners) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  return CGRectMake(minX, minY, maxX - minX, maxY - minY);
}

}  // namespace kw
