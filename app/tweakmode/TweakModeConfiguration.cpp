/*
 * Gives the Tweak Mode screens one place to read and write two configuration dictionaries: the
 * pending one held by DataProvider and the applied one held by PersistentDataManager. The reading
 * helpers (entryOf, entryValue, valueDisplayIn) only look values up. They return nullptr or a
 * fallback word when an entry is missing or is not a dictionary. Every write that adds an entry
 * goes through entryForWriting, so a screen that is only viewed leaves the pending dictionary
 * unchanged. valueDisplayIn compares a pending value with the applied one to choose the detail
 * color, which lets screens mark unsaved edits. The remaining helpers turn a font into face names
 * and stored style values, and reuse table cells.
 */
#include "app/tweakmode/TweakModeConfiguration.h"

#include "fontengine/DataProvider.h"
#include "fontengine/FontModel.h"
#include "fontengine/PersistentDataManager.h"
#include "fontengine/Utilities.h"
#include "platform/fonts/UIFont.h"
#include "platform/uikit/UITableView.h"

namespace tweakmode {
namespace {

// The value under `key` in the entry of `configKey`, or nullptr.
const kw::Value* entryValue(const kw::Dictionary& config, std::string_view configKey,
                            std::string_view key) {
  // entryOf returns nullptr both for a missing key and for a value that is not a dictionary, so a
  // hand-edited scalar entry reads here as absent.
  const kw::Dictionary* entry = entryOf(config, configKey);
  if (!entry) return nullptr;
  auto found = entry->find(key);
  // A missing key also yields nullptr, which valueDisplayIn treats as "no value at this level".
  return found == entry->end() ? nullptr : &found->second;
}

// "" means no font of its own, which the row names by its fallback word.
std::string shownText(const kw::Value& value, std::string_view fallbackWord) {
  const std::string* text = value.asString();
  // Only an empty string is replaced by the fallback word; a non-empty string, or a value of
  // another type, goes through displayText.
  if (text && text->empty()) return std::string(fallbackWord);
  return displayText(value);
}

}  // namespace

const std::array<std::string_view, kStyleCount>& styleKeys() {
  // Static constexpr, so the returned reference stays valid for the whole program; the array type
  // rejects more than kStyleCount names.
  static constexpr std::array<std::string_view, kStyleCount> keys = {
      "Regular", "Italic",      "Bold", "BoldItalic", "Medium",     "MediumItalic",
      "Light",   "LightItalic", "Thin", "ThinItalic", "UltraLight", "UltraLightItalic"};
  return keys;
}

kw::Dictionary& pendingConfiguration() {
  // A reference into the provider's own dictionary, so edits through it change the pending
  // configuration in place with no copy-back step.
  return DataProvider::dataProvider()->tweakModeConfigToBeApplied();
}

const kw::Dictionary& appliedConfiguration() {
  // Read-only; it changes only when the apply row saves the pending configuration.
  return PersistentDataManager::persistentDataManager()->tweakModeAppliedConfig();
}

std::vector<std::string> fontFaces(const Font& font) {
  // User fonts are folders listed through Utilities; any other type is treated as a system family
  // and asked of UIFont by name.
  if (font.type() == fontengine::kFontTypeTweakModeUser) {
    return Utilities::utilities()->getFontStylesInFolder(font.name());
  }
  return kw::UIFont::fontNamesForFamilyName(font.name());
}

std::string styleValue(const Font& font, const std::string& face) {
  // Example: a user font "Foo" with face "Bar.ttf" stores "Foo.font/Bar.ttf"; a system face name
  // is stored unchanged.
  if (font.type() == fontengine::kFontTypeTweakModeUser) return font.name() + ".font/" + face;
  return face;
}

std::shared_ptr<kw::UITableViewCell> reusableCell(const std::shared_ptr<kw::UITableView>& table,
                                                  const std::string& identifier,
                                                  kw::UITableViewCellStyle style) {
  // The reuse pool is tried first; a reused cell keeps the style it was made with, so each
  // identifier should be used with a single style.
  if (auto cell = table->dequeueReusableCellWithIdentifier(identifier)) return cell;
  return std::make_shared<kw::UITableViewCell>(style, identifier);
}

std::string displayText(const kw::Value& value) {
  // Strings are shown verbatim; numbers, booleans and other values use the value's own
  // description.
  if (const std::string* text = value.asString()) return *text;
  return value.description();
}

bool isApplicationConfigKey(std::string_view bundleIdentifier) {
  // The four reserved names are rejected first, so an application whose bundle identifier equals
  // one of them cannot overwrite a top-level setting.
  for (std::string_view ownKey : {kEnabledKey, kSizeDeltaKey, kBaseKey, kKeyboardKey}) {
    if (bundleIdentifier == ownKey) return false;
  }
  // Both checks must pass: plain text for the font engine and valid UTF-8 for the file.
  return fontengine::isPlainText(bundleIdentifier) && kw::isValidUtf8(bundleIdentifier);
}

const kw::Dictionary* entryOf(const kw::Dictionary& config, std::string_view configKey) {
  auto found = config.find(configKey);
  // asDictionary yields nullptr for a non-dictionary value, so callers see the same result as for
  // a missing key.
  return found == config.end() ? nullptr : found->second.asDictionary();
}

kw::Dictionary& pendingEntryForWriting(std::string_view configKey, bool* created) {
  return entryForWriting(pendingConfiguration(), configKey, created);
}

kw::Dictionary& entryForWriting(kw::Dictionary& config, std::string_view configKey, bool* created) {
  auto found = config.find(configKey);
  // isNew covers both a missing key and a value of the wrong type.
  bool isNew = found == config.end() || !found->second.isDictionary();
  if (isNew) {
    // A hand-edited entry of the wrong shape cannot be edited; the user's first write
    // replaces it, as it would create a missing one.
    found = config.insert_or_assign(std::string(configKey), kw::Value(kw::Dictionary{})).first;
  }
  // `created` is optional; callers that pass nullptr do not learn whether an entry was made.
  if (created) *created = isNew;
  // Cannot be null here: the value either was already a dictionary or was just replaced by one.
  return *found->second.asDictionary();
}

kw::Dictionary& pendingEntryForFontChoice(std::string_view configKey) {
  bool created = false;
  kw::Dictionary& entry = pendingEntryForWriting(configKey, &created);
  // "Included" is set only when the entry is new, so an existing entry whose switch the user
  // turned off stays off; the Base entry never gets the key.
  if (created && configKey != kBaseKey) entry.insert_or_assign(std::string(kIncludedKey), true);
  return entry;
}

ValueDisplay valueDisplay(std::string_view configKey, std::string_view key,
                          std::string_view fallbackWord) {
  // Binds the live applied and pending dictionaries; valueDisplayIn holds the logic.
  return valueDisplayIn(appliedConfiguration(), pendingConfiguration(), configKey, key,
                        fallbackWord);
}

ValueDisplay valueDisplayIn(const kw::Dictionary& appliedConfig,
                            const kw::Dictionary& pendingConfig, std::string_view configKey,
                            std::string_view key, std::string_view fallbackWord) {
  const kw::Value* applied = entryValue(appliedConfig, configKey, key);
  const kw::Value* pending = entryValue(pendingConfig, configKey, key);
  // A pending value takes precedence over the applied one.
  if (pending) {
    // Example: applied "A" and pending "A" shows "A" in dark gray; pending "B" shows "B" in blue,
    // as does any pending value with nothing applied.
    bool saved = applied && *applied == *pending;
    return {shownText(*pending, fallbackWord),
            saved ? kw::UIColor::darkGrayColor() : kw::UIColor::blueColor()};
  }
  // With nothing pending, the text is the applied value or the fallback word, always in dark gray.
  return {applied ? shownText(*applied, fallbackWord) : std::string(fallbackWord),
          kw::UIColor::darkGrayColor()};
}

}  // namespace tweakmode
