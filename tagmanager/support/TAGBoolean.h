// TAGBoolean: the tag manager's boxed boolean, with its fixed text form ("true", "false"),
// its hash and its archived form (a one-entry dictionary under "value"). Where the tag
// manager passes plain objects (kw::Value), a TAGBoolean travels as a Value boolean
// (toValue()); this class gives the operations around it.
//
// A value type; the two shared instances are immutable and may be read from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

class TAGBoolean {
 public:
  explicit TAGBoolean(bool boolValue) : boolValue_(boolValue) {}

  // A new instance (never one of the shared ones).
  static TAGBoolean booleanWithBool(bool boolValue) { return TAGBoolean(boolValue); }
  // The two shared instances.
  static const TAGBoolean& yes();
  static const TAGBoolean& no();
  // "true" or "false" in any letter case give a new instance; any other text, blanks around
  // the word included, gives nullopt.
  static std::optional<TAGBoolean> booleanWithString(std::string_view text);

  bool boolValue() const { return boolValue_; }
  void setBoolValue(bool boolValue) { boolValue_ = boolValue; }

  // "true" or "false".
  std::string description() const { return boolValue_ ? "true" : "false"; }
  // 123 for YES, 838 for NO.
  size_t hash() const { return boolValue_ ? 123 : 838; }

  // The archived form: {"value": <boolean>}.
  kw::Value encode() const;
  // Reads an archived form; a missing or unreadable "value" reads as NO.
  static TAGBoolean decode(const kw::Value& archive);

  // The plain-object form: a Value boolean.
  kw::Value toValue() const { return kw::Value(boolValue_); }

  friend bool operator==(const TAGBoolean&, const TAGBoolean&) = default;

 private:
  bool boolValue_;
};

template <>
struct std::hash<TAGBoolean> {
  size_t operator()(const TAGBoolean& boolean) const { return boolean.hash(); }
};
