// UIView: a rectangle in the headless view tree. A view owns its subviews (front-most last);
// its superview is a plain back pointer that the superview clears before it goes. Frames are
// in the superview's coordinates, bounds in the view's own (the bounds origin is the scroll
// offset). A transform applies about the centre: the frame is then the smallest rectangle
// holding the transformed bounds, and conversions, hit tests and visible rectangles go through
// it. Nothing is rasterised: the text front end asks each view for textDescription(), and a
// snapshot is a view that shows the same description.
//
// Animations change the properties at once and report completion on the main run loop when
// the duration has passed on the platform clock, so tests either advance the clock to let
// them finish or hold them back. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/UIAnimations.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UICoordinateSpace.h"
#include "platform/uikit/UIGeometry.h"
#include "platform/uikit/UIResponder.h"

namespace kw {

class UIGestureRecognizer;
class UIViewController;
class UIWindow;

enum UIViewAutoresizing : uint64_t {
  UIViewAutoresizingNone = 0,
  UIViewAutoresizingFlexibleLeftMargin = 1 << 0,
  UIViewAutoresizingFlexibleWidth = 1 << 1,
  UIViewAutoresizingFlexibleRightMargin = 1 << 2,
  UIViewAutoresizingFlexibleTopMargin = 1 << 3,
  UIViewAutoresizingFlexibleHeight = 1 << 4,
  UIViewAutoresizingFlexibleBottomMargin = 1 << 5,
};

class UIView : public UIResponder, public UICoordinateSpace {
 public:
  explicit UIView(CGRect frame = CGRectZero);
  ~UIView() override;
  UIView(const UIView&) = delete;
  UIView& operator=(const UIView&) = delete;

  // The platform class name ("UIView", "UILabel" ...), for descriptions and the front end.
  virtual std::string className() const { return "UIView"; }

  // Geometry. Changing the size re-lays out the subviews by their autoresizing masks. Under
  // a transform, setting the frame moves the centre there; the bounds take the frame's size
  // brought back through the transform when it keeps axes parallel (scales, quarter turns),
  // and keep their size otherwise.
  CGRect frame() const;
  virtual void setFrame(CGRect frame);
  // Applied about the centre; the centre and bounds stay as they are.
  const CGAffineTransform& transform() const { return transform_; }
  void setTransform(const CGAffineTransform& transform) { transform_ = transform; }
  CGRect bounds() const { return bounds_; }
  virtual void setBounds(CGRect bounds);
  CGPoint center() const;
  void setCenter(CGPoint center);

  // The tree.
  std::shared_ptr<UIView> superview() const;
  const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
  // Adds `view` in front of the others; a view already elsewhere leaves its old place first.
  void addSubview(const std::shared_ptr<UIView>& view);
  void insertSubviewAtIndex(const std::shared_ptr<UIView>& view, size_t index);
  void insertSubviewBelowSubview(const std::shared_ptr<UIView>& view, const UIView* sibling);
  void insertSubviewAboveSubview(const std::shared_ptr<UIView>& view, const UIView* sibling);
  void bringSubviewToFront(const UIView* view);
  void sendSubviewToBack(const UIView* view);
  void removeFromSuperview();
  bool isDescendantOfView(const UIView* view) const;
  // The window this view is in, or nullptr.
  std::shared_ptr<UIWindow> window() const;
  // This view or the first descendant (depth first, back to front) with `tag`.
  std::shared_ptr<UIView> viewWithTag(int64_t tag);

  // Hooks around tree changes, for subclasses. Defaults do nothing.
  virtual void willMoveToSuperview(UIView* newSuperview);
  virtual void didMoveToSuperview();
  virtual void willMoveToWindow(UIWindow* newWindow);
  virtual void didMoveToWindow();
  virtual void didAddSubview(UIView* subview);
  virtual void willRemoveSubview(UIView* subview);

  // Appearance and behaviour.
  const std::optional<UIColor>& backgroundColor() const { return backgroundColor_; }
  virtual void setBackgroundColor(std::optional<UIColor> color) { backgroundColor_ = color; }
  double alpha() const { return alpha_; }
  void setAlpha(double alpha);
  bool isHidden() const { return hidden_; }
  virtual void setHidden(bool hidden) { hidden_ = hidden; }
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool opaque) { opaque_ = opaque; }
  bool clipsToBounds() const { return clipsToBounds_; }
  void setClipsToBounds(bool clips) { clipsToBounds_ = clips; }
  uint64_t autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(uint64_t mask) { autoresizingMask_ = mask; }
  bool autoresizesSubviews() const { return autoresizesSubviews_; }
  void setAutoresizesSubviews(bool v) { autoresizesSubviews_ = v; }
  int64_t tag() const { return tag_; }
  void setTag(int64_t tag) { tag_ = tag; }
  bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
  void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
  const std::string& accessibilityLabel() const { return accessibilityLabel_; }
  void setAccessibilityLabel(std::string label) { accessibilityLabel_ = std::move(label); }

  // Hit testing: the deepest visible, interactive view containing `point` (in this view's
  // coordinates), front-most first; nullptr when none. Hidden views, views with alpha below
  // 0.01 and views with user interaction off are skipped with their subviews.
  virtual std::shared_ptr<UIView> hitTest(CGPoint point, const UIEvent* event);
  virtual bool pointInside(CGPoint point, const UIEvent* event) const;

  // Conversion between this view and `view`; nullptr stands for the window (the root of the
  // tree this view is in). The two views must share a root for the result to mean anything.
  // A converted rectangle is the smallest one holding the converted corners.
  CGPoint convertPointToView(CGPoint point, const UIView* view) const;
  CGPoint convertPointFromView(CGPoint point, const UIView* view) const;
  CGRect convertRectToView(CGRect rect, const UIView* view) const;
  CGRect convertRectFromView(CGRect rect, const UIView* view) const;
  CGPoint convertPointFromWindow(CGPoint point) const override {
    return convertPointFromView(point, nullptr);
  }

  // True when this view or any of its ancestors is hidden.
  bool isHiddenOrHasHiddenAncestor() const;
  // The part of this view that can be seen in its window's coordinates: clipped by every
  // ancestor that clips to its bounds and by the window. CGRectNull when the view is in no
  // window, is hidden or has a hidden ancestor, or lies wholly outside.
  CGRect visibleRectInWindow() const;

  // A new view of this view's bounds size showing what this view shows now (its description),
  // placed at the origin and in no tree. `afterScreenUpdates` asks for pending changes to be
  // drawn first; a headless tree has none pending, so both answers look the same.
  std::shared_ptr<UIView> snapshotViewAfterScreenUpdates(bool afterScreenUpdates);

  // Layout.
  void setNeedsLayout() { needsLayout_ = true; }
  // Lays out this view if asked to, then its subviews.
  void layoutIfNeeded();
  virtual void layoutSubviews() {}
  virtual CGSize sizeThatFits(CGSize size) const { return size.width >= 0 ? bounds_.size : size; }
  void sizeToFit();

  // Gesture recognisers see the touches of this view and its subviews first.
  void addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer);
  void removeGestureRecognizer(const UIGestureRecognizer* recognizer);
  const std::vector<std::shared_ptr<UIGestureRecognizer>>& gestureRecognizers() const {
    return recognizers_;
  }

  // The view controller whose view this is (set by the controller), or nullptr.
  UIViewController* viewController() const { return viewController_; }
  void setViewController(UIViewController* controller) { viewController_ = controller; }
  std::shared_ptr<UIResponder> nextResponder() const override;

  // One line of what the view shows, for the text front end; "" for a plain container.
  virtual std::string textDescription() const { return {}; }
  // The text the view shows beyond that line (a web page's visible text), one paragraph per
  // entry, for the front end to wrap; none for most views.
  virtual std::vector<std::string> textBody() const { return {}; }

  // Animations. The animations block runs at once; `completion` gets `finished` = true on the
  // main run loop after `delay` + `duration` seconds of the platform clock (on its next pass
  // when both are zero or animations are off).
  static void animateWithDuration(double duration, const std::function<void()>& animations,
                                  std::function<void(bool finished)> completion = {});
  static void animateWithDurationDelayOptions(double duration, double delay, uint64_t options,
                                              const std::function<void()>& animations,
                                              std::function<void(bool finished)> completion);
  static void setAnimationsEnabled(bool enabled);
  static bool areAnimationsEnabled();
  static void performWithoutAnimation(const std::function<void()>& actions);
  // Animations and transitions whose completion is still to come on the run loop.
  static size_t animationsInFlight();
  // Marks the start and end of work that completes later on the run loop (animations and
  // controller transitions), so the front end and tests can wait for quiet.
  static void beginAsyncWork();
  static void endAsyncWork();
  // While held (an interactive transition starting its animator), animations keep their
  // completions back instead of scheduling them; ending the hold hands them over, each with
  // the seconds it would have taken, for the holder to schedule.
  using HeldAnimation = UIAnimations::HeldAnimation;
  static void beginHoldingAnimations();
  static std::vector<HeldAnimation> endHoldingAnimations();

 private:
  void detachFromSuperview();
  void attachSubview(const std::shared_ptr<UIView>& view, size_t index);
  void notifyWillMoveToWindow(UIWindow* newWindow);
  void notifyDidMoveToWindow();
  void resizeSubviews(CGSize oldSize);
  UIWindow* rootWindow() const;
  // One step between this view's coordinates and its superview's.
  CGPoint toSuperview(CGPoint point) const;
  CGPoint fromSuperview(CGPoint point) const;

  // The frame without the transform: the bounds' size around the centre.
  CGRect frame_;
  CGRect bounds_;
  CGAffineTransform transform_ = CGAffineTransformIdentity;
  UIView* superview_ = nullptr;
  std::vector<std::shared_ptr<UIView>> subviews_;
  std::vector<std::shared_ptr<UIGestureRecognizer>> recognizers_;
  UIViewController* viewController_ = nullptr;
  std::optional<UIColor> backgroundColor_;
  double alpha_ = 1;
  bool hidden_ = false;
  bool opaque_ = true;
  bool clipsToBounds_ = false;
  uint64_t autoresizingMask_ = UIViewAutoresizingNone;
  bool autoresizesSubviews_ = true;
  int64_t tag_ = 0;
  bool userInteractionEnabled_ = true;
  bool needsLayout_ = true;
  std::string accessibilityLabel_;
};

// What snapshotViewAfterScreenUpdates makes: a stand-in that shows its source's description.
class UISnapshotView : public UIView {
 public:
  UISnapshotView(CGRect frame, std::string description, bool afterScreenUpdates)
      : UIView(frame),
        description_(std::move(description)),
        afterScreenUpdates_(afterScreenUpdates) {}
  std::string className() const override { return "UISnapshotView"; }
  std::string textDescription() const override { return description_; }
  bool wasTakenAfterScreenUpdates() const { return afterScreenUpdates_; }

 private:
  std::string description_;
  bool afterScreenUpdates_;
};

}  // namespace kw
