#include "app/web/FontPreviewWebViewController.h"

void FontPreviewWebViewController::setFontName(std::string name) {
  fontName_ = std::move(name);
  setTitle(fontName_);
}
