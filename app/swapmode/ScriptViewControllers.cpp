/*
 * Builds the description each script screen is constructed from. Each function returns a fresh
 * SwapModeScript by value, filled with designated initializers in member order. The font list is
 * named by a DataProvider member rather than held as a list. The slots a screen covers and its
 * narrower check slots are given separately, along with the flag that suppresses missing-file
 * errors for optional slots.
 */
#include "app/swapmode/ScriptViewControllers.h"

#include "fontengine/FontModel.h"

using namespace fontengine;

// Basic lists exactly the four Latin slots in both lists. The same four also appear in the slots
// of Hebrew and Thai, and two or one of them in Korean and Arabic.
SwapModeScript basicScript() {
  // Missing files of the optional Latin slots (DIN Alternate, Georgia) are not reported.
  return {.titleKey = "TXT_BASIC",
          .screenName = "Swap Mode - Basic",
          .fonts = &DataProvider::availableFonts,
          .fontType = kFontTypeBasic,
          .slots = {0, 1, 2, 3},
          .checkSlots = {0, 1, 2, 3},
          .suppressOptionalMissingFilesErrors = true};
}

SwapModeScript emojiScript() {
  return {.titleKey = "TXT_EMOJI",
          .screenName = "Swap Mode - Emoji",
          .fonts = &DataProvider::availableEmojiFonts,
          .fontType = kFontTypeEmoji,
          .slots = {9},
          .checkSlots = {9},
          .suppressOptionalMissingFilesErrors = false};
}

// Slot 2, a Latin slot, is among Arabic's slots, but only slot 4 is among its check slots.
SwapModeScript arabicScript() {
  return {.titleKey = "TXT_ARABIC",
          .screenName = "Swap Mode - Arabic",
          .fonts = &DataProvider::availableArabicFonts,
          .fontType = kFontTypeArabic,
          .slots = {2, 4},
          .checkSlots = {4},
          .suppressOptionalMissingFilesErrors = false};
}

SwapModeScript chineseScript() {
  return {.titleKey = "TXT_CHINESE",
          .screenName = "Swap Mode - Chinese",
          .fonts = &DataProvider::availableChineseFonts,
          .fontType = kFontTypeChinese,
          .slots = {5},
          .checkSlots = {5},
          .suppressOptionalMissingFilesErrors = false};
}

// Hebrew, like Thai, lists the four Latin slots with one more slot (7 here) and sets the suppress
// flag as Basic does; only that extra slot is checked.
SwapModeScript hebrewScript() {
  return {.titleKey = "TXT_HEBREW",
          .screenName = "Swap Mode - Hebrew",
          .fonts = &DataProvider::availableHebrewFonts,
          .fontType = kFontTypeHebrew,
          .slots = {0, 1, 2, 3, 7},
          .checkSlots = {7},
          .suppressOptionalMissingFilesErrors = true};
}

SwapModeScript japaneseScript() {
  return {.titleKey = "TXT_JAPANESE",
          .screenName = "Swap Mode - Japanese",
          .fonts = &DataProvider::availableJapaneseFonts,
          .fontType = kFontTypeJapanese,
          .slots = {6},
          .checkSlots = {6},
          .suppressOptionalMissingFilesErrors = false};
}

SwapModeScript khmerScript() {
  return {.titleKey = "TXT_KHMER",
          .screenName = "Swap Mode - Khmer",
          .fonts = &DataProvider::availableKhmerFonts,
          .fontType = kFontTypeKhmer,
          .slots = {10},
          .checkSlots = {10},
          .suppressOptionalMissingFilesErrors = false};
}

// Korean lists Latin slots 2 and 3 besides 11 and checks only 11, without the suppress flag.
SwapModeScript koreanScript() {
  return {.titleKey = "TXT_KOREAN",
          .screenName = "Swap Mode - Korean",
          .fonts = &DataProvider::availableKoreanFonts,
          .fontType = kFontTypeKorean,
          .slots = {2, 3, 11},
          .checkSlots = {11},
          .suppressOptionalMissingFilesErrors = false};
}

SwapModeScript thaiScript() {
  return {.titleKey = "TXT_THAI",
          .screenName = "Swap Mode - Thai",
          .fonts = &DataProvider::availableThaiFonts,
          .fontType = kFontTypeThai,
          .slots = {0, 1, 2, 3, 8},
          .checkSlots = {8},
          .suppressOptionalMissingFilesErrors = true};
}
