/*
 * Builds each of the twelve slots' file lists from fixed names, adjusted by device model and
 * system version. It also holds the checks that gate stored names: compareNumeric orders version
 * strings, isSafeStoredName decides whether a name may become a path component, and
 * isSoundConfiguration applies that check to a whole configuration. slotAt builds a new value on
 * every call.
 */
#include "fontengine/FontModel.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/Value.h"

namespace fontengine {
namespace {

using R = FailureReporting;

// Every file of such a slot shares one family and one reporting rule, and none has an alternative
// name.
std::vector<SlotFile> filesOf(std::initializer_list<std::string_view> names,
                              std::string_view family, FailureReporting reporting) {
  std::vector<SlotFile> files;
  for (std::string_view name : names) {
    files.push_back(SlotFile{std::string(name), std::string(family), "", reporting});
  }
  return files;
}

// Slot 3: the prefixed system name is looked for first; the user font may also supply the
// file under the name without "_H_" / "_UH_".
std::vector<SlotFile> helveticaFiles() {
  static constexpr std::string_view kNames[] = {"_H_Helvetica.ttc",
                                                "_UH_Helvetica.ttc",
                                                "_H_HelveticaNeue.ttc",
                                                "_UH_HelveticaNeue.ttc",
                                                "_H_HelveticaNeueLights.ttc",
                                                "_UH_HelveticaNeueLights.ttc",
                                                "_H_HelveticaNeueInterface.ttc",
                                                "_UH_HelveticaNeueInterface.ttc",
                                                "_H_HelveticaNeueExtras.ttc",
                                                "_UH_HelveticaNeueExtras.ttc"};
  std::vector<SlotFile> files;
  for (size_t i = 0; i < std::size(kNames); ++i) {
    std::string name(kNames[i]);
    // find('_', 1) skips the leading underscore and finds the one after the prefix. So
    // "_H_Helvetica.ttc" gives "Helvetica.ttc" and "_UH_HelveticaNeue.ttc" gives
    // "HelveticaNeue.ttc".
    std::string alternative = name.substr(name.find('_', 1) + 1);
    // The first two names belong to Helvetica and the rest to Helvetica Neue. The last two, the
    // Extras pair, only warn when they fail.
    files.push_back(SlotFile{name, i < 2 ? "Helvetica" : "Helvetica Neue", alternative,
                             i < 8 ? R::kErrorText : R::kWarningOnly});
  }
  return files;
}

}  // namespace

Slot slotAt(size_t index, const SlotContext& context) {
  // Only the model's prefix is tested, so every iPad model takes the pad keyboard file in slot 2.
  const bool pad = context.deviceModel.starts_with("iPad");
  const bool from8 = isSystemVersionFrom8On(context.systemVersion);
  switch (index) {
    case 0:
      return {0, "DIN Alternate", kFontTypeBasic, false,
              filesOf({"DINAlternate-bold.ttf"}, "DIN Alternate", R::kOptionalErrorText)};
    case 1:
      return {
          1, "Georgia", kFontTypeBasic, false,
          filesOf({"Georgia.ttf", "GeorgiaBold.ttf", "GeorgiaItalic.ttf", "GeorgiaBoldItalic.ttf"},
                  "Georgia", R::kOptionalErrorText)};
    case 2:
      // Keycaps and emoji are the only two slots with copyEvenIfMissing set.
      return {2,
              "Keycaps",
              kFontTypeBasic,
              true,
              {SlotFile{pad ? "KeycapsPad.ttc" : "Keycaps.ttc", "Keycaps", "", R::kErrorText},
               SlotFile{"PhoneKeyCaps.ttf", ".PhoneKeyCaps", "", R::kWarningOnly}}};
    case 3:
      return {3, "Helvetica", kFontTypeBasic, false, helveticaFiles()};
    case 4:
      // From version 8 on, the Arabic slot is one collection file; before that it is three
      // separate files.
      return {4, "Geeza Pro", kFontTypeArabic, false,
              from8 ? filesOf({"GeezaPro.ttc"}, "Geeza Pro", R::kErrorText)
                    : filesOf({"GeezaPro.ttf", "GeezaProBold.ttf", "GeezaProLight.ttf"},
                              "Geeza Pro", R::kErrorText)};
    case 5:
      return {5, "Heiti", kFontTypeChinese, false,
              filesOf({"STHeiti-Light.ttc", "STHeiti-Medium.ttc", "STHeiti-Thin.ttc",
                       "STHeiti-UltraLight.ttc"},
                      "Heiti", R::kErrorText)};
    case 6:
      return {6, "Hiragino Kaku Gothic", kFontTypeJapanese, false,
              filesOf({"HiraginoKakuGothicW1.ttc", "HiraginoKakuGothicW2.ttc",
                       "HiraginoKakuGothicW3.ttc", "HiraginoKakuGothicW6.ttc"},
                      "Hiragino Kaku Gothic", R::kErrorText)};
    case 7:
      return {7, "Arial Hebrew", kFontTypeHebrew, false,
              filesOf({"ArialHB.ttc"}, "Arial Hebrew", R::kErrorText)};
    case 8:
      return {8, "Thonburi", kFontTypeThai, false,
              filesOf({"Thonburi.ttc"}, "Thonburi", R::kErrorText)};
    case 9:
      return {9, "Apple Color Emoji", kFontTypeEmoji, true,
              filesOf({"AppleColorEmoji.ttf", "AppleColorEmoji@2x.ttf"}, "Apple Color Emoji",
                      R::kEmojiSummary)};
    case 10:
      return {10, "Khmer Sangam MN", kFontTypeKhmer, false,
              filesOf({"KhmerSangamMN.ttf"}, "Khmer Sangam MN", R::kErrorText)};
    // Every index from 11 up lands here and is returned as slot 11.
    default:
      return {11, "Apple SD Gothic Neo", kFontTypeKorean, false,
              filesOf({"AppleSDGothic.otf", "AppleSDGothicNeo-Bold.otf",
                       "AppleSDGothicNeo-Light.otf", "AppleSDGothicNeo-Medium.otf",
                       "AppleSDGothicNeo-Regular.otf", "AppleSDGothicNeo-SemiBold.otf",
                       "AppleSDGothicNeo-Thin.otf", "AppleSDGothicNeo-UltraLight.otf"},
                      "Apple SD Gothic Neo", R::kErrorText)};
  }
}

std::vector<std::string> freshConfiguration() {
  return std::vector<std::string>(kSlotCount, std::string(kKernwellBackup));
}

int compareNumeric(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      // Compare digit runs by value: skip leading zeros, then longer run wins, then digits.
      size_t ia = i;
      size_t jb = j;
      while (ia < a.size() && a[ia] == '0') ++ia;
      while (jb < b.size() && b[jb] == '0') ++jb;
      size_t ea = ia;
      size_t eb = jb;
      while (ea < a.size() && isDigit(a[ea])) ++ea;
      while (eb < b.size() && isDigit(b[eb])) ++eb;
      // Leading zeros are already skipped, so a longer run is a larger number. For "10.3" against
      // "8", the runs "10" and "8" are compared, length 2 beats length 1, and the result is 1.
      if (ea - ia != eb - jb) return ea - ia < eb - jb ? -1 : 1;
      int digits = a.substr(ia, ea - ia).compare(b.substr(jb, eb - jb));
      if (digits != 0) return digits < 0 ? -1 : 1;
      i = ea;
      j = eb;
      continue;
    }
    // Other characters compare as unsigned bytes, so case matters and non-ASCII bytes sort after
    // ASCII.
    if (a[i] != b[j])
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
    ++i;
    ++j;
  }
  // With a common prefix, the longer string is larger: "8.0" against "8" returns 1, while "007"
  // against "7" returns 0.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool isSystemVersionFrom8On(std::string_view systemVersion) {
  // "7.1.2" gives -1 at its first run, so the result is false; "8" gives 0, so the result is true.
  return compareNumeric(systemVersion, "8") >= 0;
}

bool isPlainText(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string_view pathExtension(std::string_view fileName) {
  size_t dot = fileName.rfind('.');
  // A dot at position 0 gives no extension: ".hidden" gives "", "a.tar.gz" gives "gz", and "name."
  // also gives "".
  if (dot == std::string_view::npos || dot == 0) return {};
  return fileName.substr(dot + 1);
}

bool isSafeStoredName(std::string_view name) {
  // A NUL is a control character, so isPlainText refuses it too.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         isPlainText(name) && kw::isValidUtf8(name);
}

bool isSoundConfiguration(const std::vector<std::string>& config) {
  // A wrong count fails before any entry is looked at. A single unsafe entry, such as an empty
  // string, fails the whole configuration.
  if (config.size() != kSlotCount) return false;
  for (const std::string& entry : config) {
    if (!isSafeStoredName(entry)) return false;
  }
  return true;
}

}  // namespace fontengine
