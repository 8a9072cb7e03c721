/*
 * Keeps the alerts on screen in one process-wide list, oldest first, and runs each button press
 * through the alert's delegate. show appends the alert, and a press reports the click and then
 * dismisses. Dismissal removes the alert from the list at once but clears visible_ only when the
 * UITransition completion runs, so a dismissing alert can be neither shown nor pressed again
 * meanwhile.
 */
#include "platform/uikit/UIAlertView.h"

#include <algorithm>

#include "platform/foundation/Singleton.h"
#include "platform/uikit/UITransition.h"

namespace kw {

namespace {

std::vector<std::shared_ptr<UIAlertView>>& shownAlerts() {
  static std::vector<std::shared_ptr<UIAlertView>> alerts;
  return alerts;
}

// Every registered test reset empties the list, so alerts shown in one launch are not seen by the
// next.
[[maybe_unused]] const bool gShownAlertsReset = registerTestReset([] { shownAlerts().clear(); });

constexpr double kAlertDismissDuration = 0.25;

}  // namespace

UIAlertView::UIAlertView(std::string title, std::string message,
                         const std::shared_ptr<UIAlertViewDelegate>& delegate,
                         std::optional<std::string> cancelButtonTitle,
                         std::vector<std::string> otherButtonTitles)
    : UIView(CGRectMake(0, 0, 270, 140)),
      title_(std::move(title)),
      message_(std::move(message)),
      delegate_(delegate) {
  // The cancel button takes index 0 and the others follow: cancel "No" with others {"Yes",
  // "Later"} gives 0 No, 1 Yes, 2 Later.
  if (cancelButtonTitle) {
    cancelIndex_ = 0;
    buttons_.push_back(std::move(*cancelButtonTitle));
  }
  for (auto& other : otherButtonTitles) buttons_.push_back(std::move(other));
}

int64_t UIAlertView::addButtonWithTitle(std::string title) {
  buttons_.push_back(std::move(title));
  return static_cast<int64_t>(buttons_.size()) - 1;
}

std::string UIAlertView::buttonTitleAtIndex(int64_t index) const {
  if (index < 0 || index >= numberOfButtons()) return {};
  return buttons_[static_cast<size_t>(index)];
}

void UIAlertView::show() {
  if (visible_) return;
  auto self = sharedAs<UIAlertView>();
  if (auto d = delegate_.lock()) d->willPresentAlertView(self);
  visible_ = true;
  shownAlerts().push_back(self);
  if (auto d = delegate_.lock()) d->didPresentAlertView(self);
}

bool UIAlertView::pressButtonAtIndex(int64_t index) {
  // A press is refused while the dismissal fade runs, because visible_ stays true until the
  // completion.
  if (!visible_ || dismissing_ || index < 0 || index >= numberOfButtons()) return false;
  auto self = sharedAs<UIAlertView>();
  if (auto d = delegate_.lock()) d->alertViewClickedButtonAtIndex(self, index);
  dismissWithClickedButtonIndex(index, true);
  return true;
}

void UIAlertView::dismissWithClickedButtonIndex(int64_t index, bool animated) {
  if (!visible_ || dismissing_) return;
  auto self = sharedAs<UIAlertView>();
  dismissing_ = true;
  if (auto d = delegate_.lock()) d->alertViewWillDismissWithButtonIndex(self, index);
  // The alert leaves the screen at once; its delegate hears about it when the fade ends.
  auto& alerts = shownAlerts();
  alerts.erase(std::remove(alerts.begin(), alerts.end(), self), alerts.end());
  // The completion captures self, which keeps the alert alive until didDismiss is sent even though
  // the list no longer holds it.
  UITransition::start(animated, kAlertDismissDuration, [self, index] {
    self->visible_ = false;
    self->dismissing_ = false;
    if (auto d = self->delegate_.lock()) d->alertViewDidDismissWithButtonIndex(self, index);
  });
}

std::vector<std::shared_ptr<UIAlertView>> UIAlertView::visibleAlerts() {
  return shownAlerts();
}

void UIAlertView::resetForTesting() {
  shownAlerts().clear();
}

}  // namespace kw
