// The Swap Mode screens of the scripts, each a SwapModeScriptViewController with its own
// title, screen name, font list, preview type, slots, check slots and suppress flag. The
// Emoji screen has a file of its own (EmojiViewController.h).
//
// Main thread only.
#pragma once

#include <string>

#include "app/swapmode/SwapModeScriptViewController.h"

// The description of each script screen.
SwapModeScript basicScript();
SwapModeScript emojiScript();
SwapModeScript arabicScript();
SwapModeScript chineseScript();
SwapModeScript hebrewScript();
SwapModeScript japaneseScript();
SwapModeScript khmerScript();
SwapModeScript koreanScript();
SwapModeScript thaiScript();

// Basic Latin: one font for the four Latin slots (DIN Alternate, Georgia, Keycaps, Helvetica).
class BasicViewController : public SwapModeScriptViewController {
 public:
  BasicViewController() : SwapModeScriptViewController(basicScript()) {}
  std::string className() const override { return "BasicViewController"; }
};

class ArabicViewController : public SwapModeScriptViewController {
 public:
  ArabicViewController() : SwapModeScriptViewController(arabicScript()) {}
  std::string className() const override { return "ArabicViewController"; }
};

class ChineseViewController : public SwapModeScriptViewController {
 public:
  ChineseViewController() : SwapModeScriptViewController(chineseScript()) {}
  std::string className() const override { return "ChineseViewController"; }
};

class HebrewViewController : public SwapModeScriptViewController {
 public:
  HebrewViewController() : SwapModeScriptViewController(hebrewScript()) {}
  std::string className() const override { return "HebrewViewController"; }
};

class JapaneseViewController : public SwapModeScriptViewController {
 public:
  JapaneseViewController() : SwapModeScriptViewController(japaneseScript()) {}
  std::string className() const override { return "JapaneseViewController"; }
};

class KhmerViewController : public SwapModeScriptViewController {
 public:
  KhmerViewController() : SwapModeScriptViewController(khmerScript()) {}
  std::string className() const override { return "KhmerViewController"; }
};

class KoreanViewController : public SwapModeScriptViewController {
 public:
  KoreanViewController() : SwapModeScriptViewController(koreanScript()) {}
  std::string className() const override { return "KoreanViewController"; }
};

class ThaiViewController : public SwapModeScriptViewController {
 public:
  ThaiViewController() : SwapModeScriptViewController(thaiScript()) {}
  std::string className() const override { return "ThaiViewController"; }
};
