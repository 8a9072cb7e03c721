// UIToolbar: a bar of UIBarButtonItems along an edge of a screen. Items sit side by side
// between the bar's margins, each as wide as its width (or its content), and flexible spaces
// share the room left. A tap presses the enabled item under the finger, as a button would
// (the finger lifted over the item it went down on). The text front end shows the items'
// titles (or accessibility labels for image items) in order, each with its index, and its
// "toolbar N" command taps item N at its place.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/UIBarItem.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIView.h"

namespace kw {

class UIToolbar : public UIView {
 public:
  explicit UIToolbar(CGRect frame = CGRectZero) : UIView(frame) {}
  std::string className() const override { return "UIToolbar"; }

  const std::vector<std::shared_ptr<UIBarButtonItem>>& items() const { return items_; }
  // Null entries are dropped.
  void setItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool animated = false);
  const std::optional<UIColor>& tintColor() const { return tintColor_; }
  void setTintColor(std::optional<UIColor> color) { tintColor_ = color; }

  // Presses the first enabled item whose title or accessibility label is `name`; false when
  // there is none.
  bool pressItemNamed(std::string_view name);
  // The items a person sees (every item but the flexible spaces), in order; the front end's
  // indexes count these.
  std::vector<std::shared_ptr<UIBarButtonItem>> shownItems() const;
  // Where item `index` of items() sits, in the bar's coordinates; CGRectZero past the end.
  CGRect frameOfItemAtIndex(size_t index) const;
  // "0 Back | 1 Forward | (2 Share)": the shown items with their indexes, disabled ones in
  // parentheses.
  std::string textDescription() const override;

  void touchesBegan(const UITouchSet& touches, const UIEvent& event) override;
  void touchesEnded(const UITouchSet& touches, const UIEvent& event) override;
  void touchesCancelled(const UITouchSet& touches, const UIEvent& event) override;

 private:
  // The index in items() of the enabled, pressable item at `point`, if any.
  std::optional<size_t> itemAtPoint(CGPoint point) const;

  std::vector<std::shared_ptr<UIBarButtonItem>> items_;
  // The item the finger went down on, pressed when it lifts over the same item.
  std::optional<size_t> touchedItem_;
  std::optional<UIColor> tintColor_;
};

}  // namespace kw
