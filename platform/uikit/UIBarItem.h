// The items shown in navigation and tab bars: UIBarButtonItem (a button with a target-style
// block), UINavigationItem (what a controller shows in the navigation bar) and UITabBarItem
// (what a controller shows in the tab bar). Plain objects; main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/UIImage.h"

namespace kw {

class UIView;

enum class UIBarButtonItemStyle : int64_t { Plain = 0, Bordered = 1, Done = 2 };

enum class UIBarButtonSystemItem : int64_t {
  Done = 0,
  Cancel = 1,
  Edit = 2,
  Save = 3,
  Add = 4,
  Refresh = 13,
  Action = 9,
  Stop = 14,
  FlexibleSpace = 5,
};

class UIBarButtonItem {
 public:
  using Action = std::function<void(const std::shared_ptr<UIBarButtonItem>& sender)>;

  UIBarButtonItem(std::string title, UIBarButtonItemStyle style, Action action = {})
      : title_(std::move(title)), style_(style), action_(std::move(action)) {}
  UIBarButtonItem(UIBarButtonSystemItem item, Action action = {});
  explicit UIBarButtonItem(std::shared_ptr<UIView> customView)
      : customView_(std::move(customView)) {}
  UIBarButtonItem(std::shared_ptr<UIImage> image, UIBarButtonItemStyle style, Action action = {})
      : style_(style), action_(std::move(action)), image_(std::move(image)) {}

  // The system item the item was made as, if any.
  std::optional<UIBarButtonSystemItem> systemItem() const { return systemItem_; }
  bool isFlexibleSpace() const { return systemItem_ == UIBarButtonSystemItem::FlexibleSpace; }
  const std::shared_ptr<UIImage>& image() const { return image_; }
  void setImage(std::shared_ptr<UIImage> image) { image_ = std::move(image); }
  // The item's width in points; 0 sizes it to its content.
  double width() const { return width_; }
  void setWidth(double width) { width_ = width; }
  bool isAccessibilityElement() const { return accessibilityElement_; }
  void setIsAccessibilityElement(bool v) { accessibilityElement_ = v; }
  const std::string& accessibilityLabel() const { return accessibilityLabel_; }
  void setAccessibilityLabel(std::string label) { accessibilityLabel_ = std::move(label); }

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  UIBarButtonItemStyle style() const { return style_; }
  void setStyle(UIBarButtonItemStyle style) { style_ = style; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  int64_t tag() const { return tag_; }
  void setTag(int64_t tag) { tag_ = tag; }
  const std::shared_ptr<UIView>& customView() const { return customView_; }
  void setAction(Action action) { action_ = std::move(action); }
  // What a tap on the item does: runs the action when enabled.
  void press(const std::shared_ptr<UIBarButtonItem>& self);

 private:
  std::string title_;
  UIBarButtonItemStyle style_ = UIBarButtonItemStyle::Plain;
  Action action_;
  std::shared_ptr<UIView> customView_;
  std::shared_ptr<UIImage> image_;
  std::optional<UIBarButtonSystemItem> systemItem_;
  double width_ = 0;
  bool accessibilityElement_ = false;
  std::string accessibilityLabel_;
  bool enabled_ = true;
  int64_t tag_ = 0;
};

class UINavigationItem {
 public:
  explicit UINavigationItem(std::string title = {}) : title_(std::move(title)) {}

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  const std::shared_ptr<UIView>& titleView() const { return titleView_; }
  void setTitleView(std::shared_ptr<UIView> view) { titleView_ = std::move(view); }
  const std::shared_ptr<UIBarButtonItem>& leftBarButtonItem() const { return left_; }
  void setLeftBarButtonItem(std::shared_ptr<UIBarButtonItem> item) { left_ = std::move(item); }
  // The right-hand items, the first at the right edge and the others leftwards from it.
  const std::vector<std::shared_ptr<UIBarButtonItem>>& rightBarButtonItems() const {
    return right_;
  }
  // Null entries are dropped.
  void setRightBarButtonItems(std::vector<std::shared_ptr<UIBarButtonItem>> items);
  // The item at the right edge, or nullptr when there is none.
  std::shared_ptr<UIBarButtonItem> rightBarButtonItem() const {
    return right_.empty() ? nullptr : right_.front();
  }
  // Makes `item` the only right-hand item (none for nullptr).
  void setRightBarButtonItem(std::shared_ptr<UIBarButtonItem> item) {
    setRightBarButtonItems({std::move(item)});
  }
  // The item shown as the back button of the next screen; nullptr shows this title.
  const std::shared_ptr<UIBarButtonItem>& backBarButtonItem() const { return back_; }
  void setBackBarButtonItem(std::shared_ptr<UIBarButtonItem> item) { back_ = std::move(item); }
  bool hidesBackButton() const { return hidesBackButton_; }
  void setHidesBackButton(bool hides) { hidesBackButton_ = hides; }

 private:
  std::string title_;
  std::shared_ptr<UIView> titleView_;
  std::shared_ptr<UIBarButtonItem> left_;
  std::vector<std::shared_ptr<UIBarButtonItem>> right_;
  std::shared_ptr<UIBarButtonItem> back_;
  bool hidesBackButton_ = false;
};

class UITabBarItem {
 public:
  UITabBarItem() = default;
  UITabBarItem(std::string title, std::shared_ptr<UIImage> image, int64_t tag)
      : title_(std::move(title)), image_(std::move(image)), tag_(tag) {}

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  const std::shared_ptr<UIImage>& image() const { return image_; }
  void setImage(std::shared_ptr<UIImage> image) { image_ = std::move(image); }
  int64_t tag() const { return tag_; }
  void setTag(int64_t tag) { tag_ = tag; }
  const std::string& badgeValue() const { return badgeValue_; }
  void setBadgeValue(std::string badge) { badgeValue_ = std::move(badge); }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }

 private:
  std::string title_;
  std::shared_ptr<UIImage> image_;
  int64_t tag_ = 0;
  std::string badgeValue_;
  bool enabled_ = true;
};

}  // namespace kw
