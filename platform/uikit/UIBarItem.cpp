/*
 * Fills in the bar-button parts that need code: the title and style a system item starts with,
 * what a tap does, and how right-hand navigation items are stored. A system item keeps its
 * systemItem() even if setTitle later changes its title.
 */
#include "platform/uikit/UIBarItem.h"

namespace kw {

namespace {

std::string systemItemTitle(UIBarButtonSystemItem item) {
  switch (item) {
    case UIBarButtonSystemItem::Done:
      return "Done";
    case UIBarButtonSystemItem::Cancel:
      return "Cancel";
    case UIBarButtonSystemItem::Edit:
      return "Edit";
    case UIBarButtonSystemItem::Save:
      return "Save";
    case UIBarButtonSystemItem::Add:
      return "+";
    case UIBarButtonSystemItem::Refresh:
      return "Refresh";
    case UIBarButtonSystemItem::Action:
      return "Share";
    case UIBarButtonSystemItem::Stop:
      return "Stop";
    case UIBarButtonSystemItem::FlexibleSpace:
      return "";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from the integer 6.
  return "Item";
}

}  // namespace

UIBarButtonItem::UIBarButtonItem(UIBarButtonSystemItem item, Action action)
    : title_(systemItemTitle(item)),
      style_(item == UIBarButtonSystemItem::Done ? UIBarButtonItemStyle::Done
                                                 : UIBarButtonItemStyle::Bordered),
      action_(std::move(action)),
      systemItem_(item) {}

void UIBarButtonItem::press(const std::shared_ptr<UIBarButtonItem>& self) {
  // A disabled item, or one with no action, ignores the tap. `self` is passed through so the
  // action receives the item as its sender.
  if (enabled_ && action_) {
    auto action = action_;  // the action may replace itself
    action(self);
  }
}

void UINavigationItem::setRightBarButtonItems(std::vector<std::shared_ptr<UIBarButtonItem>> items) {
  // Dropping nulls lets rightBarButtonItem() return front() directly, and makes
  // setRightBarButtonItem(nullptr) leave an empty list.
  std::erase(items, nullptr);
  right_ = std::move(items);
}

}  // namespace kw
