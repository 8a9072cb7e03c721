// Value: the dynamic value behind property lists, JSON, user defaults and every dictionary
// the system passes around (null, boolean, integer, real, string, data, date, array,
// dictionary).
//
// Value has value semantics: copying copies the whole tree. A dictionary that several
// screens edit is owned by one object and edited through a reference to it, then written
// back explicitly; nothing is shared behind the owner's back. Not thread-safe: a Value
// that crosses threads is copied or guarded by its owner.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kw {

class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value, std::less<>>;
using Data = std::vector<uint8_t>;

// A point in time as the platform's dates keep it: seconds since 1970-01-01 UTC.
struct Date {
  double secondsSince1970 = 0;
  // Seconds since 2001-01-01 UTC, the reference date of property lists.
  double secondsSinceReferenceDate() const { return secondsSince1970 - 978307200.0; }
  static Date fromReferenceDate(double seconds) { return Date{seconds + 978307200.0}; }
  friend bool operator==(const Date&, const Date&) = default;
};

class Value {
 public:
  enum class Type { Null, Boolean, Integer, Real, String, Data, Date, Array, Dictionary };

  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(int64_t{i}) {}
  Value(int64_t i) : v_(i) {}
  Value(uint32_t i) : v_(int64_t{i}) {}
  // Counts and sizes; above INT64_MAX the value becomes a real, as no integer can hold it.
  Value(uint64_t u) {
    if (u <= static_cast<uint64_t>(INT64_MAX)) {
      v_ = static_cast<int64_t>(u);
    } else {
      v_ = static_cast<double>(u);
    }
  }
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(kw::Data d) : v_(std::move(d)) {}
  Value(kw::Date d) : v_(d) {}
  Value(kw::Array a) : v_(std::move(a)) {}
  Value(kw::Dictionary d) : v_(std::move(d)) {}

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isNull() const { return type() == Type::Null; }
  bool isBoolean() const { return type() == Type::Boolean; }
  bool isInteger() const { return type() == Type::Integer; }
  bool isReal() const { return type() == Type::Real; }
  bool isNumber() const { return isInteger() || isReal() || isBoolean(); }
  bool isString() const { return type() == Type::String; }
  bool isData() const { return type() == Type::Data; }
  bool isDate() const { return type() == Type::Date; }
  bool isArray() const { return type() == Type::Array; }
  bool isDictionary() const { return type() == Type::Dictionary; }

  // Typed access: a pointer to the payload, or nullptr when the type differs.
  const bool* asBoolean() const { return std::get_if<bool>(&v_); }
  const int64_t* asInteger() const { return std::get_if<int64_t>(&v_); }
  const double* asReal() const { return std::get_if<double>(&v_); }
  const std::string* asString() const { return std::get_if<std::string>(&v_); }
  const kw::Data* asData() const { return std::get_if<kw::Data>(&v_); }
  const kw::Date* asDate() const { return std::get_if<kw::Date>(&v_); }
  const kw::Array* asArray() const { return std::get_if<kw::Array>(&v_); }
  const kw::Dictionary* asDictionary() const { return std::get_if<kw::Dictionary>(&v_); }
  std::string* asString() { return std::get_if<std::string>(&v_); }
  kw::Array* asArray() { return std::get_if<kw::Array>(&v_); }
  kw::Dictionary* asDictionary() { return std::get_if<kw::Dictionary>(&v_); }

  // Lenient reads with the platform's conversions (boolValue, integerValue, doubleValue,
  // stringValue): numbers and booleans convert among themselves, a string is parsed as a
  // number ("12", "YES"/"true"); anything else gives the fallback.
  bool boolValue(bool fallback = false) const;
  int64_t integerValue(int64_t fallback = 0) const;
  double doubleValue(double fallback = 0) const;
  // Strings as they are, numbers in their shortest decimal form; otherwise the fallback.
  std::string stringValue(std::string_view fallback = {}) const;

  // Dictionary lookup: the member, or a null value when this is not a dictionary or the
  // key is missing. Never inserts.
  const Value& operator[](std::string_view key) const;
  // Array element, or null when out of range or not an array.
  const Value& operator[](size_t index) const;
  // Dictionary member for writing. A value that is not a dictionary becomes an empty one.
  Value& at(std::string_view key);

  // Number of elements of an array or dictionary, otherwise 0.
  size_t count() const;

  // The text the platform prints for this value with %@: strings as they are, numbers in
  // their shortest form (booleans as 1 and 0), dates as "2001-01-01 00:00:00 +0000", data as
  // "<0001feff 00>", arrays and dictionaries in the old-style property-list layout with
  // four-space indentation, null as "(null)" (and "<null>" inside a collection).
  std::string description() const;

  // The shared null value that lookups return for missing members.
  static const Value& null();

  // Deep equality. Integers and reals compare by type first (1 != 1.0), as round trips
  // must keep types.
  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, kw::Data, kw::Date, kw::Array,
               kw::Dictionary>
      v_;
};

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF).
bool isValidUtf8(std::string_view text);

// Builds a dictionary in place: dict({{"Enabled", true}, {"SizeDelta", 0}}).
inline Dictionary dict(std::initializer_list<std::pair<const std::string, Value>> entries) {
  return Dictionary(entries.begin(), entries.end());
}

}  // namespace kw
