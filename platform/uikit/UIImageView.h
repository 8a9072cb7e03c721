// UIImageView: shows one image. Takes no touches by default. Main thread only.
#pragma once

#include <memory>

#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIView.h"

namespace kw {

class UIImageView : public UIView {
 public:
  explicit UIImageView(CGRect frame = CGRectZero);
  // Sized to the image, as initWithImage: does.
  explicit UIImageView(std::shared_ptr<UIImage> image);
  std::string className() const override { return "UIImageView"; }

  const std::shared_ptr<UIImage>& image() const { return image_; }
  void setImage(std::shared_ptr<UIImage> image) { image_ = std::move(image); }
  const std::shared_ptr<UIImage>& highlightedImage() const { return highlightedImage_; }
  void setHighlightedImage(std::shared_ptr<UIImage> image) { highlightedImage_ = std::move(image); }
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted) { highlighted_ = highlighted; }

  CGSize sizeThatFits(CGSize) const override { return image_ ? image_->size() : CGSizeZero; }
  // "<image name>" or "" without an image.
  std::string textDescription() const override;

 private:
  std::shared_ptr<UIImage> image_;
  std::shared_ptr<UIImage> highlightedImage_;
  bool highlighted_ = false;
};

}  // namespace kw
