/*
 * Flattens arg0 into one text. evaluate() reads the two separators and the escape kind; for
 * backslash escaping it collects the separators' characters. It then passes each item, key and
 * value through escape() and joins the pieces. addTo() splits the separators into UTF-8 characters
 * so that a multi-byte separator is escaped whole. replaceAll() inserts the backslashes.
 */
#include "tagmanager/functions/TAGJoinerMacro.h"

#include <optional>
#include <vector>

#include "tagmanager/resource/TAGValueEscapeUtil.h"
#include "tagmanager/support/TAGLog.h"

namespace {

std::string textOf(const TAGPValue* value) {
  return TAGTypes::text(TAGTypes::valueToString(value));
}

// The length of the UTF-8 sequence that begins with `lead` (1 for a stray byte).
size_t sequenceLength(unsigned char lead) {
  // Lead bytes 0xF0 to 0xF7 start four bytes, 0xE0 to 0xEF three and 0xC0 to 0xDF two. Bytes 0xF8
  // and up, and continuation bytes 0x80 to 0xBF, count as one.
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  size_t start = 0;
  // Each search resumes after the previous match, so inserted text is never matched again.
  // Replacing "a" with "aa" in "ab" gives "aab".
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

}  // namespace

void TAGJoinerMacro::addTo(CharacterSet& set, std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    // The min stops a sequence cut short at the end of the text; a lone trailing 0xE2 adds just
    // that byte.
    const size_t length =
        std::min(sequenceLength(static_cast<unsigned char>(text[i])), text.size() - i);
    set.emplace(text.substr(i, length));
    i += length;
  }
}

std::string TAGJoinerMacro::escape(std::string_view text, EscapeType escapeType,
                                   const CharacterSet& charsToBackslashEscape) {
  switch (escapeType) {
    case Url:
      return TAGValueEscapeUtil::urlEncode(text);
    case Backslash: {
      std::string out(text);
      // Backslashes are doubled first, so the ones added for separators are not doubled again.
      // With item separator ",", the item `a,b\` becomes `a\,b\\`.
      replaceAll(out, "\\", "\\\\");
      for (const std::string& character : charsToBackslashEscape) {
        replaceAll(out, character, "\\" + character);
      }
      return out;
    }
    case None:
      break;
  }
  return std::string(text);
}

kw::Result<TAGPValuePtr> TAGJoinerMacro::evaluate(const Arguments& arguments) {
  const TAGPValue* itemSeparatorValue = argument(arguments, itemSeparatorKey());
  const std::string itemSeparator = itemSeparatorValue ? textOf(itemSeparatorValue) : "";
  const TAGPValue* keyValueSeparatorValue = argument(arguments, keyValueSeparatorKey());
  const std::string keyValueSeparator =
      keyValueSeparatorValue ? textOf(keyValueSeparatorValue) : "=";

  EscapeType escapeType = None;
  CharacterSet charsToEscape;
  if (const TAGPValue* escapeValue = argument(arguments, escapeKey())) {
    const std::string name = textOf(escapeValue);
    if (name == "url") {
      escapeType = Url;
    } else if (name == "backslash") {
      escapeType = Backslash;
      addTo(charsToEscape, itemSeparator);
      addTo(charsToEscape, keyValueSeparator);
      // If the backslash stayed in the set, every backslash already doubled would be prefixed once
      // more.
      charsToEscape.erase("\\");
    } else {
      TAGLog::error("Joiner: unsupported escape type");
      return TAGTypes::defaultValue();
    }
  }
  auto escaped = [&](const TAGPValue* value) {
    return escape(textOf(value), escapeType, charsToEscape);
  };

  const TAGPValue* arg0 = argument(arguments, arg0Key());
  std::string joined;
  if (arg0 && arg0->type() == TAGPValue::List) {
    std::vector<std::string> items;
    for (const TAGPValue& item : arg0->list_item()) items.push_back(escaped(&item));
    joined = join(items, itemSeparator);
  } else if (arg0 && arg0->type() == TAGPValue::Map) {
    std::vector<std::string> pairs;
    for (int i = 0; i < arg0->map_key_size(); ++i) {
      // When the map has fewer values than keys, null is escaped in place of the missing value.
      const TAGPValue* value = i < arg0->map_value_size() ? &arg0->map_value(i) : nullptr;
      pairs.push_back(escaped(&arg0->map_key(i)) + keyValueSeparator + escaped(value));
    }
    joined = join(pairs, itemSeparator);
  } else {
    // Any other arg0, including a missing one, is escaped as a single text with no separators.
    joined = escaped(arg0);
  }
  return valueOf(kw::Value(std::move(joined)));
}
