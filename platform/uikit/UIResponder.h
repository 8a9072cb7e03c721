// UIResponder, UITouch and UIEvent: the objects a touch travels through. A touch is bound to
// the view that the hit test found when it began and is delivered to that view's touch
// methods; a view that does not handle a phase passes it to its next responder (its view
// controller, then its superview), as the platform does. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/UICoordinateSpace.h"
#include "platform/uikit/UIGeometry.h"

namespace kw {

class UIView;
class UIWindow;
class UIEvent;
class UITouch;

using UITouchSet = std::vector<std::shared_ptr<UITouch>>;

class UIResponder : public std::enable_shared_from_this<UIResponder> {
 public:
  virtual ~UIResponder() = default;

  // The next object in the responder chain, or nullptr at its end.
  virtual std::shared_ptr<UIResponder> nextResponder() const { return nullptr; }

  // Each default passes the touches on to nextResponder().
  virtual void touchesBegan(const UITouchSet& touches, const UIEvent& event);
  virtual void touchesMoved(const UITouchSet& touches, const UIEvent& event);
  virtual void touchesEnded(const UITouchSet& touches, const UIEvent& event);
  virtual void touchesCancelled(const UITouchSet& touches, const UIEvent& event);

  // This object as the caller's type: nullptr when it is not a T, or when no shared_ptr
  // owns it (an object on the stack, or one being destroyed).
  template <typename T>
  std::shared_ptr<T> sharedAs() {
    return std::dynamic_pointer_cast<T>(weak_from_this().lock());
  }
  template <typename T>
  std::shared_ptr<const T> sharedAs() const {
    return std::dynamic_pointer_cast<const T>(weak_from_this().lock());
  }
};

enum class UITouchPhase { Began = 0, Moved = 1, Stationary = 2, Ended = 3, Cancelled = 4 };

enum UIEventType : int64_t {
  UIEventTypeTouches = 0,
  UIEventTypeMotion = 1,
  UIEventTypeRemoteControl = 2,
};

class UITouch {
 public:
  UITouchPhase phase() const { return phase_; }
  // Seconds on the platform clock when the touch last changed.
  double timestamp() const { return timestamp_; }
  uint64_t tapCount() const { return tapCount_; }
  // The view the touch began in (its hit-test view) and that view's window.
  std::shared_ptr<UIView> view() const { return view_.lock(); }
  std::shared_ptr<UIWindow> window() const { return window_.lock(); }
  // The touch's location in `view`'s coordinates (a view); nullptr means the window's.
  CGPoint locationInView(const UICoordinateSpace* view) const;
  CGPoint previousLocationInView(const UICoordinateSpace* view) const;

 private:
  friend class UIWindow;
  UITouchPhase phase_ = UITouchPhase::Began;
  double timestamp_ = 0;
  uint64_t tapCount_ = 1;
  CGPoint locationInWindow_;
  CGPoint previousLocationInWindow_;
  std::weak_ptr<UIView> view_;
  std::weak_ptr<UIWindow> window_;
};

class UIEvent {
 public:
  explicit UIEvent(UIEventType type = UIEventTypeTouches, double timestamp = 0)
      : type_(type), timestamp_(timestamp) {}
  UIEventType type() const { return type_; }
  double timestamp() const { return timestamp_; }
  const UITouchSet& allTouches() const { return touches_; }
  void setTouches(UITouchSet touches) { touches_ = std::move(touches); }

 private:
  UIEventType type_;
  double timestamp_;
  UITouchSet touches_;
};

}  // namespace kw
