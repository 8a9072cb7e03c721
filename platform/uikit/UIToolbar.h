// UIToolbar: a bar of UIBarButtonItems along an edge of a screen. Flexible spaces share the
// room left between the other items. The text front end shows the items' titles (or
// accessibility labels for image items) in order and a tap presses one.
//
// Main thread only.
#pragma once

#include <memory>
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
  std::string textDescription() const override;

 private:
  std::vector<std::shared_ptr<UIBarButtonItem>> items_;
  std::optional<UIColor> tintColor_;
};

}  // namespace kw
