// UIAlertView: a title, a message and buttons shown above everything until a button is
// pressed. Button indexes: the cancel button first (0) when there is one, then the others in
// order. Pressing a button tells the delegate clickedButtonAtIndex, then
// willDismissWithButtonIndex, and didDismissWithButtonIndex when the dismissal animation
// ends on the run loop. The application keeps a shown alert alive until it is dismissed.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/UIView.h"

namespace kw {

class UIAlertView;

class UIAlertViewDelegate {
 public:
  virtual ~UIAlertViewDelegate() = default;
  virtual void alertViewClickedButtonAtIndex(const std::shared_ptr<UIAlertView>&, int64_t) {}
  virtual void willPresentAlertView(const std::shared_ptr<UIAlertView>&) {}
  virtual void didPresentAlertView(const std::shared_ptr<UIAlertView>&) {}
  virtual void alertViewWillDismissWithButtonIndex(const std::shared_ptr<UIAlertView>&, int64_t) {}
  virtual void alertViewDidDismissWithButtonIndex(const std::shared_ptr<UIAlertView>&, int64_t) {}
  virtual void alertViewCancel(const std::shared_ptr<UIAlertView>&) {}
};

class UIAlertView : public UIView {
 public:
  // `delegate` may be null; it is held weakly.
  UIAlertView(std::string title, std::string message,
              const std::shared_ptr<UIAlertViewDelegate>& delegate,
              std::optional<std::string> cancelButtonTitle,
              std::vector<std::string> otherButtonTitles = {});
  std::string className() const override { return "UIAlertView"; }

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  const std::string& message() const { return message_; }
  void setMessage(std::string message) { message_ = std::move(message); }
  std::shared_ptr<UIAlertViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<UIAlertViewDelegate>& d) { delegate_ = d; }

  // Returns the new button's index.
  int64_t addButtonWithTitle(std::string title);
  int64_t numberOfButtons() const { return static_cast<int64_t>(buttons_.size()); }
  // "" for an index that names no button.
  std::string buttonTitleAtIndex(int64_t index) const;
  // -1 when there is no cancel button.
  int64_t cancelButtonIndex() const { return cancelIndex_; }
  bool isVisible() const { return visible_; }

  // Puts the alert on top (above every window); the delegate hears willPresent and
  // didPresent.
  void show();
  // What pressing button `index` does; false for an index that names no button or an alert
  // that is not shown.
  bool pressButtonAtIndex(int64_t index);
  // Dismisses in code: willDismiss now, didDismiss after the animation (at once when not
  // animated); clickedButtonAtIndex is not sent.
  void dismissWithClickedButtonIndex(int64_t index, bool animated);

  // The alerts shown now, oldest first; the last one is on top.
  static std::vector<std::shared_ptr<UIAlertView>> visibleAlerts();
  // Forgets every shown alert (tests that relaunch the application).
  static void resetForTesting();

 private:
  std::string title_;
  std::string message_;
  std::weak_ptr<UIAlertViewDelegate> delegate_;
  std::vector<std::string> buttons_;
  int64_t cancelIndex_ = -1;
  bool visible_ = false;
  bool dismissing_ = false;
};

}  // namespace kw
