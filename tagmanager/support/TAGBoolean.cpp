/*
 * Builds the two shared instances, parses the text form and reads and writes the archived
 * dictionary.
 */
#include "tagmanager/support/TAGBoolean.h"

#include "platform/text/Ascii.h"

namespace {

// The archive's one key; encode() and decode() must agree on it.
constexpr const char* kValueKey = "value";

}  // namespace

// A function-local static is built once, on first use, and its initialisation is thread-safe under
// C++ rules.
const TAGBoolean& TAGBoolean::yes() {
  static const TAGBoolean instance(true);
  return instance;
}

const TAGBoolean& TAGBoolean::no() {
  static const TAGBoolean instance(false);
  return instance;
}

std::optional<TAGBoolean> TAGBoolean::booleanWithString(std::string_view text) {
  if (kw::ascii::equalsIgnoringCase(text, "true")) return TAGBoolean(true);
  if (kw::ascii::equalsIgnoringCase(text, "false")) return TAGBoolean(false);
  return std::nullopt;
}

kw::Value TAGBoolean::encode() const {
  return kw::Value(kw::dict({{kValueKey, boolValue_}}));
}

TAGBoolean TAGBoolean::decode(const kw::Value& archive) {
  return TAGBoolean(archive[kValueKey].boolValue(false));
}
