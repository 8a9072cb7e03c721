// UIControl: a view that turns touches into control events and sends them to its targets.
// Targets are held weakly: an action whose target has gone is skipped. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/uikit/UIView.h"

namespace kw {

enum UIControlEvents : uint64_t {
  UIControlEventTouchDown = 1 << 0,
  UIControlEventTouchDownRepeat = 1 << 1,
  UIControlEventTouchDragInside = 1 << 2,
  UIControlEventTouchDragOutside = 1 << 3,
  UIControlEventTouchDragEnter = 1 << 4,
  UIControlEventTouchDragExit = 1 << 5,
  UIControlEventTouchUpInside = 1 << 6,
  UIControlEventTouchUpOutside = 1 << 7,
  UIControlEventTouchCancel = 1 << 8,
  UIControlEventValueChanged = 1 << 12,
  UIControlEventAllEvents = 0xFFFFFFFF,
};

enum UIControlState : uint64_t {
  UIControlStateNormal = 0,
  UIControlStateHighlighted = 1 << 0,
  UIControlStateDisabled = 1 << 1,
  UIControlStateSelected = 1 << 2,
};

class UIControl : public UIView {
 public:
  using Action = std::function<void(UIControl& sender)>;

  using UIView::UIView;
  std::string className() const override { return "UIControl"; }

  // Sends `action` to `target` (held weakly) for `events`. The action takes the sender as
  // the caller's control type: void (T::*)(const std::shared_ptr<UISwitch>&).
  template <typename T, typename Sender>
  void addTarget(const std::shared_ptr<T>& target,
                 void (T::*action)(const std::shared_ptr<Sender>&), uint64_t events) {
    std::weak_ptr<T> weak = target;
    addAction(
        [weak, action](UIControl& sender) {
          auto t = weak.lock();
          if (!t) return;
          auto typed = std::dynamic_pointer_cast<Sender>(sender.weak_from_this().lock());
          ((*t).*action)(typed);
        },
        events, target.get());
  }
  // A block action; `owner` lets removeTarget find it again (may be null).
  void addAction(Action action, uint64_t events, const void* owner = nullptr);
  // Removes the actions of `owner` (every action when null) for the given events.
  void removeTarget(const void* owner, uint64_t events);
  size_t actionCount() const { return actions_.size(); }
  // Runs every action registered for any of `events`, in the order they were added.
  void sendActionsForControlEvents(uint64_t events);

  bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool enabled) { enabled_ = enabled; }
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected) { selected_ = selected; }
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool highlighted) { highlighted_ = highlighted; }
  uint64_t state() const;

  // A disabled control takes no touches.
  std::shared_ptr<UIView> hitTest(CGPoint point, const UIEvent* event) override;

  void touchesBegan(const UITouchSet& touches, const UIEvent& event) override;
  void touchesMoved(const UITouchSet& touches, const UIEvent& event) override;
  void touchesEnded(const UITouchSet& touches, const UIEvent& event) override;
  void touchesCancelled(const UITouchSet& touches, const UIEvent& event) override;

 protected:
  // Tracking hooks, in the platform's shape; defaults only follow the touch.
  virtual bool beginTrackingWithTouch(const UITouch& touch, const UIEvent& event);
  virtual bool continueTrackingWithTouch(const UITouch& touch, const UIEvent& event);
  virtual void endTrackingWithTouch(const UITouch& touch, const UIEvent& event);
  bool touchIsInside(const UITouch& touch) const;

 private:
  struct Entry {
    Action action;
    uint64_t events;
    const void* owner;
  };
  std::vector<Entry> actions_;
  bool enabled_ = true;
  bool selected_ = false;
  bool highlighted_ = false;
  bool tracking_ = false;
};

}  // namespace kw
