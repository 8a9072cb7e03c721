// "_jn" (TAGJoinerMacro): "arg0" flattened into one text. A list gives its items joined by
// "item_separator" (none by default); a map gives "key<key_value_separator>value" pairs ("="
// by default) in the map's own order, joined likewise; anything else its text. Each key,
// value and item is escaped first by "escape": none (absent), "url" (percent-encoding) or
// "backslash" (backslashes doubled, then every character of the two separators preceded by a
// backslash). Any other escape gives the default value after an error line. Cacheable.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "tagmanager/runtime/TAGFunctionCallImplementation.h"

class TAGJoinerMacro : public TAGFunctionCallImplementation {
 public:
  enum EscapeType { None = 0, Url = 1, Backslash = 2 };
  // Characters are UTF-8 sequences: a separator "→" is one character.
  using CharacterSet = std::set<std::string, std::less<>>;

  static constexpr std::string_view functionId() { return "_jn"; }
  static constexpr std::string_view arg0Key() { return "arg0"; }
  static constexpr std::string_view itemSeparatorKey() { return "item_separator"; }
  static constexpr std::string_view keyValueSeparatorKey() { return "key_value_separator"; }
  static constexpr std::string_view escapeKey() { return "escape"; }

  TAGJoinerMacro()
      : TAGFunctionCallImplementation(std::string(functionId()), KeySet{std::string(arg0Key())}) {}
  bool isCacheable() const override { return true; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) override;

  // Adds every character of `text` to `set`.
  static void addTo(CharacterSet& set, std::string_view text);
  // One escape of one text.
  static std::string escape(std::string_view text, EscapeType escapeType,
                            const CharacterSet& charsToBackslashEscape);
};
