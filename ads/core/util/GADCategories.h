// Small helpers every part of the ads library uses on texts, dictionaries, numbers and views,
// each one rule: URL-parameter escaping, typed dictionary reads, short number texts, MD5
// texts, JSON in and out, the dictionary setters of the request parameters, and where a view
// stands on the screen.
//
// Pure functions except GADViewUtilities (main thread, like the views it reads); thread-safe
// otherwise. The image of a view (gad_render) is the ad web view's (GADWebView.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIView.h"

// A copy of `text` with every byte but the unreserved URL characters ("A"-"Z", "a"-"z",
// "0"-"9", "-", ".", "_", "~") percent-escaped, so it stands as one query key or value.
std::string gad_stringByEscapingAsURLParameter(std::string_view text);

// True when the two texts are equal once each has lost one trailing "/".
bool gad_isEquivalentToURLString(std::string_view text, std::string_view other);

// The kinds of value gad_objectForKey tells apart (the platform's value classes).
enum class GADValueKind { Number, String, Array, Dictionary, Data, Date };

// True when `value` is of `kind` (booleans count as numbers).
bool gad_valueIsKindOf(const kw::Value& value, GADValueKind kind);
// The value under `key` when it is of `kind`, else nullptr. Points into `dictionary`.
const kw::Value* gad_objectForKey(const kw::Dictionary& dictionary, std::string_view key,
                                  GADValueKind kind);

// The number -1, as the library's "no value" amount.
kw::Value gad_negativeOne();

// `number` written with "%f", then trailing zeros and a trailing point removed: 2.5 gives
// "2.5", 320.0 "320", 0.0 "0", -0.25 "-0.25".
std::string gad_shortStringWithCGFloat(double number);

// The MD5 digest of the text's bytes up to its first NUL, as 32 lower-case hexadecimal
// digits; nullopt when the text is not UTF-8.
std::optional<std::string> gad_MD5String(std::string_view text);
// 16 digest bytes as 32 lower-case hexadecimal digits.
std::string gad_stringWithMD5Bytes(const std::array<uint8_t, 16>& bytes);

// Always true; the application's start-up checks that these helpers are linked.
bool gad_staticLibraryCategoriesAreLoaded();

// The JSON value a text holds (a bare string or number allowed), or the platform's error.
kw::Result<kw::Value> gad_decodedJSONObjectError(std::string_view text);
// The JSON text of `dictionary` (pretty-printed or compact), or the internal error 2
// "Invalid JSON object." when it holds something JSON cannot carry.
kw::Result<std::string> gad_JSONStringPretty(const kw::Dictionary& dictionary, bool pretty);

// Stores `value` under `key` only when there is one.
void gad_setIfNotNilObject(kw::Dictionary& dictionary, const std::optional<kw::Value>& value,
                           std::string_view key);
// Stores "1" for true and "0" for false.
void gad_setStringForBoolValue(kw::Dictionary& dictionary, bool value, std::string_view key);
// Stores "1" for true; removes the key for false.
void gad_setStringIfTrueForBoolValue(kw::Dictionary& dictionary, bool value, std::string_view key);
// Stores gad_shortStringWithCGFloat(value).
void gad_setStringForCGFloat(kw::Dictionary& dictionary, double value, std::string_view key);

class GADViewUtilities {
 public:
  // Where `view` stands on `screen`: {"x", "y", "width", "height"} (numbers) of its frame in
  // screen coordinates and "visible" (a boolean): not hidden, and its frame reaches into the
  // screen's application frame. nullopt when the view has no superview or no window.
  static std::optional<kw::Dictionary> positionOfView(const kw::UIView& view,
                                                      const kw::UIScreen& screen);
};

// "any" 1, "portrait" 2, "landscape" 3; anything else (case matters) 0.
int64_t GADOrientationFromString(std::string_view text);
