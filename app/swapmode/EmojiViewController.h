// EmojiViewController: the Swap Mode screen of the colour emoji font (slot 9, Apple Color
// Emoji). Its font rows open the preview of the font like every script screen.
//
// Main thread only.
#pragma once

#include <string>

#include "app/swapmode/ScriptViewControllers.h"

class EmojiViewController : public SwapModeScriptViewController {
 public:
  EmojiViewController() : SwapModeScriptViewController(emojiScript()) {}
  std::string className() const override { return "EmojiViewController"; }
};
