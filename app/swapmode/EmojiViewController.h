// EmojiViewController: the Swap Mode screen of the colour emoji font (slot 9, Apple Color
// Emoji). Its font rows open the preview of the font like every script screen.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/swapmode/ScriptViewControllers.h"
#include "platform/uikit/UIAlertView.h"

// The Emoji screen's detail button: prepareEmojiPreviewImages, then pushes its preview (type 7, the
// font's name) onto `screen`'s navigation controller; on any failure shows the generic error alert
// instead. True when the preview was pushed.
bool showEmojiPreviewOfFont(kw::UIViewController& screen, const std::shared_ptr<Font>& font);

// showGenericErrorAlert: "Kernwell", "TXT_UNEXPECTED_ERROR", one "TXT_OK" button.
void showGenericErrorAlert(kw::UIViewController& screen);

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
