/*
 * Lays out and presses a toolbar's items. setItems stores the list, and frameOfItemAtIndex places
 * each item using estimated content widths. Touch handling maps a finger to an item index with
 * itemAtPoint and keeps that index in touchedItem_ from touchesBegan to touchesEnded. The front
 * end finds items by name through pressItemNamed and sees them through textDescription.
 */
#include "platform/uikit/UIToolbar.h"

#include <algorithm>
#include <utility>

#include "platform/uikit/UIImage.h"

namespace kw {

namespace {

// The bar's margin at each end, the gap between neighbouring items, and the room one character
// of a title takes with the bar's font.
constexpr double kMargin = 12;
constexpr double kGap = 8;
constexpr double kCharacterWidth = 9;
// Added on each side of an image or a title, so a 4-character title takes 4 * 9 + 2 * 8 = 52
// points.
constexpr double kTitlePadding = 8;

std::string nameOf(const UIBarButtonItem& item) {
  return item.title().empty() ? item.accessibilityLabel() : item.title();
}

// The width an item takes on the bar: its own width, else its content's.
double contentWidth(const UIBarButtonItem& item) {
  if (item.width() > 0) return item.width();
  if (item.customView()) return item.customView()->frame().size.width;
  if (item.image()) return item.image()->size().width + 2 * kTitlePadding;
  return static_cast<double>(nameOf(item).size()) * kCharacterWidth + 2 * kTitlePadding;
}

}  // namespace

void UIToolbar::setItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool) {
  std::erase(items, nullptr);
  items_ = std::move(items);
  // An index into the old list means nothing in the new one, so a touch in progress is forgotten.
  touchedItem_.reset();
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

std::vector<std::shared_ptr<UIBarButtonItem>> UIToolbar::shownItems() const {
  std::vector<std::shared_ptr<UIBarButtonItem>> shown;
  for (const auto& item : items_) {
    if (!item->isFlexibleSpace()) shown.push_back(item);
  }
  return shown;
}

CGRect UIToolbar::frameOfItemAtIndex(size_t index) const {
  if (index >= items_.size()) return CGRectZero;
  double fixed = 0;
  size_t flexible = 0;
  for (const auto& item : items_) {
    if (item->isFlexibleSpace()) {
      ++flexible;
    } else {
      fixed += contentWidth(*item);
    }
  }
  const double height = bounds().size.height;
  // With n items there are n - 1 gaps. For example, take a 320-wide bar with two fixed items of
  // 100 points in all and one flexible space: room = 320 - 24 - 100 - 16 = 180, and all of it goes
  // to the flexible space.
  const double gaps = items_.size() > 1 ? kGap * static_cast<double>(items_.size() - 1) : 0;
  const double room = std::max(0.0, bounds().size.width - 2 * kMargin - fixed - gaps);
  const double flexibleWidth = flexible > 0 ? room / static_cast<double>(flexible) : 0;
  double x = kMargin;
  // The loop needs no end test: index was checked against the size above, so it returns when i
  // reaches index.
  for (size_t i = 0;; ++i) {
    const double width = items_[i]->isFlexibleSpace() ? flexibleWidth : contentWidth(*items_[i]);
    if (i == index) return CGRectMake(x, 0, width, height);
    x += width + kGap;
  }
}

std::optional<size_t> UIToolbar::itemAtPoint(CGPoint point) const {
  if (!pointInside(point, nullptr)) return std::nullopt;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i]->isFlexibleSpace()) continue;
    CGRect frame = frameOfItemAtIndex(i);
    if (point.x >= CGRectGetMinX(frame) && point.x < CGRectGetMaxX(frame)) return i;
  }
  return std::nullopt;
}

void UIToolbar::touchesBegan(const UITouchSet& touches, const UIEvent&) {
  touchedItem_.reset();
  if (touches.empty()) return;
  touchedItem_ = itemAtPoint(touches.front()->locationInView(this));
}

void UIToolbar::touchesEnded(const UITouchSet& touches, const UIEvent&) {
  std::optional<size_t> touched = std::exchange(touchedItem_, std::nullopt);
  if (touches.empty() || !touched) return;
  // Lifting the finger over a different item, or over none, presses nothing.
  if (itemAtPoint(touches.front()->locationInView(this)) != touched) return;
  auto item = items_[*touched];
  item->press(item);  // does nothing for a disabled item
}

void UIToolbar::touchesCancelled(const UITouchSet&, const UIEvent&) {
  touchedItem_.reset();
}

std::string UIToolbar::textDescription() const {
  std::string text;
  size_t index = 0;
  for (const auto& item : shownItems()) {
    if (!text.empty()) text += " | ";
    // The index counts only shown items, so flexible spaces take no number.
    std::string entry = std::to_string(index++) + " " + nameOf(*item);
    text += item->isEnabled() ? entry : "(" + entry + ")";
  }
  return text;
}

}  // namespace kw
