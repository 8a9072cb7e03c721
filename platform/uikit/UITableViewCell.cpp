/*
 * Builds a cell as a content view holding an image view and a text label, plus a detail label for
 * every style except Default, and positions them. The accessory is either a custom accessoryView
 * or, for the two detail types, a detail-disclosure button made on first need. placeAccessory
 * positions whichever applies, with the custom view taking precedence, and runs again on every
 * setFrame. layoutSubviews narrows the content view to leave room for an accessory and divides the
 * label area by style. Selection and highlight are only stored flags; reuse clears both.
 */
#include "platform/uikit/UITableViewCell.h"

#include <algorithm>

#include "platform/uikit/UITableView.h"

namespace kw {

namespace {
// kMargin is the left inset, and also the right inset when there is no accessory; kAccessoryWidth
// is the slot kept on the right for an accessory.
constexpr double kMargin = 15;
constexpr double kAccessoryWidth = 44;
}  // namespace

UITableViewCell::UITableViewCell(UITableViewCellStyle style,
                                 std::optional<std::string> reuseIdentifier)
    : UIView(CGRectMake(0, 0, 320, kDefaultHeight)),
      style_(style),
      reuseIdentifier_(std::move(reuseIdentifier)),
      contentView_(std::make_shared<UIView>(CGRectMake(0, 0, 320, kDefaultHeight))),
      textLabel_(std::make_shared<UILabel>()),
      imageView_(std::make_shared<UIImageView>()) {
  // The cell and its content view start 320 wide at the default height, and autoresizing keeps the
  // content view with the cell until layoutSubviews sets its frame.
  contentView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth |
                                    UIViewAutoresizingFlexibleHeight);
  addSubview(contentView_);
  contentView_->addSubview(imageView_);
  contentView_->addSubview(textLabel_);
  if (style != UITableViewCellStyle::Default) {
    detailTextLabel_ = std::make_shared<UILabel>();
    contentView_->addSubview(detailTextLabel_);
  }
}

void UITableViewCell::setAccessoryType(UITableViewCellAccessoryType type) {
  accessoryType_ = type;
  bool detail = type == UITableViewCellAccessoryType::DetailDisclosureButton ||
                type == UITableViewCellAccessoryType::DetailButton;
  // The button is made once and kept when switching between the two detail types; any other type
  // removes it.
  if (detail && !accessoryButton_) {
    accessoryButton_ = UIButton::buttonWithType(UIButtonType::DetailDisclosure);
    accessoryButton_->setAccessibilityLabel("More Info");
    // The button finds its table when tapped: the cell may be reused in another row.
    std::weak_ptr<UIResponder> weakCell = weak_from_this();
    accessoryButton_->addAction(
        [weakCell](UIControl&) {
          auto cell = std::dynamic_pointer_cast<UITableViewCell>(weakCell.lock());
          if (!cell) return;
          // The tap walks up the superviews to the nearest UITableView; a cell in no table ignores
          // the tap.
          for (auto v = cell->superview(); v; v = v->superview()) {
            if (auto table = std::dynamic_pointer_cast<UITableView>(v)) {
              table->accessoryButtonTappedInCell(*cell);
              return;
            }
          }
        },
        UIControlEventTouchUpInside);
  } else if (!detail && accessoryButton_) {
    accessoryButton_->removeFromSuperview();
    accessoryButton_ = nullptr;
  }
  placeAccessory();
}

void UITableViewCell::setAccessoryView(std::shared_ptr<UIView> view) {
  if (accessoryView_ && accessoryView_ != view) accessoryView_->removeFromSuperview();
  accessoryView_ = std::move(view);
  placeAccessory();
}

void UITableViewCell::placeAccessory() {
  double width = bounds().size.width;
  double height = bounds().size.height;
  if (accessoryView_) {
    // A custom view takes the button off screen, but the button is still held and returns when the
    // view is cleared.
    if (accessoryButton_) accessoryButton_->removeFromSuperview();
    CGRect f = accessoryView_->frame();
    // A view that brings its own x (a slider filling half the cell) keeps it.
    if (f.origin.x == 0) f.origin.x = width - kMargin - f.size.width;
    f.origin.y = (height - f.size.height) / 2;
    accessoryView_->setFrame(f);
    if (accessoryView_->superview().get() != this) addSubview(accessoryView_);
  } else if (accessoryButton_) {
    // The button fills the full height of the right 44-point slot, at x 276 in a cell 320 wide.
    accessoryButton_->setFrame(CGRectMake(width - kAccessoryWidth, 0, kAccessoryWidth, height));
    if (accessoryButton_->superview().get() != this) addSubview(accessoryButton_);
  }
  setNeedsLayout();
}

void UITableViewCell::setFrame(CGRect frame) {
  UIView::setFrame(frame);
  placeAccessory();
}

void UITableViewCell::setSelected(bool selected, bool) {
  selected_ = selected;
}

void UITableViewCell::setHighlighted(bool highlighted, bool) {
  highlighted_ = highlighted;
}

void UITableViewCell::prepareForReuse() {
  selected_ = false;
  highlighted_ = false;
}

void UITableViewCell::layoutSubviews() {
  double width = bounds().size.width;
  double height = bounds().size.height;
  bool hasAccessory = accessoryView_ || accessoryType_ != UITableViewCellAccessoryType::None;
  // Example: a cell 320 wide ends the content at 276 with an accessory and at 305 without. An
  // image 40 wide moves the text to x 70, leaving 206 or 235 points for the text.
  double right = width - (hasAccessory ? kAccessoryWidth : kMargin);
  contentView_->setFrame(CGRectMake(0, 0, right, height));
  double x = kMargin;
  if (imageView_->image()) {
    CGSize s = imageView_->image()->size();
    imageView_->setFrame(CGRectMake(x, (height - s.height) / 2, s.width, s.height));
    x += s.width + kMargin;
  } else {
    imageView_->setFrame(CGRectZero);
  }
  double textWidth = std::max(0.0, right - x);
  // Subtitle stacks the two labels in halves with 4-point gaps. Other styles with a detail label
  // place the labels side by side in equal halves, and Default gives the text label the whole
  // width.
  if (style_ == UITableViewCellStyle::Subtitle) {
    textLabel_->setFrame(CGRectMake(x, 4, textWidth, height / 2 - 4));
    detailTextLabel_->setFrame(CGRectMake(x, height / 2, textWidth, height / 2 - 4));
  } else if (detailTextLabel_) {
    textLabel_->setFrame(CGRectMake(x, 0, textWidth / 2, height));
    detailTextLabel_->setFrame(CGRectMake(x + textWidth / 2, 0, textWidth / 2, height));
  } else {
    textLabel_->setFrame(CGRectMake(x, 0, textWidth, height));
  }
}

}  // namespace kw
