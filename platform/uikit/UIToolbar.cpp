#include "platform/uikit/UIToolbar.h"

#include <algorithm>

namespace kw {

namespace {

std::string nameOf(const UIBarButtonItem& item) {
  return item.title().empty() ? item.accessibilityLabel() : item.title();
}

}  // namespace

void UIToolbar::setItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool) {
  std::erase(items, nullptr);
  items_ = std::move(items);
}

bool UIToolbar::pressItemNamed(std::string_view name) {
  for (const auto& item : items_) {
    if (!item->isFlexibleSpace() && item->isEnabled() && nameOf(*item) == name) {
      item->press(item);
      return true;
    }
  }
  return false;
}

std::string UIToolbar::textDescription() const {
  std::string text;
  for (const auto& item : items_) {
    if (item->isFlexibleSpace()) continue;
    if (!text.empty()) text += " | ";
    std::string name = nameOf(*item);
    text += item->isEnabled() ? name : "(" + name + ")";
  }
  return text;
}

}  // namespace kw
