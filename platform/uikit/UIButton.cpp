/*
 * Keeps a button's title and image for each control state in maps keyed by the whole state bit
 * set. Lookups fall back to the normal state's entry. currentTitle and currentImage feed
 * UIControl's state() into these lookups, and textDescription builds a short bracketed label from
 * the results.
 */
#include "platform/uikit/UIButton.h"

namespace kw {

UIButton::UIButton(CGRect frame, UIButtonType type) : UIControl(frame), type_(type) {
  setOpaque(false);
}

std::shared_ptr<UIButton> UIButton::buttonWithType(UIButtonType type) {
  // These four types start at 22 x 22; every other type starts with a zero frame that the caller
  // must size.
  bool small = type == UIButtonType::DetailDisclosure || type == UIButtonType::InfoLight ||
               type == UIButtonType::InfoDark || type == UIButtonType::ContactAdd;
  return std::make_shared<UIButton>(small ? CGRectMake(0, 0, 22, 22) : CGRectZero, type);
}

void UIButton::setTitle(std::optional<std::string> title, uint64_t state) {
  if (title) {
    titles_[state] = std::move(*title);
  } else {
    // Passing nullopt removes the entry, so that state falls back to the normal title again.
    titles_.erase(state);
  }
}

std::optional<std::string> UIButton::titleForState(uint64_t state) const {
  // The match is on the whole bit set, so a title set for Highlighted (1) is not used in
  // Highlighted|Selected (5); that state falls back to Normal (0).
  if (auto it = titles_.find(state); it != titles_.end()) return it->second;
  if (auto it = titles_.find(UIControlStateNormal); it != titles_.end()) return it->second;
  return std::nullopt;
}

void UIButton::setImage(std::shared_ptr<UIImage> image, uint64_t state) {
  if (image) {
    images_[state] = std::move(image);
  } else {
    images_.erase(state);
  }
}

std::shared_ptr<UIImage> UIButton::imageForState(uint64_t state) const {
  if (auto it = images_.find(state); it != images_.end()) return it->second;
  if (auto it = images_.find(UIControlStateNormal); it != images_.end()) return it->second;
  return nullptr;
}

std::string UIButton::textDescription() const {
  if (auto title = currentTitle()) return "[" + *title + "]";
  // The image is used only when no title exists for the current state, counting the normal
  // fallback.
  if (auto image = currentImage()) return "[<" + image->name() + ">]";
  if (type_ == UIButtonType::DetailDisclosure || type_ == UIButtonType::InfoLight ||
      type_ == UIButtonType::InfoDark) {
    return "[(i)]";
  }
  // The accessibility label is the last resort, e.g. for a ContactAdd button with no title or
  // image.
  if (!accessibilityLabel().empty()) return "[" + accessibilityLabel() + "]";
  return "[]";
}

}  // namespace kw
