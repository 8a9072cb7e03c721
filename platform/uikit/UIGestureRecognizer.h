// UIGestureRecognizer and the two recognisers the system uses (tap, pan). Recognisers are
// attached to views; a touch sequence is shown to every enabled recogniser of the hit view
// and its ancestors before the views see it. When one recognises and cancels touches in its
// view (the default), the view gets touchesCancelled and no more of the sequence. Of two
// recognisers that would both recognise in one sequence, the later one fails unless a
// delegate of either allows them together. After each sequence every recogniser is reset.
//
// Subclasses override the touch methods and move the state (setState); moving to began,
// changed, ended or cancelled sends the actions. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/uikit/UIGeometry.h"
#include "platform/uikit/UIResponder.h"

namespace kw {

class UIGestureRecognizer;
class UIView;

enum class UIGestureRecognizerState : int64_t {
  Possible = 0,
  Began = 1,
  Changed = 2,
  Ended = 3,  // also "recognized" for discrete gestures
  Cancelled = 4,
  Failed = 5,
};

class UIGestureRecognizerDelegate {
 public:
  virtual ~UIGestureRecognizerDelegate() = default;
  virtual bool gestureRecognizerShouldBegin(const std::shared_ptr<UIGestureRecognizer>&) {
    return true;
  }
  virtual bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(
      const std::shared_ptr<UIGestureRecognizer>&, const std::shared_ptr<UIGestureRecognizer>&) {
    return false;
  }
  virtual bool gestureRecognizerShouldReceiveTouch(const std::shared_ptr<UIGestureRecognizer>&,
                                                   const UITouch&) {
    return true;
  }
};

class UIGestureRecognizer : public std::enable_shared_from_this<UIGestureRecognizer> {
 public:
  using Action = std::function<void(UIGestureRecognizer& sender)>;

  UIGestureRecognizer() = default;
  virtual ~UIGestureRecognizer() = default;
  UIGestureRecognizer(const UIGestureRecognizer&) = delete;
  UIGestureRecognizer& operator=(const UIGestureRecognizer&) = delete;

  // Sends `action` to `target` (held weakly) with the recogniser as the caller's type.
  template <typename T, typename Sender>
  void addTarget(const std::shared_ptr<T>& target,
                 void (T::*action)(const std::shared_ptr<Sender>&)) {
    std::weak_ptr<T> weak = target;
    addAction(
        [weak, action](UIGestureRecognizer& sender) {
          auto t = weak.lock();
          if (!t) return;
          ((*t).*action)(std::dynamic_pointer_cast<Sender>(sender.weak_from_this().lock()));
        },
        target.get());
  }
  void addAction(Action action, const void* owner = nullptr);
  // Removes the actions of `owner` (all when null).
  void removeTarget(const void* owner);

  UIGestureRecognizerState state() const { return state_; }
  // Moves the state. Beginning (or recognising at once) asks the delegate and the touch
  // delivery first and fails instead when either refuses. Sends the actions for began,
  // changed, ended and cancelled.
  void setState(UIGestureRecognizerState state);

  std::shared_ptr<UIView> view() const;
  bool isEnabled() const { return enabled_; }
  // Disabling a recogniser that is recognising cancels it (the actions hear cancelled, after
  // the actions under way when it was disabled from one of them); it takes no more touches
  // until enabled again.
  void setEnabled(bool enabled);
  bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
  void setCancelsTouchesInView(bool cancels) { cancelsTouchesInView_ = cancels; }
  std::shared_ptr<UIGestureRecognizerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<UIGestureRecognizerDelegate>& d) { delegate_ = d; }

  // Where the current touch is, in `view` (a view; nullptr: the window).
  CGPoint locationInView(const UICoordinateSpace* view) const;
  // How many fingers the current sequence has down.
  uint64_t numberOfTouches() const { return touchCount_; }

  virtual void touchesBegan(const UITouchSet& touches, const UIEvent& event);
  virtual void touchesMoved(const UITouchSet& touches, const UIEvent& event);
  virtual void touchesEnded(const UITouchSet& touches, const UIEvent& event);
  virtual void touchesCancelled(const UITouchSet& touches, const UIEvent& event);
  // Back to possible after a sequence; subclasses clear their own state too.
  virtual void reset();

  // Used by UIView and UIWindow. `viewAsResponder` is the same view (nullptr with it), through
  // which the recogniser shares the view without knowing the view class.
  void attachToView(UIView* view, UIResponder* viewAsResponder) {
    view_ = view;
    viewAsResponder_ = viewAsResponder;
  }
  void setArbiter(std::function<bool(UIGestureRecognizer&)> arbiter) {
    arbiter_ = std::move(arbiter);
  }
  bool hasRecognized() const;

 protected:
  const std::shared_ptr<UITouch>& currentTouch() const { return touch_; }

 private:
  void sendActions();

  struct Entry {
    Action action;
    const void* owner;
  };
  std::vector<Entry> actions_;
  UIGestureRecognizerState state_ = UIGestureRecognizerState::Possible;
  UIView* view_ = nullptr;
  UIResponder* viewAsResponder_ = nullptr;
  bool enabled_ = true;
  bool cancelsTouchesInView_ = true;
  std::weak_ptr<UIGestureRecognizerDelegate> delegate_;
  std::function<bool(UIGestureRecognizer&)> arbiter_;
  std::shared_ptr<UITouch> touch_;
  uint64_t touchCount_ = 0;
  bool sendingActions_ = false;
  bool cancelWhenSent_ = false;
};

// Recognises one tap: the touch lifts within 10 points of where it went down.
class UITapGestureRecognizer : public UIGestureRecognizer {
 public:
  void touchesBegan(const UITouchSet& touches, const UIEvent& event) override;
  void touchesMoved(const UITouchSet& touches, const UIEvent& event) override;
  void touchesEnded(const UITouchSet& touches, const UIEvent& event) override;

 private:
  CGPoint start_;
};

// Recognises a drag of more than 10 points and follows it: began, changed at every move,
// ended when the finger lifts. Translation and velocity are in points (per second, from the
// touches' timestamps).
class UIPanGestureRecognizer : public UIGestureRecognizer {
 public:
  CGPoint translationInView(const UIView* view) const;
  void setTranslation(CGPoint translation, const UIView* view);
  CGPoint velocityInView(const UIView* view) const;

  void touchesBegan(const UITouchSet& touches, const UIEvent& event) override;
  void touchesMoved(const UITouchSet& touches, const UIEvent& event) override;
  void touchesEnded(const UITouchSet& touches, const UIEvent& event) override;
  void reset() override;

 private:
  CGPoint origin_;
  CGPoint last_;
  double lastTime_ = 0;
  CGPoint velocity_;
};

}  // namespace kw
