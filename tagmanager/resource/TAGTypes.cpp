/*
 * Converts between typed values (TAGPValue), plain objects (TAGObject) and numbers, booleans and
 * texts parsed from text. The valueTo* functions rebuild a plain object through plainObject and
 * then apply the objectTo* coercions, while objectToValue goes back through fillValue. A failed
 * conversion logs an error line and yields a per-kind default object; these live for the whole
 * process and are told apart by identity, and the default typed value maps to and from the default
 * string. Number parsing first tries a whole-text 64-bit integer, then checks a strict decimal
 * grammar before reading the text in the C locale.
 */
#include "tagmanager/resource/TAGTypes.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/foundation/Format.h"
#include "platform/text/Ascii.h"
#include "tagmanager/support/TAGBoolean.h"
#include "tagmanager/support/TAGLog.h"

namespace {

// Each default function keeps its result in a function-local static, so there is one object per
// kind for the whole process. Different kinds are different objects even when their values are
// equal.
const TAGObject& makeDefault(kw::Value value) {
  // Never destroyed: defaults are compared by address from any thread until the very end.
  return *new TAGObject(TAGMakeObject(std::move(value)));
}

// text() returns a reference, so the empty case needs a string that outlives every caller.
const std::string& emptyText() {
  static const auto* text = new std::string();
  return *text;
}

// Truncates toward zero, saturating at the 64-bit range; NaN has no integer reading.
std::optional<int64_t> saturatingInt64(double d) {
  if (std::isnan(d)) return std::nullopt;
  if (d >= 9223372036854775808.0) return INT64_MAX;
  if (d < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// The text of a Value as objectToString() prints it.
void appendText(const kw::Value& value, std::string& out) {
  switch (value.type()) {
    case kw::Value::Type::Null:
      out += "<null>";
      return;
    case kw::Value::Type::Boolean:
      out += TAGBoolean(*value.asBoolean()).description();
      return;
    case kw::Value::Type::Integer:
    case kw::Value::Type::Real:
      out += value.stringValue();
      return;
    case kw::Value::Type::String:
      out += *value.asString();
      return;
    case kw::Value::Type::Array: {
      out += '[';
      bool first = true;
      for (const kw::Value& item : *value.asArray()) {
        if (!first) out += ", ";
        first = false;
        appendText(item, out);
      }
      out += ']';
      return;
    }
    case kw::Value::Type::Dictionary: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : *value.asDictionary()) {
        if (!first) out += ", ";
        first = false;
        out += key;
        out += '=';
        appendText(item, out);
      }
      out += '}';
      return;
    }
    case kw::Value::Type::Data:
    case kw::Value::Type::Date:
      out += value.description();
      return;
  }
}

// objectToString always returns a string object (the default string for null), so the dereference
// holds.
std::string textOf(const TAGObject& object) {
  return *TAGTypes::objectToString(object)->asString();
}

// The class name an object of no known kind is reported with.
const char* className(const kw::Value& value) {
  switch (value.type()) {
    case kw::Value::Type::Null:
      return "NSNull";
    case kw::Value::Type::Data:
      return "NSData";
    case kw::Value::Type::Date:
      return "NSDate";
    default:
      return "NSObject";
  }
}

// Fills `out` with the typed value of `value`; false (after an error line) when `value` or
// something inside it has no typed value.
bool fillValue(const kw::Value& value, TAGPValue* out) {
  switch (value.type()) {
    case kw::Value::Type::String:
      out->set_type(TAGPValue::String);
      out->set_string(*value.asString());
      return true;
    case kw::Value::Type::Array: {
      out->set_type(TAGPValue::List);
      bool references = false;
      for (const kw::Value& item : *value.asArray()) {
        TAGPValue* converted = out->add_list_item();
        if (!fillValue(item, converted)) return false;
        references = references || converted->contains_references();
      }
      if (references) out->set_contains_references(true);
      return true;
    }
    case kw::Value::Type::Dictionary: {
      out->set_type(TAGPValue::Map);
      bool references = false;
      // Each dictionary key becomes a String value, paired by position with its converted item.
      for (const auto& [key, item] : *value.asDictionary()) {
        TAGPValue* convertedKey = out->add_map_key();
        convertedKey->set_type(TAGPValue::String);
        convertedKey->set_string(key);
        TAGPValue* convertedValue = out->add_map_value();
        if (!fillValue(item, convertedValue)) return false;
        references = references || convertedValue->contains_references();
      }
      if (references) out->set_contains_references(true);
      return true;
    }
    case kw::Value::Type::Real:
      // A floating number becomes its text, not an Integer.
      out->set_type(TAGPValue::String);
      out->set_string(value.stringValue());
      return true;
    case kw::Value::Type::Integer:
      out->set_type(TAGPValue::Integer);
      out->set_integer(*value.asInteger());
      return true;
    case kw::Value::Type::Boolean:
      out->set_type(TAGPValue::Boolean);
      out->set_boolean(*value.asBoolean());
      return true;
    case kw::Value::Type::Null:
    case kw::Value::Type::Data:
    case kw::Value::Type::Date:
      break;
  }
  TAGLog::error(kw::format("Converting to Value from unknown object type: %@", className(value)));
  return false;
}

bool isDigit(char c) {
  return kw::ascii::isDigit(c);
}

// Length of the run of digits at `position`.
size_t digitsAt(std::string_view text, size_t position) {
  size_t end = position;
  while (end < text.size() && isDigit(text[end])) ++end;
  return end - position;
}

// True when the whole of `text` is [+-]?(d+(.d*)?|.d+)([eE][+-]?d+)?.
bool isDecimal(std::string_view text) {
  // Examples: "1.", ".5" and "+.5e-3" pass, while ".", "1e", "e5" and "1 " fail. numberWithString
  // skips leading space before this check, but trailing space always fails.
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const size_t whole = digitsAt(text, i);
  i += whole;
  size_t fraction = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    fraction = digitsAt(text, i);
    i += fraction;
  }
  if (whole == 0 && fraction == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t exponent = digitsAt(text, i);
    if (exponent == 0) return false;
    i += exponent;
  }
  return i == text.size();
}

// Reads text already checked by isDecimal() in the C locale, whatever the process's locale:
// overflow gives an infinity, underflow zero or a subnormal.
double readDecimal(std::string_view text) {
  // The C locale is made once and kept for the process, so the decimal point reads the same
  // whatever locale the process has set. strtod_l needs a NUL-terminated copy.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const std::string copy(text);
  return strtod_l(copy.c_str(), nullptr, cLocale);
}

// The text of a map key or template token: a string as it is, anything else printed.
std::string textOfPlain(kw::Value value) {
  if (std::string* text = value.asString()) return std::move(*text);
  std::string text;
  appendText(value, text);
  return text;
}

// The plain object of `value` as valueToObject() makes it (the default value gives its empty
// text), or nullopt after its error line. Each level is built in place and moved into the one
// above, so the time taken is linear in the value's size, however deep it nests.
std::optional<kw::Value> plainObject(const TAGPValue& value) {
  switch (value.type()) {
    case TAGPValue::String:
      return kw::Value(value.string());
    case TAGPValue::List: {
      kw::Array items;
      items.reserve(static_cast<size_t>(value.list_item_size()));
      for (const TAGPValue& item : value.list_item()) {
        std::optional<kw::Value> converted = plainObject(item);
        if (!converted) return std::nullopt;
        items.push_back(std::move(*converted));
      }
      return kw::Value(std::move(items));
    }
    case TAGPValue::Map: {
      // Checked before any conversion, so an uneven map logs its full debug text and converts to
      // nothing.
      if (value.map_key_size() != value.map_value_size()) {
        TAGLog::error(
            kw::format("Converting an invalid value to object: %@", value.ShortDebugString()));
        return std::nullopt;
      }
      kw::Dictionary entries;
      for (int i = 0; i < value.map_key_size(); ++i) {
        std::optional<kw::Value> key = plainObject(value.map_key(i));
        if (!key) return std::nullopt;
        std::optional<kw::Value> item = plainObject(value.map_value(i));
        if (!item) return std::nullopt;
        // Dictionaries key by text; of keys with equal text the later one wins.
        entries.insert_or_assign(textOfPlain(std::move(*key)), std::move(*item));
      }
      return kw::Value(std::move(entries));
    }
    case TAGPValue::MacroReference:
      TAGLog::error("Trying to convert a macro reference to object");
      return std::nullopt;
    case TAGPValue::FunctionId:
      TAGLog::error("Trying to convert a function ID to object");
      return std::nullopt;
    case TAGPValue::Integer:
      return kw::Value(value.integer());
    // Tokens are converted and printed in order and joined without separators. Example: the tokens
    // "a", the Integer 5 and "b" give "a5b".
    case TAGPValue::Template: {
      std::string joined;
      for (const TAGPValue& token : value.template_token()) {
        // The default value stands for no text at all, which fails the template.
        if (TAGTypes::isDefaultValue(&token) && token.type() == TAGPValue::String) {
          return std::nullopt;
        }
        std::optional<kw::Value> text = plainObject(token);
        if (!text) return std::nullopt;
        joined += textOfPlain(std::move(*text));
      }
      return kw::Value(std::move(joined));
    }
    case TAGPValue::Boolean:
      return kw::Value(value.boolean());
    case TAGPValue::TagReference:
      break;
  }
  // TagReference and type numbers outside the enum end here.
  TAGLog::error(
      kw::format("Failed to convert a value of type: %ld", static_cast<int64_t>(value.type())));
  return std::nullopt;
}

}  // namespace

// Each default is a separate object, so parseInt64 and parseDouble can recognise a failed parse by
// comparing with defaultNumber, even though all three hold the integer 0.
const TAGObject& TAGTypes::defaultInt64() {
  static const TAGObject& object = makeDefault(kw::Value(int64_t{0}));
  return object;
}

const TAGObject& TAGTypes::defaultDouble() {
  static const TAGObject& object = makeDefault(kw::Value(int64_t{0}));
  return object;
}

const TAGObject& TAGTypes::defaultNumber() {
  static const TAGObject& object = makeDefault(kw::Value(int64_t{0}));
  return object;
}

const TAGObject& TAGTypes::defaultString() {
  static const TAGObject& object = makeDefault(kw::Value(std::string()));
  return object;
}

const TAGObject& TAGTypes::defaultBoolean() {
  static const TAGObject& object = makeDefault(TAGBoolean::no().toValue());
  return object;
}

const TAGObject& TAGTypes::defaultList() {
  static const TAGObject& object = makeDefault(kw::Value(kw::Array{}));
  return object;
}

const TAGObject& TAGTypes::defaultMap() {
  static const TAGObject& object = makeDefault(kw::Value(kw::Dictionary{}));
  return object;
}

// Built once and never freed. It carries the runtime mark that plainValue strips from resource
// values, so only this object reads as the default value.
const TAGPValuePtr& TAGTypes::defaultValue() {
  static const auto* value = [] {
    auto built = std::make_shared<TAGPValue>();
    built->set_type(TAGPValue::String);
    built->set_string(std::string());
    built->SetExtension(TAGPRuntimeMark::is_default_value, true);
    return new TAGPValuePtr(std::move(built));
  }();
  return *value;
}

bool TAGTypes::isDefaultValue(const TAGPValue* value) {
  // An unset extension reads as false, so ordinary values are never taken for the default.
  return value != nullptr && value->GetExtension(TAGPRuntimeMark::is_default_value);
}

TAGObject TAGTypes::objectToString(const TAGObject& object) {
  // Null gives the shared default string rather than a new empty one, and a string object is
  // returned as it is.
  if (!object) return defaultString();
  if (object->isString()) return object;
  std::string text;
  appendText(*object, text);
  return TAGMakeObject(std::move(text));
}

// Anything that is not already a number is printed and parsed, so an array or a dictionary fails
// the parse and gives defaultNumber after an error line.
TAGObject TAGTypes::objectToNumber(const TAGObject& object) {
  if (object && (object->isInteger() || object->isReal())) return object;
  return parseNumber(textOf(object));
}

// Tries an integer, then a real truncated toward zero, then the object's text. Example: 3.9 gives
// 3, NaN logs and gives defaultInt64, and the text "12" gives 12.
TAGObject TAGTypes::objectToInt64(const TAGObject& object) {
  if (isInt64ableNumber(object)) return TAGMakeObject(*object->asInteger());
  if (isDoubleableNumber(object)) {
    std::optional<int64_t> integer = saturatingInt64(*object->asReal());
    if (!integer) {
      TAGLog::error(kw::format("Failed to convert %@ to a number.", object->stringValue()));
      return defaultInt64();
    }
    return TAGMakeObject(*integer);
  }
  return parseInt64(textOf(object));
}

TAGObject TAGTypes::objectToDouble(const TAGObject& object) {
  if (isDoubleableNumber(object)) return TAGMakeObject(*object->asReal());
  // Integers beyond 2^53 may round when widened to double.
  if (isInt64ableNumber(object)) return TAGMakeObject(static_cast<double>(*object->asInteger()));
  return parseDouble(textOf(object));
}

TAGObject TAGTypes::objectToBoolean(const TAGObject& object) {
  if (object && object->isBoolean()) return object;
  // Non-booleans go through their text and TAGBoolean::booleanWithString, and null reads as the
  // empty text.
  return parseBoolean(textOf(object));
}

TAGObject TAGTypes::valueToString(const TAGPValue* value) {
  return objectToString(valueToObject(value));
}

TAGObject TAGTypes::valueToNumber(const TAGPValue* value) {
  return objectToNumber(valueToObject(value));
}

TAGObject TAGTypes::valueToInt64(const TAGPValue* value) {
  return objectToInt64(valueToObject(value));
}

TAGObject TAGTypes::valueToDouble(const TAGPValue* value) {
  return objectToDouble(valueToObject(value));
}

TAGObject TAGTypes::valueToBoolean(const TAGPValue* value) {
  return objectToBoolean(valueToObject(value));
}

// Null stays null, and a failed conversion gives null after plainObject's error line. The default
// value yields the shared default string, so the two map onto each other by identity.
TAGObject TAGTypes::valueToObject(const TAGPValue* value) {
  if (value == nullptr) return nullptr;
  if (value->type() == TAGPValue::String && isDefaultValue(value)) return defaultString();
  std::optional<kw::Value> object = plainObject(*value);
  if (!object) return nullptr;
  return TAGMakeObject(std::move(*object));
}

TAGPValuePtr TAGTypes::objectToValue(const TAGObject& object) {
  if (!object) {
    TAGLog::error(kw::format("Converting to Value from unknown object type: %@", "nil"));
    return defaultValue();
  }
  // The reverse of valueToObject: the default string object comes back as defaultValue. Any
  // failure also gives defaultValue, never null.
  if (isDefaultString(object)) return defaultValue();
  auto value = std::make_shared<TAGPValue>();
  if (!fillValue(*object, value.get())) return defaultValue();
  return value;
}

TAGPValuePtr TAGTypes::functionIdToValue(std::string_view functionId) {
  auto value = std::make_shared<TAGPValue>();
  value->set_type(TAGPValue::FunctionId);
  value->set_function_id(std::string(functionId));
  return value;
}

TAGPValuePtr TAGTypes::macroReferenceToValue(std::string_view macroName,
                                             std::span<const int32_t> escapings) {
  auto value = std::make_shared<TAGPValue>();
  value->set_type(TAGPValue::MacroReference);
  value->set_macro_reference(std::string(macroName));
  // A macro reference always marks its value as containing references.
  value->set_contains_references(true);
  for (int32_t escaping : escapings) {
    // The field holds known escapings only, as a parsed value does.
    if (TAGPValue_Escaping_IsValid(escaping)) {
      value->add_escaping(static_cast<TAGPValue_Escaping>(escaping));
    }
  }
  return value;
}

TAGPValuePtr TAGTypes::templateToValue(std::initializer_list<TAGPValuePtr> tokens) {
  return templateToValue(std::span<const TAGPValuePtr>(tokens.begin(), tokens.size()));
}

TAGPValuePtr TAGTypes::templateToValue(std::span<const TAGPValuePtr> tokens) {
  auto value = std::make_shared<TAGPValue>();
  value->set_type(TAGPValue::Template);
  bool references = false;
  for (const TAGPValuePtr& token : tokens) {
    // Null tokens are skipped and the rest are copied in. The flag is set when any copied token
    // carries it.
    if (!token) continue;
    *value->add_template_token() = *token;
    references = references || token->contains_references();
  }
  if (references) value->set_contains_references(true);
  return value;
}

bool TAGTypes::isInt64ableNumber(const TAGObject& object) {
  return object && object->isInteger();
}

bool TAGTypes::isDoubleableNumber(const TAGObject& object) {
  return object && object->isReal();
}

int64_t TAGTypes::getInt64(const TAGObject& object) {
  if (isInt64ableNumber(object)) return *object->asInteger();
  // NaN gives 0 here without a message, and values outside the 64-bit range saturate.
  if (isDoubleableNumber(object)) return saturatingInt64(*object->asReal()).value_or(0);
  TAGLog::error("getInt64 did not receive NSNumber");
  return 0;
}

double TAGTypes::getDouble(const TAGObject& object) {
  if (isDoubleableNumber(object)) return *object->asReal();
  if (isInt64ableNumber(object)) return static_cast<double>(*object->asInteger());
  TAGLog::error("getDouble did not receive NSNumber");
  return 0.0;
}

TAGObject TAGTypes::numberWithString(std::string_view text) {
  // Only leading space is skipped; trailing space makes both readings below fail.
  size_t start = 0;
  while (start < text.size() && kw::ascii::isSpace(text[start])) ++start;
  std::string_view number = text.substr(start);
  if (number.empty()) return nullptr;

  // A whole-text 64-bit integer first.
  const bool signedText = number[0] == '+' || number[0] == '-';
  const std::string_view unsignedDigits = number.substr(signedText ? 1 : 0);
  // Digit-only text, after at most one sign, is tried as an exact integer. Examples: "-0012" gives
  // -12 and "+7" gives 7, while "99999999999999999999" overflows from_chars and falls through to
  // the decimal reading, giving a real near 1e20.
  if (!unsignedDigits.empty() && digitsAt(unsignedDigits, 0) == unsignedDigits.size()) {
    // from_chars takes "-" but not "+".
    const std::string_view digits = number[0] == '-' ? number : unsignedDigits;
    int64_t integer = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), integer);
    if (error == std::errc() && end == digits.data() + digits.size()) return TAGMakeObject(integer);
    // Beyond the 64-bit range: read as a decimal below, keeping the magnitude.
  }
  // Anything else must match the decimal grammar in full, so "12abc", "0x10" and "inf" give null.
  if (!isDecimal(number)) return nullptr;
  return TAGMakeObject(readDecimal(number));
}

TAGObject TAGTypes::parseNumber(std::string_view text) {
  TAGObject number = numberWithString(text);
  if (number) return number;
  // A failure logs and returns the shared defaultNumber object, whose identity the parse functions
  // below check.
  TAGLog::error(kw::format("Failed to convert %@ to a number.", text));
  return defaultNumber();
}

TAGObject TAGTypes::parseInt64(std::string_view text) {
  TAGObject number = parseNumber(text);
  // Example: "2.5" gives 2, and "1e400" reads as infinity and gives INT64_MAX.
  if (number == defaultNumber()) return defaultInt64();
  if (number->isInteger()) return TAGMakeObject(*number->asInteger());
  // Parsed decimals are never NaN; infinities saturate.
  return TAGMakeObject(saturatingInt64(*number->asReal()).value_or(0));
}

TAGObject TAGTypes::parseDouble(std::string_view text) {
  TAGObject number = parseNumber(text);
  if (number == defaultNumber()) return defaultDouble();
  return TAGMakeObject(number->doubleValue());
}

TAGObject TAGTypes::parseBoolean(std::string_view text) {
  if (std::optional<TAGBoolean> boolean = TAGBoolean::booleanWithString(text)) {
    return TAGMakeObject(boolean->toValue());
  }
  TAGLog::error(kw::format("Failed to parse an invalid boolean: %@", text));
  return defaultBoolean();
}

const std::string& TAGTypes::text(const TAGObject& object) {
  // Non-string objects give the shared empty text rather than their printed form.
  if (object && object->isString()) return *object->asString();
  return emptyText();
}

bool TAGTypes::truth(const TAGObject& object) {
  // Only a Boolean true counts, so the text "true" and the integer 1 are both false.
  return object && object->isBoolean() && *object->asBoolean();
}
