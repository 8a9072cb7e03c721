/*
 * Image views start without touches; one built from an image is framed at the origin with the
 * image's point size, and describes itself as "<name>", or "<image>" when unnamed.
 */
#include "platform/uikit/UIImageView.h"

namespace kw {

UIImageView::UIImageView(CGRect frame) : UIView(frame) {
  setUserInteractionEnabled(false);
}

UIImageView::UIImageView(std::shared_ptr<UIImage> image)
    : UIView(image ? CGRect{CGPointZero, image->size()} : CGRectZero), image_(std::move(image)) {
  setUserInteractionEnabled(false);
}

std::string UIImageView::textDescription() const {
  if (!image_) return {};
  return "<" + (image_->name().empty() ? std::string("image") : image_->name()) + ">";
}

}  // namespace kw
