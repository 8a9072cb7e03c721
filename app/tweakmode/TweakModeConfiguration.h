// The pending Tweak Mode configuration as the Tweak Mode screens read and edit it.
//
// The pending configuration is the dictionary DataProvider keeps (tweakModeConfigToBeApplied);
// the screens edit it in place, through references, and only the apply row saves it. It comes
// from a file that a person may have edited by hand, so nothing here trusts its shape: an
// entry that is not a dictionary reads as no entry and is replaced by a dictionary only when
// the user writes to it; a style value that is not a string is shown as its text. Reading
// never inserts anything, so a screen that is only looked at leaves the configuration as it
// was loaded.
//
// Main thread only.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UITableViewCell.h"

class Font;

namespace tweakmode {

// Top-level keys.
inline constexpr std::string_view kEnabledKey = "Enabled";
inline constexpr std::string_view kSizeDeltaKey = "SizeDelta";
// Configuration keys besides the applications' bundle identifiers.
inline constexpr std::string_view kBaseKey = "Base";
inline constexpr std::string_view kKeyboardKey = "Keyboard";
// Keys of an entry besides the style keys.
inline constexpr std::string_view kIncludedKey = "Included";
inline constexpr std::string_view kFontKey = "Font";
// Not a key of the configuration: asks the font chooser to fill all twelve styles at once.
inline constexpr std::string_view kAutoPairKey = "AutoPair";

inline constexpr size_t kStyleCount = 12;

// The twelve style keys, in their fixed order ("Regular" ... "UltraLightItalic").
const std::array<std::string_view, kStyleCount>& styleKeys();

// Where the tweak's package is offered in the package manager.
inline constexpr const char* kTweakModePackageURL = "cydia://package/com.kernwell.rorirezida";

// The pending configuration, edited in place by every Tweak Mode screen.
kw::Dictionary& pendingConfiguration();
// The configuration as last saved.
const kw::Dictionary& appliedConfiguration();

// Whether an application's bundle identifier can be its configuration key: not one of the
// configuration's own keys ("Enabled", "SizeDelta", "Base", "Keyboard") and text the file
// can hold.
bool isApplicationConfigKey(std::string_view bundleIdentifier);

// The entry dictionary of `configKey`, or nullptr when there is none or it is not a
// dictionary.
const kw::Dictionary* entryOf(const kw::Dictionary& config, std::string_view configKey);

// The entry of `configKey` in `config`, ready to be written. A missing entry (or one of the
// wrong shape) is replaced at once by an empty dictionary; `created` tells whether that
// happened. Every other key of `config` stays as it is.
kw::Dictionary& entryForWriting(kw::Dictionary& config, std::string_view configKey,
                                bool* created = nullptr);

// The entry of `configKey` in the pending configuration, ready to be written. A missing entry
// (or one of the wrong shape) is replaced at once by an empty dictionary; `created` tells
// whether that happened. The reference stays valid until the key is erased.
kw::Dictionary& pendingEntryForWriting(std::string_view configKey, bool* created = nullptr);

// The entry to write a chosen font into: a newly created entry of any key but "Base" is
// marked "Included", since choosing a font for an application means using it.
kw::Dictionary& pendingEntryForFontChoice(std::string_view configKey);

// What a style row (or the keyboard's "Font" row) shows for entry key `key`.
struct ValueDisplay {
  std::string text;
  kw::UIColor color;
};
// The pending value when there is one (`fallbackWord` for ""), in blue unless the applied
// configuration holds the same value; else the applied value or `fallbackWord`, dark gray.
ValueDisplay valueDisplay(std::string_view configKey, std::string_view key,
                          std::string_view fallbackWord);
// The same over given configurations.
ValueDisplay valueDisplayIn(const kw::Dictionary& applied, const kw::Dictionary& pending,
                            std::string_view configKey, std::string_view key,
                            std::string_view fallbackWord);

// The faces of a Tweak Mode font: the ".ttf" and ".otf" file names of a user font's folder,
// sorted (listing them also makes them readable for the tweak), or the PostScript names of a
// system family's faces.
std::vector<std::string> fontFaces(const Font& font);
// What a style key stores for `face` of `font`: "Name.font/face" for a user font (relative to
// "/Library/Kernwell/"), the PostScript name itself for a system family.
std::string styleValue(const Font& font, const std::string& face);

// A cell of `table`'s reuse pool for `identifier`, or a new one of `style`.
std::shared_ptr<kw::UITableViewCell> reusableCell(const std::shared_ptr<kw::UITableView>& table,
                                                  const std::string& identifier,
                                                  kw::UITableViewCellStyle style);

// The text shown for a stored value: a string as it stands, anything else as its text.
std::string displayText(const kw::Value& value);

}  // namespace tweakmode
