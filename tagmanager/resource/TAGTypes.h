// TAGTypes: conversions between the container's typed values (TAGPValue) and the plain
// objects the rest of the tag manager and the application work with, and the parsing of text
// into numbers and booleans.
//
// A plain object (TAGObject) is a shared, immutable kw::Value; nullptr is nil. Its kinds:
// strings, integer numbers (int64-able), real numbers (double-able), booleans (the form a
// TAGBoolean takes; a boolean is never a number here), arrays and dictionaries. Data, dates
// and null values are objects of no kind the conversions know.
//
// Every conversion succeeds: when the input does not fit, it logs an error through TAGLog and
// returns the per-type default object. The defaults are shared objects made once; objects are
// shared, never copied, so a default is told apart by identity (isDefault...; compare the
// pointers), never by content: an empty string or a real 0 that comes from data is never a
// default. The three zero defaults are distinct zeros: integer 0 values that read as 0
// everywhere yet are each a different object.
//
// Typed values, unlike objects, are copied (the runtime copies them into templates, lists and
// maps), so the default value carries its mark in itself (TAGPRuntimeMark) and every copy of
// it is the default too: isDefaultValue() reads the mark. The conversions carry it across:
// valueToObject() of a marked value is defaultString(), objectToValue() of defaultString() is
// defaultValue().
//
// Stateless apart from the defaults; thread-safe.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"
#include "tagmanager/proto/tagmanager.pb.h"

// A plain object of the tag manager; nullptr is nil.
using TAGObject = std::shared_ptr<const kw::Value>;
// A typed value as the tag manager shares it.
using TAGPValuePtr = std::shared_ptr<const TAGPValue>;

// Makes a plain object of a Value.
inline TAGObject TAGMakeObject(kw::Value value) {
  return std::make_shared<const kw::Value>(std::move(value));
}

// A number that reads as 0 and is told apart from every other number by identity.
class TAGDistinctZero {
 public:
  TAGDistinctZero() = delete;
  // A new distinct zero: an integer 0 held by an object of its own.
  static TAGObject distinctZero() { return TAGMakeObject(kw::Value(int64_t{0})); }
};

class TAGTypes {
 public:
  TAGTypes() = delete;

  // The defaults, each always the same object.
  static TAGObject defaultObject() { return nullptr; }
  static const TAGObject& defaultInt64();    // a distinct zero
  static const TAGObject& defaultDouble();   // another distinct zero
  static const TAGObject& defaultNumber();   // a third distinct zero
  static const TAGObject& defaultString();   // an empty string
  static const TAGObject& defaultBoolean();  // a boolean NO
  static const TAGObject& defaultList();     // an empty array
  static const TAGObject& defaultMap();      // an empty dictionary
  // objectToValue() of defaultString(): a String value with the empty text and the mark of
  // the default.
  static const TAGPValuePtr& defaultValue();
  // True when `value` is the default value or a copy of it (it carries the mark); false for
  // an empty text that comes from data, and for null.
  static bool isDefaultValue(const TAGPValue* value);
  // True when `object` is defaultString() itself.
  static bool isDefaultString(const TAGObject& object) { return object == defaultString(); }

  // From objects; each accepts nil.
  // Text of an object: nil gives defaultString(); an array "[a, b]"; a dictionary "{k=v, l=w}"
  // in its own order; numbers in plain decimal or the shortest form that reads back (3 for
  // 3.0); booleans "true" and "false"; strings as they are; other objects their description.
  static TAGObject objectToString(const TAGObject& object);
  // A number (integer or real) itself; anything else printed and parsed with parseNumber().
  static TAGObject objectToNumber(const TAGObject& object);
  // A new integer: an integer of the same value; a real truncated toward zero, saturating at
  // the 64-bit range (NaN gives defaultInt64()); anything else printed and parsed with
  // parseInt64().
  static TAGObject objectToInt64(const TAGObject& object);
  // A new real: a real of the same value, an integer converted; anything else printed and
  // parsed with parseDouble().
  static TAGObject objectToDouble(const TAGObject& object);
  // A boolean itself; anything else printed and parsed with parseBoolean().
  static TAGObject objectToBoolean(const TAGObject& object);

  // From values: valueToObject(), then the matching conversion above. `value` may be null.
  static TAGObject valueToString(const TAGPValue* value);
  static TAGObject valueToNumber(const TAGPValue* value);
  static TAGObject valueToInt64(const TAGPValue* value);
  static TAGObject valueToDouble(const TAGPValue* value);
  static TAGObject valueToBoolean(const TAGPValue* value);

  // The plain object of a value, or nil when it has none (null value, macro references,
  // function ids, tag references, lists, maps or templates holding such a value, maps whose
  // key and value counts differ, templates with a token whose text is defaultString()). The
  // default value gives defaultString() itself. Map keys become their text (objectToString());
  // of keys with equal text the later one wins.
  static TAGObject valueToObject(const TAGPValue* value);

  // The typed value of an object: strings become String values, arrays List values, and
  // dictionaries Map values (String keys in the dictionary's order), integers Integer
  // values, reals String values of their text, booleans Boolean values, defaultString() the
  // default value. Anything else (nil, null, data, dates), and any array or dictionary holding
  // such an object, gives defaultValue() after an error line.
  static TAGPValuePtr objectToValue(const TAGObject& object);

  // Value builders.
  static TAGPValuePtr functionIdToValue(std::string_view functionId);
  // A MacroReference value with containsReferences set and the escapings (numbers of
  // TAGPValue::Escaping) copied.
  static TAGPValuePtr macroReferenceToValue(std::string_view macroName,
                                            std::span<const int32_t> escapings = {});
  // A Template value of the tokens in order; containsReferences when any token has it.
  static TAGPValuePtr templateToValue(std::initializer_list<TAGPValuePtr> tokens);
  static TAGPValuePtr templateToValue(std::span<const TAGPValuePtr> tokens);

  // Number kinds: an integer Value is int64-able, a real Value double-able; nothing else is
  // either (booleans included).
  static bool isInt64ableNumber(const TAGObject& object);
  static bool isDoubleableNumber(const TAGObject& object);
  // A number's 64-bit integer reading (reals truncated and saturated, NaN 0); for anything
  // else logs "getInt64 did not receive NSNumber" and gives 0.
  static int64_t getInt64(const TAGObject& object);
  // A number's double reading; for anything else logs "getDouble did not receive NSNumber"
  // and gives 0.0.
  static double getDouble(const TAGObject& object);

  // Parsing. numberWithString() reads, after leading ASCII white space, either a whole-text
  // 64-bit integer ([+-]digits, an integer object) or a whole-text decimal number with
  // optional sign, fraction and exponent (a real object); anything else, trailing blanks,
  // "inf", "nan", hexadecimal and locale forms included, gives nil. Integer text beyond the
  // 64-bit range reads as a real; a decimal beyond the range of doubles reads as infinity.
  static TAGObject numberWithString(std::string_view text);
  // The number of numberWithString(), or defaultNumber() after an error line.
  static TAGObject parseNumber(std::string_view text);
  // parseNumber(), then a new integer of its integer reading (truncated toward zero,
  // saturating); defaultNumber() gives defaultInt64().
  static TAGObject parseInt64(std::string_view text);
  // parseNumber(), then a new real of its reading; defaultNumber() gives defaultDouble().
  static TAGObject parseDouble(std::string_view text);
  // "true" or "false" in any case as a new boolean; anything else defaultBoolean() after an
  // error line.
  static TAGObject parseBoolean(std::string_view text);

  // Conveniences for callers that want the payload: the text of a string object ("" for
  // anything else), the truth of a boolean object (false for anything else).
  static const std::string& text(const TAGObject& object);
  static bool truth(const TAGObject& object);
};
