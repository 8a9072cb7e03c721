// GADIntrinsicImages: the built-in images of the full-screen screens: the browser's back and
// forward arrows, the close button and an invisible tap-area image. The pictured ones are kept
// as Base64 text of PNG files, one for single-density and one for double-density screens, and
// decoded on first use; each image is made once and kept for the process.
//
// Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "platform/uikit/UIImage.h"

class GADIntrinsicImages {
 public:
  enum class Picture { Back, Forward, Close };

  static GADIntrinsicImages& sharedInstance();
  // Decodes `picture` afresh for the screen as it is now (the kept images are decoded once).
  static std::shared_ptr<kw::UIImage> decodePicture(Picture picture);

  // 27 x 27 points.
  std::shared_ptr<kw::UIImage> browserBackButton();
  std::shared_ptr<kw::UIImage> browserForwardButton();
  // 25 x 25 points.
  std::shared_ptr<kw::UIImage> closeButton();
  // 10 x 10 points, fully transparent, at the screen's scale.
  std::shared_ptr<kw::UIImage> transparentImage();

  // The single-density text on a screen of density exactly 1, the double-density one
  // otherwise.
  static std::string_view chooseImage(std::string_view single, std::string_view doubleDensity);
  // The image of Base64 PNG text, at the screen's density as scale; nullptr when the text or
  // the PNG does not decode.
  static std::shared_ptr<kw::UIImage> imageWithBase64EncodedString(std::string_view text);

 private:
  std::once_flag backOnce_, forwardOnce_, closeOnce_, transparentOnce_;
  std::shared_ptr<kw::UIImage> back_, forward_, close_, transparent_;
};
