// NSIndexPath (a section and a row) and UITableViewCell: one row of a table, in one of the
// platform's four styles, with a text label, a detail label (not in the default style), an
// image view and an accessory. A detail button accessory is a real button inside the cell, so
// a tap on it reaches the table as an accessory tap rather than a selection. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIView.h"

namespace kw {

struct NSIndexPath {
  int64_t section = 0;
  int64_t row = 0;
  static NSIndexPath indexPathForRowInSection(int64_t row, int64_t section) {
    return {section, row};
  }
  friend bool operator==(const NSIndexPath&, const NSIndexPath&) = default;
  friend auto operator<=>(const NSIndexPath&, const NSIndexPath&) = default;
};

enum class UITableViewCellStyle : int64_t { Default = 0, Value1 = 1, Value2 = 2, Subtitle = 3 };

enum class UITableViewCellAccessoryType : int64_t {
  None = 0,
  DisclosureIndicator = 1,
  DetailDisclosureButton = 2,
  Checkmark = 3,
  DetailButton = 4,
};

enum class UITableViewCellSelectionStyle : int64_t { None = 0, Blue = 1, Gray = 2, Default = 3 };

class UITableViewCell : public UIView {
 public:
  static constexpr double kDefaultHeight = 44;

  UITableViewCell(UITableViewCellStyle style, std::optional<std::string> reuseIdentifier);
  std::string className() const override { return "UITableViewCell"; }

  UITableViewCellStyle style() const { return style_; }
  const std::optional<std::string>& reuseIdentifier() const { return reuseIdentifier_; }

  const std::shared_ptr<UIView>& contentView() const { return contentView_; }
  const std::shared_ptr<UILabel>& textLabel() const { return textLabel_; }
  // nullptr in the default style.
  const std::shared_ptr<UILabel>& detailTextLabel() const { return detailTextLabel_; }
  const std::shared_ptr<UIImageView>& imageView() const { return imageView_; }

  UITableViewCellAccessoryType accessoryType() const { return accessoryType_; }
  void setAccessoryType(UITableViewCellAccessoryType type);
  // A custom accessory view takes the place of the accessory type.
  const std::shared_ptr<UIView>& accessoryView() const { return accessoryView_; }
  void setAccessoryView(std::shared_ptr<UIView> view);
  // The detail button of the detail accessory types (nullptr otherwise).
  const std::shared_ptr<UIButton>& accessoryButton() const { return accessoryButton_; }

  UITableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
  void setSelectionStyle(UITableViewCellSelectionStyle s) { selectionStyle_ = s; }
  bool isSelected() const { return selected_; }
  void setSelected(bool selected, bool animated = false);
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted, bool animated = false);

  // Called before the table hands the cell out again. Resets selection and highlight only:
  // content is the data source's to set, as on the platform.
  virtual void prepareForReuse();

  void setFrame(CGRect frame) override;
  void layoutSubviews() override;

 private:
  void placeAccessory();

  UITableViewCellStyle style_;
  std::optional<std::string> reuseIdentifier_;
  std::shared_ptr<UIView> contentView_;
  std::shared_ptr<UILabel> textLabel_;
  std::shared_ptr<UILabel> detailTextLabel_;
  std::shared_ptr<UIImageView> imageView_;
  UITableViewCellAccessoryType accessoryType_ = UITableViewCellAccessoryType::None;
  std::shared_ptr<UIView> accessoryView_;
  std::shared_ptr<UIButton> accessoryButton_;
  UITableViewCellSelectionStyle selectionStyle_ = UITableViewCellSelectionStyle::Blue;
  bool selected_ = false;
  bool highlighted_ = false;
};

}  // namespace kw
