// UIWindow: the root of a view tree, with the controller whose view fills it. A window starts
// hidden; makeKeyAndVisible shows it, makes it the application's key window and lets its root
// controller appear. Touches for tests and the front end enter here: tap() and pan() build
// real touch sequences, hit-test them (event type touches) and deliver them through the
// responder chain. Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "platform/uikit/UIControllerEvents.h"
#include "platform/uikit/UIView.h"

namespace kw {

class UIViewController;

class UIWindow : public UIView, public UIControllerTree {
 public:
  explicit UIWindow(CGRect frame = CGRectZero);
  std::string className() const override { return "UIWindow"; }

  std::shared_ptr<UIViewController> rootViewController() const { return root_; }
  // Replaces the root controller: the old one disappears and the new one appears (when the
  // window is visible), and the new one's view fills the window. In a visible window the new
  // screen is displayed (the application's display observer hears of it) before the two
  // controllers hear viewDidDisappear and viewDidAppear.
  void setRootViewController(std::shared_ptr<UIViewController> controller);

  void makeKeyAndVisible();
  void makeKeyWindow();
  bool isKeyWindow() const;
  // Hiding a visible window makes its root controller disappear.
  void setHidden(bool hidden) override;
  double windowLevel() const { return windowLevel_; }
  void setWindowLevel(double level) { windowLevel_ = level; }

  // The controller shown on top: the root, or the last one presented above it.
  std::shared_ptr<UIViewController> topViewController() const;

  std::vector<std::shared_ptr<UIControllerEvents>> rotatingControllers() const override;
  std::vector<std::shared_ptr<UIControllerEvents>> allControllers() const override;

  // Delivers a touch sequence: the view hit at the first point (window coordinates) gets
  // began, moved for each later point, and ended. Returns the hit view (nullptr when
  // nothing took the touch). Timestamps are the platform clock's seconds, one per point;
  // when `timestamps` is empty every phase gets the clock's current time.
  std::shared_ptr<UIView> sendTouchSequence(const std::vector<CGPoint>& points,
                                            const std::vector<double>& timestamps = {});
  // The same with several fingers down together: `fingers[f]` is finger f's path, every path
  // as long as the first (nullptr, and nothing delivered, when they differ). The view hit at
  // the first finger's first point takes every finger; each phase carries all the touches.
  std::shared_ptr<UIView> sendMultiTouchSequence(const std::vector<std::vector<CGPoint>>& fingers,
                                                 const std::vector<double>& timestamps = {});
  // A tap at `point`.
  std::shared_ptr<UIView> tap(CGPoint point);
  // A pan from `from` to `to` in `steps` moves, spread over `duration` seconds starting now.
  std::shared_ptr<UIView> pan(CGPoint from, CGPoint to, int steps, double duration);

 private:
  std::shared_ptr<UIViewController> root_;
  double windowLevel_ = 0;
  bool visible_ = false;
};

}  // namespace kw
