// FontPreviewWebViewController: what a user font looks like before it is applied. A small
// generated page declares the font's file as the web font "Kernwell" and shows a sample
// sentence of the font's script in an editable text area; an emoji font shows the images
// the Emoji screen cut out of it instead. The page is built anew on every appearance and
// refresh; offline the no-connection page shows, as in the browser.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "app/web/KernwellWebViewController.h"
#include "platform/uikit/UIBarItem.h"

class FontPreviewWebViewController : public KernwellWebViewController {
 public:
  // init: title "TXT_PREVIEW" and a refresh button.
  FontPreviewWebViewController();
  std::string className() const override { return "FontPreviewWebViewController"; }

  // A font type code (0 to 9 for the user font folders, 10 for a Tweak Mode user font).
  int64_t fontType() const { return fontType_; }
  void setFontType(int64_t type) { fontType_ = type; }
  // A font's name, an unported file's name (type 8), or a path below "/Library/Kernwell/"
  // (type 10).
  const std::string& fontName() const { return fontName_; }
  void setFontName(std::string name) { fontName_ = std::move(name); }

  // loadHtml, then the screen name "Font preview - <name>" and one screen view.
  void viewWillAppear(bool animated) override;
  // The preview page when online, else the no-connection page.
  void loadHtml() override;
  void reload() { loadHtml(); }
  void loadPreviewHtml();

  // The page for the current type and name.
  std::string previewHtml() const;
  // The font's source declaration; the name is percent-encoded into the file URLs.
  std::string getFontSrc() const;
  // The sample sentence of the font's script.
  std::string getFontPreviewText() const;

 private:
  int64_t fontType_ = 0;
  std::string fontName_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // watched by the refresh action
};

// The emoji page: images 427 to 849 of the scratch folder, refreshed past the cache.
std::string emojiPreviewHtml();
