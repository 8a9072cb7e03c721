/*
 * Implements the view tree: geometry with a transform applied about the centre, autoresizing of
 * subviews when a size changes, and insertion and removal with their hooks. It also does hit
 * testing, conversion through the root, visibility clipping and layout passes, and wraps the
 * shared animation state in UIAnimations. Points move between views by stepping up each superview
 * link to the root and then down the target's chain. A move between parents fires
 * willMoveToSuperview and willMoveToWindow on the subtree, then the change, then the did hooks.
 */
#include "platform/uikit/UIView.h"

#include <algorithm>
#include <cmath>

#include "platform/uikit/UIAnimations.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

namespace kw {

namespace {

// Shares a change of the superview's size among the flexible parts of one axis, in
// proportion to their current lengths, as the platform's autoresizing does.
void resizeAxis(double oldLength, double newLength, double& origin, double& size, bool flexMin,
                bool flexSize, bool flexMax) {
  double delta = newLength - oldLength;
  // With an unchanged size or no flexible part, origin and size stay put, and the fixed far margin
  // takes the whole change.
  if (delta == 0 || !(flexMin || flexSize || flexMax)) return;
  double minMargin = origin;
  double maxMargin = oldLength - origin - size;
  // Only the flexible parts share the change. Example: oldLength 100, newLength 200, origin 10,
  // size 50 (far margin 40), with flexible width and right margin. Then total = 90, the width
  // grows by 100 * 50 / 90 ≈ 55.6, the origin stays, and the far margin takes the remaining ≈
  // 44.4.
  double total = (flexMin ? minMargin : 0) + (flexSize ? size : 0) + (flexMax ? maxMargin : 0);
  if (total > 0) {
    double grownMin = flexMin ? delta * minMargin / total : 0;
    double grownSize = flexSize ? delta * size / total : 0;
    origin += grownMin;
    size += grownSize;
    return;
  }
  // Every flexible part has zero length here, so the change is split evenly among them; the far
  // margin's share is whatever origin and size leave.
  double share = delta / ((flexMin ? 1 : 0) + (flexSize ? 1 : 0) + (flexMax ? 1 : 0));
  if (flexMin) origin += share;
  if (flexSize) size += share;
}

}  // namespace

UIView::UIView(CGRect frame) : frame_(frame), bounds_{CGPointZero, frame.size} {}

UIView::~UIView() {
  // Subviews may be held elsewhere and outlive this view, so their back pointers are cleared, and
  // recognizers are detached.
  for (auto& subview : subviews_) subview->superview_ = nullptr;
  for (auto& recognizer : recognizers_) recognizer->attachToView(nullptr, nullptr);
}

void UIView::addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer) {
  if (!recognizer) return;
  // A recognizer belongs to one view at a time, so it is taken from its previous view first;
  // adding it twice to the same view does nothing.
  if (auto old = recognizer->view(); old && old.get() != this) {
    old->removeGestureRecognizer(recognizer.get());
  }
  if (std::find(recognizers_.begin(), recognizers_.end(), recognizer) != recognizers_.end()) {
    return;
  }
  recognizers_.push_back(recognizer);
  recognizer->attachToView(this, this);
}

void UIView::removeGestureRecognizer(const UIGestureRecognizer* recognizer) {
  auto it = std::find_if(recognizers_.begin(), recognizers_.end(),
                         [&](const auto& r) { return r.get() == recognizer; });
  if (it == recognizers_.end()) return;
  (*it)->attachToView(nullptr, nullptr);
  recognizers_.erase(it);
}

CGRect UIView::frame() const {
  // Under a transform, the bounds are centred on the origin, transformed and moved to the centre,
  // which gives their bounding box.
  if (CGAffineTransformIsIdentity(transform_)) return frame_;
  const CGPoint c = center();
  const CGRect around{{-bounds_.size.width / 2, -bounds_.size.height / 2}, bounds_.size};
  const CGRect turned = CGRectApplyAffineTransform(around, transform_);
  return CGRectOffset(turned, c.x, c.y);
}

void UIView::setFrame(CGRect frame) {
  CGSize oldSize = bounds_.size;
  if (!CGAffineTransformIsIdentity(transform_)) {
    frame = CGRectStandardize(frame);
    const CGPoint c{CGRectGetMidX(frame), CGRectGetMidY(frame)};
    CGSize size = bounds_.size;
    const CGAffineTransform& t = transform_;
    // A size can only be brought back through a transform that keeps axes parallel (no shear
    // terms, or a pure quarter turn). For example, a scale by 2 turns a requested 200 by 100 frame
    // into bounds of 100 by 50.
    if ((t.b == 0 && t.c == 0) || (t.a == 0 && t.d == 0)) {
      const CGAffineTransform inverse = CGAffineTransformInvert(t);
      size = {std::fabs(inverse.a * frame.size.width + inverse.c * frame.size.height),
              std::fabs(inverse.b * frame.size.width + inverse.d * frame.size.height)};
    }
    // frame_ holds the untransformed rectangle around the requested centre.
    frame = CGRectMake(c.x - size.width / 2, c.y - size.height / 2, size.width, size.height);
  }
  frame_ = frame;
  bounds_.size = frame.size;
  // Subviews are resized and layout is requested only when the size changes; a move alone does
  // neither.
  if (oldSize != frame.size) {
    resizeSubviews(oldSize);
    needsLayout_ = true;
  }
}

void UIView::setBounds(CGRect bounds) {
  CGSize oldSize = bounds_.size;
  // The centre is read before bounds_ changes, so the view grows or shrinks around it.
  CGPoint c = center();
  bounds_ = bounds;
  frame_ = CGRectMake(c.x - bounds.size.width / 2, c.y - bounds.size.height / 2, bounds.size.width,
                      bounds.size.height);
  if (oldSize != bounds.size) {
    resizeSubviews(oldSize);
    needsLayout_ = true;
  }
}

CGPoint UIView::center() const {
  return {CGRectGetMidX(frame_), CGRectGetMidY(frame_)};
}

void UIView::setCenter(CGPoint c) {
  // Changes only the origin, so no autoresizing or layout follows.
  frame_.origin = {c.x - frame_.size.width / 2, c.y - frame_.size.height / 2};
}

void UIView::resizeSubviews(CGSize oldSize) {
  if (!autoresizesSubviews_) return;
  for (auto& subview : subviews_) {
    uint64_t m = subview->autoresizingMask_;
    if (m == UIViewAutoresizingNone) continue;
    // frame() gives the subview's bounding box under a transform, and setFrame brings the resized
    // box back through that transform.
    CGRect f = subview->frame();
    resizeAxis(oldSize.width, bounds_.size.width, f.origin.x, f.size.width,
               m & UIViewAutoresizingFlexibleLeftMargin, m & UIViewAutoresizingFlexibleWidth,
               m & UIViewAutoresizingFlexibleRightMargin);
    resizeAxis(oldSize.height, bounds_.size.height, f.origin.y, f.size.height,
               m & UIViewAutoresizingFlexibleTopMargin, m & UIViewAutoresizingFlexibleHeight,
               m & UIViewAutoresizingFlexibleBottomMargin);
    subview->setFrame(f);
  }
}

std::shared_ptr<UIView> UIView::superview() const {
  return superview_ ? superview_->sharedAs<UIView>() : nullptr;
}

UIWindow* UIView::rootWindow() const {
  // The result is null unless the top of the tree is a UIWindow.
  const UIView* v = this;
  while (v->superview_) v = v->superview_;
  return dynamic_cast<UIWindow*>(const_cast<UIView*>(v));
}

std::shared_ptr<UIWindow> UIView::window() const {
  UIWindow* w = rootWindow();
  return w ? w->sharedAs<UIWindow>() : nullptr;
}

void UIView::notifyWillMoveToWindow(UIWindow* newWindow) {
  willMoveToWindow(newWindow);
  for (auto& subview : subviews_) subview->notifyWillMoveToWindow(newWindow);
}

void UIView::notifyDidMoveToWindow() {
  didMoveToWindow();
  // A copy: a hook may change the tree.
  auto children = subviews_;
  for (auto& subview : children) subview->notifyDidMoveToWindow();
}

void UIView::detachFromSuperview() {
  UIView* parent = superview_;
  if (!parent) return;
  // keep holds the view alive while it is erased from its parent's list, which may be its last
  // owner.
  auto keep = sharedAs<UIView>();
  // Read before the view leaves, since afterwards its own root is itself.
  UIWindow* oldWindow = rootWindow();
  parent->willRemoveSubview(this);
  willMoveToSuperview(nullptr);
  if (oldWindow) notifyWillMoveToWindow(nullptr);
  auto& siblings = parent->subviews_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), keep), siblings.end());
  superview_ = nullptr;
  didMoveToSuperview();
  if (oldWindow) notifyDidMoveToWindow();
}

void UIView::attachSubview(const std::shared_ptr<UIView>& view, size_t index) {
  // Adding the view to itself or to one of its descendants would make a cycle, so it is ignored.
  if (!view || view.get() == this || isDescendantOfView(view.get())) return;
  // Re-adding a view to the same parent only reorders it, and no hooks fire.
  if (view->superview_ == this) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    size_t from = static_cast<size_t>(it - subviews_.begin());
    subviews_.erase(it);
    // Erasing shifted the later views down one place. For example, moving A in [A, B, C, D] to
    // index 3 erases it to give [B, C, D], lowers the index to 2, and yields [B, C, A, D], still
    // before the view that sat at 3.
    if (index > from) --index;
    subviews_.insert(subviews_.begin() + std::min(index, subviews_.size()), view);
    return;
  }
  view->detachFromSuperview();
  // Looked up on this view, because the moving view has just been detached and has no window.
  UIWindow* newWindow = rootWindow();
  view->willMoveToSuperview(this);
  if (newWindow) view->notifyWillMoveToWindow(newWindow);
  subviews_.insert(subviews_.begin() + std::min(index, subviews_.size()), view);
  view->superview_ = this;
  view->didMoveToSuperview();
  if (newWindow) view->notifyDidMoveToWindow();
  didAddSubview(view.get());
}

void UIView::addSubview(const std::shared_ptr<UIView>& view) {
  attachSubview(view, subviews_.size());
}

void UIView::insertSubviewAtIndex(const std::shared_ptr<UIView>& view, size_t index) {
  attachSubview(view, index);
}

void UIView::insertSubviewBelowSubview(const std::shared_ptr<UIView>& view, const UIView* sibling) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [&](const auto& v) { return v.get() == sibling; });
  // An unknown sibling puts the view at the front, as addSubview would.
  attachSubview(
      view, it == subviews_.end() ? subviews_.size() : static_cast<size_t>(it - subviews_.begin()));
}

void UIView::insertSubviewAboveSubview(const std::shared_ptr<UIView>& view, const UIView* sibling) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [&](const auto& v) { return v.get() == sibling; });
  attachSubview(view, it == subviews_.end() ? subviews_.size()
                                            : static_cast<size_t>(it - subviews_.begin()) + 1);
}

void UIView::bringSubviewToFront(const UIView* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [&](const auto& v) { return v.get() == view; });
  if (it == subviews_.end()) return;
  auto keep = *it;
  subviews_.erase(it);
  subviews_.push_back(keep);
}

void UIView::sendSubviewToBack(const UIView* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [&](const auto& v) { return v.get() == view; });
  if (it == subviews_.end()) return;
  auto keep = *it;
  subviews_.erase(it);
  subviews_.insert(subviews_.begin(), keep);
}

void UIView::removeFromSuperview() {
  detachFromSuperview();
}

bool UIView::isDescendantOfView(const UIView* view) const {
  for (const UIView* v = this; v; v = v->superview_) {
    if (v == view) return true;
  }
  return false;
}

std::shared_ptr<UIView> UIView::viewWithTag(int64_t tag) {
  // This view is checked before its children, and earlier children before later ones, so the first
  // match in that order wins.
  if (tag_ == tag) return sharedAs<UIView>();
  for (auto& subview : subviews_) {
    if (auto found = subview->viewWithTag(tag)) return found;
  }
  return nullptr;
}

void UIView::willMoveToSuperview(UIView*) {}
void UIView::didMoveToSuperview() {}
void UIView::willMoveToWindow(UIWindow*) {}
void UIView::didMoveToWindow() {}
void UIView::didAddSubview(UIView*) {}
void UIView::willRemoveSubview(UIView*) {}

void UIView::setAlpha(double alpha) {
  alpha_ = std::clamp(alpha, 0.0, 1.0);
}

bool UIView::pointInside(CGPoint point, const UIEvent*) const {
  return CGRectContainsPoint(bounds_, point);
}

std::shared_ptr<UIView> UIView::hitTest(CGPoint point, const UIEvent* event) {
  if (hidden_ || !userInteractionEnabled_ || alpha_ < 0.01) return nullptr;
  if (!pointInside(point, event)) return nullptr;
  // Front-most children are tried first, so overlapping views resolve to the top one; this view
  // answers only when no child claims the point.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    auto child = *it;  // a hit test may change the tree
    CGPoint inChild = child->convertPointFromView(point, this);
    if (auto hit = child->hitTest(inChild, event)) return hit;
  }
  return sharedAs<UIView>();
}

CGPoint UIView::toSuperview(CGPoint p) const {
  // Without a transform, only the frame origin and the bounds origin shift the point. For example,
  // frame origin (10, 20) with bounds origin (0, 5) maps (1, 1) to (11, 16).
  if (CGAffineTransformIsIdentity(transform_))
    return {p.x + frame_.origin.x - bounds_.origin.x, p.y + frame_.origin.y - bounds_.origin.y};
  // Otherwise the point is measured from the bounds' centre, transformed, and placed at the view's
  // centre in the superview.
  const CGPoint fromCentre{p.x - bounds_.origin.x - bounds_.size.width / 2,
                           p.y - bounds_.origin.y - bounds_.size.height / 2};
  const CGPoint turned = CGPointApplyAffineTransform(fromCentre, transform_);
  const CGPoint c = center();
  return {turned.x + c.x, turned.y + c.y};
}

CGPoint UIView::fromSuperview(CGPoint p) const {
  if (CGAffineTransformIsIdentity(transform_))
    return {p.x - frame_.origin.x + bounds_.origin.x, p.y - frame_.origin.y + bounds_.origin.y};
  const CGPoint c = center();
  const CGPoint back =
      CGPointApplyAffineTransform({p.x - c.x, p.y - c.y}, CGAffineTransformInvert(transform_));
  return {back.x + bounds_.origin.x + bounds_.size.width / 2,
          back.y + bounds_.origin.y + bounds_.size.height / 2};
}

CGPoint UIView::convertPointToView(CGPoint point, const UIView* view) const {
  // Up to the root, then down into `view`.
  CGPoint p = point;
  // The root's own offset is never applied, so root coordinates stand for window coordinates.
  for (const UIView* v = this; v->superview_; v = v->superview_) p = v->toSuperview(p);
  if (!view) return p;
  std::vector<const UIView*> chain;
  // The target's chain is gathered upward and then replayed from the root down.
  for (const UIView* v = view; v->superview_; v = v->superview_) chain.push_back(v);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = (*it)->fromSuperview(p);
  return p;
}

CGPoint UIView::convertPointFromView(CGPoint point, const UIView* view) const {
  if (view) return view->convertPointToView(point, this);
  // From the root down into this view.
  std::vector<const UIView*> chain;
  for (const UIView* v = this; v->superview_; v = v->superview_) chain.push_back(v);
  CGPoint p = point;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = (*it)->fromSuperview(p);
  return p;
}

namespace {

// The smallest rectangle holding the four corners of `rect` mapped by `convert`.
template <typename Convert>
CGRect convertCorners(const CGRect& rect, Convert convert) {
  // A null rectangle stays null; a rectangle with negative size is standardized first so its
  // corners are its true ones.
  if (CGRectIsNull(rect)) return rect;
  const CGRect r = CGRectStandardize(rect);
  const CGPoint corners[4] = {r.origin,
                              {r.origin.x + r.size.width, r.origin.y},
                              {r.origin.x, r.origin.y + r.size.height},
                              {r.origin.x + r.size.width, r.origin.y + r.size.height}};
  CGRect result = CGRectNull;
  for (const CGPoint& corner : corners) {
    const CGPoint p = convert(corner);
    // The union starts from CGRectNull, so the first corner sets the rectangle and the rest widen
    // it to the bounding box.
    result = CGRectUnion(result, CGRectMake(p.x, p.y, 0, 0));
  }
  return result;
}

}  // namespace

CGRect UIView::convertRectToView(CGRect rect, const UIView* view) const {
  return convertCorners(rect, [&](CGPoint p) { return convertPointToView(p, view); });
}

CGRect UIView::convertRectFromView(CGRect rect, const UIView* view) const {
  return convertCorners(rect, [&](CGPoint p) { return convertPointFromView(p, view); });
}

bool UIView::isHiddenOrHasHiddenAncestor() const {
  for (const UIView* v = this; v; v = v->superview_) {
    if (v->hidden_) return true;
  }
  return false;
}

CGRect UIView::visibleRectInWindow() const {
  UIWindow* w = rootWindow();
  if (!w || isHiddenOrHasHiddenAncestor()) return CGRectNull;
  CGRect visible = convertRectToView(bounds_, nullptr);
  for (const UIView* v = superview_; v; v = v->superview_) {
    // Each clipping ancestor narrows the result, and the root always does, whether or not it
    // clips.
    if (v->clipsToBounds_ || !v->superview_) {
      visible = CGRectIntersection(visible, v->convertRectToView(v->bounds_, nullptr));
    }
  }
  // An empty intersection means the view lies wholly outside what can be seen.
  if (CGRectIsEmpty(visible)) return CGRectNull;
  return visible;
}

std::shared_ptr<UIView> UIView::snapshotViewAfterScreenUpdates(bool afterScreenUpdates) {
  // Pending layout is applied before the description is taken.
  if (afterScreenUpdates) layoutIfNeeded();
  return std::make_shared<UISnapshotView>(CGRect{CGPointZero, bounds_.size}, textDescription(),
                                          afterScreenUpdates);
}

void UIView::layoutIfNeeded() {
  if (needsLayout_) {
    // Cleared before layoutSubviews, so a setNeedsLayout made inside it asks for another pass
    // instead of being lost.
    needsLayout_ = false;
    layoutSubviews();
  }
  // Copied, because a layout may add or remove subviews.
  auto children = subviews_;
  for (auto& subview : children) subview->layoutIfNeeded();
}

void UIView::sizeToFit() {
  CGSize fitted = sizeThatFits(bounds_.size);
  // Keeps the origin; subviews are resized only if the fitted size differs.
  setFrame({frame_.origin, fitted});
}

std::shared_ptr<UIResponder> UIView::nextResponder() const {
  // The controller comes before the superview in the responder chain.
  if (viewController_) return viewController_->weak_from_this().lock();
  if (superview_) return superview_->weak_from_this().lock();
  return nullptr;
}

void UIView::beginAsyncWork() {
  UIAnimations::beginAsyncWork();
}
void UIView::endAsyncWork() {
  UIAnimations::endAsyncWork();
}
size_t UIView::animationsInFlight() {
  return UIAnimations::inFlight();
}

void UIView::beginHoldingAnimations() {
  UIAnimations::beginHolding();
}

std::vector<UIView::HeldAnimation> UIView::endHoldingAnimations() {
  return UIAnimations::endHolding();
}

void UIView::setAnimationsEnabled(bool enabled) {
  UIAnimations::setEnabled(enabled);
}
bool UIView::areAnimationsEnabled() {
  return UIAnimations::areEnabled();
}

void UIView::performWithoutAnimation(const std::function<void()>& actions) {
  bool was = UIAnimations::areEnabled();
  UIAnimations::setEnabled(false);
  if (actions) actions();
  // The previous setting is restored rather than forced on, so an outer disable survives nested
  // calls.
  UIAnimations::setEnabled(was);
}

void UIView::animateWithDuration(double duration, const std::function<void()>& animations,
                                 std::function<void(bool)> completion) {
  animateWithDurationDelayOptions(duration, 0, 0, animations, std::move(completion));
}

void UIView::animateWithDurationDelayOptions(double duration, double delay, uint64_t,
                                             const std::function<void()>& animations,
                                             std::function<void(bool)> completion) {
  if (animations) animations();
  // Duration and delay are each floored at zero and added, or the total is zero with animations
  // off; for example, 0.3 and 0.1 complete after 0.4 seconds.
  double total = UIAnimations::areEnabled() ? std::max(0.0, duration) + std::max(0.0, delay) : 0;
  // Counted as in-flight work until the scheduled block ends it, just before the completion runs.
  UIAnimations::beginAsyncWork();
  UIAnimations::schedule(total, [completion = std::move(completion)] {
    UIAnimations::endAsyncWork();
    if (completion) completion(true);
  });
}

}  // namespace kw
