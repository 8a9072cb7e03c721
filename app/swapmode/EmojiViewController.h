// EmojiViewController: the Swap Mode screen of the colour emoji font (slot 9, Apple Color
// Emoji). Its font rows open the preview of the font like every script screen.
//
// Main thread only.
#pragma once

#include <string>

#include "app/swapmode/EmojiPreviewImages.h"
#include "app/swapmode/ScriptViewControllers.h"
#include "platform/uikit/UIAlertView.h"

class EmojiViewController : public SwapModeScriptViewController, public kw::UIAlertViewDelegate {
 public:
  EmojiViewController() : SwapModeScriptViewController(emojiScript()) {}
  std::string className() const override { return "EmojiViewController"; }

 protected:
  // The emoji preview shows the font's own glyph images, cut out of its file first.
  void showPreviewOfFont(const std::shared_ptr<Font>& font) override {
    showEmojiPreviewOfFont(*this, font);
  }
};
