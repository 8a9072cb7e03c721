#include "app/swapmode/ScriptViewControllers.h"

#include "fontengine/FontModel.h"

using namespace fontengine;

SwapModeScript basicScript() {
  // The Latin slots are partly optional (DIN Alternate and Georgia may be missing from a
  // font), so their missing files are not reported.
  return {"TXT_BASIC",         "Swap Mode - Basic", &DataProvider::availableFonts,
          kFontTypeBasic,      {0, 1, 2, 3},        {0, 1, 2, 3},
          true};
}

SwapModeScript emojiScript() {
  return {"TXT_EMOJI", "Swap Mode - Emoji", &DataProvider::availableEmojiFonts,
          kFontTypeEmoji, {9}, {9}, false};
}

SwapModeScript arabicScript() {
  return {"TXT_ARABIC", "Swap Mode - Arabic", &DataProvider::availableArabicFonts,
          kFontTypeArabic, {2, 4}, {4}, false};
}

SwapModeScript chineseScript() {
  return {"TXT_CHINESE", "Swap Mode - Chinese", &DataProvider::availableChineseFonts,
          kFontTypeChinese, {5}, {5}, false};
}

SwapModeScript hebrewScript() {
  return {"TXT_HEBREW", "Swap Mode - Hebrew", &DataProvider::availableHebrewFonts,
          kFontTypeHebrew, {0, 1, 2, 3, 7}, {7}, true};
}

SwapModeScript japaneseScript() {
  return {"TXT_JAPANESE", "Swap Mode - Japanese", &DataProvider::availableJapaneseFonts,
          kFontTypeJapanese, {6}, {6}, false};
}

SwapModeScript khmerScript() {
  return {"TXT_KHMER", "Swap Mode - Khmer", &DataProvider::availableKhmerFonts,
          kFontTypeKhmer, {10}, {10}, false};
}

SwapModeScript koreanScript() {
  return {"TXT_KOREAN", "Swap Mode - Korean", &DataProvider::availableKoreanFonts,
          kFontTypeKorean, {2, 3, 11}, {11}, false};
}

SwapModeScript thaiScript() {
  return {"TXT_THAI", "Swap Mode - Thai", &DataProvider::availableThaiFonts,
          kFontTypeThai, {0, 1, 2, 3, 8}, {8}, true};
}
