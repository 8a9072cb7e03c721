// FontPreviewWebViewController: the preview of one font, opened from every font list with
// the font's type code and name. For now the screen shows the font's name as its title; the
// preview page itself comes with the web screens.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/uikit/UIViewController.h"

class FontPreviewWebViewController : public kw::UIViewController {
 public:
  FontPreviewWebViewController() = default;
  std::string className() const override { return "FontPreviewWebViewController"; }

  int64_t fontType() const { return fontType_; }
  void setFontType(int64_t type) { fontType_ = type; }
  const std::string& fontName() const { return fontName_; }
  // Also titles the screen with the name.
  void setFontName(std::string name);

 private:
  int64_t fontType_ = 0;
  std::string fontName_;
};
