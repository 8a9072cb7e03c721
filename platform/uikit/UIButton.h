// UIButton: a control with a title and an image per control state; a tap inside sends
// touch-up-inside. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/UIControl.h"
#include "platform/uikit/UIImage.h"

namespace kw {

enum class UIButtonType : int64_t {
  Custom = 0,
  System = 1,
  DetailDisclosure = 2,
  InfoLight = 3,
  InfoDark = 4,
  ContactAdd = 5,
};

class UIButton : public UIControl {
 public:
  explicit UIButton(CGRect frame = CGRectZero, UIButtonType type = UIButtonType::Custom);
  // A button of `type`; the detail and info types come at their platform size (22 x 22).
  static std::shared_ptr<UIButton> buttonWithType(UIButtonType type);
  std::string className() const override { return "UIButton"; }

  UIButtonType buttonType() const { return type_; }
  void setTitle(std::optional<std::string> title, uint64_t state);
  // The title for `state`, falling back to the normal state's, as the platform does.
  std::optional<std::string> titleForState(uint64_t state) const;
  std::optional<std::string> currentTitle() const { return titleForState(state()); }
  void setImage(std::shared_ptr<UIImage> image, uint64_t state);
  std::shared_ptr<UIImage> imageForState(uint64_t state) const;
  std::shared_ptr<UIImage> currentImage() const { return imageForState(state()); }
  bool showsTouchWhenHighlighted() const { return showsTouchWhenHighlighted_; }
  void setShowsTouchWhenHighlighted(bool v) { showsTouchWhenHighlighted_ = v; }

  // "[title]", "[<image>]", "[(i)]" for a detail button, "[]" for an empty one.
  std::string textDescription() const override;

 private:
  UIButtonType type_;
  std::map<uint64_t, std::string> titles_;
  std::map<uint64_t, std::shared_ptr<UIImage>> images_;
  bool showsTouchWhenHighlighted_ = false;
};

}  // namespace kw
