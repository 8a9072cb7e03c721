/*
 * Encodes byte by byte: a byte that the set's predicate keeps is copied, and any other becomes "%"
 * and two upper-case digits. Decoding walks the text once, turns each valid escape into its byte,
 * applies the options' refusals, and checks the whole result for UTF-8 last.
 */
#include "platform/text/PercentEncoding.h"

#include "platform/foundation/Value.h"
#include "platform/text/Ascii.h"
#include "platform/text/Hex.h"

namespace kw {
namespace {

constexpr std::string_view kReserved = ":/?#[]@!$&'()*+,;=";

bool isUnreserved(char c) {
  return ascii::isAlphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

bool percentEncodeSetKeeps(PercentEncodeSet set, char c) {
  switch (set) {
    case PercentEncodeSet::Unreserved:
    case PercentEncodeSet::FormURLEncoded:
      return isUnreserved(c);
    case PercentEncodeSet::Path:
      return isUnreserved(c) || c == '/';
    case PercentEncodeSet::URLCharacters:
      return isUnreserved(c) || (c != '\0' && kReserved.find(c) != std::string_view::npos);
  }
  return false;
}

std::string percentEncode(std::string_view text, PercentEncodeSet set) {
  std::string out;
  out.reserve(text.size());
  appendPercentEncoded(out, text, set);
  return out;
}

void appendPercentEncoded(std::string& out, std::string_view text, PercentEncodeSet set) {
  for (char c : text) {
    // This is tested before the set, because a blank is not unreserved and would otherwise become
    // "%20".
    if (c == ' ' && set == PercentEncodeSet::FormURLEncoded) {
      out += '+';
    } else if (percentEncodeSetKeeps(set, c)) {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += hexDigit(byte >> 4, LetterCase::Upper);
      out += hexDigit(byte, LetterCase::Upper);
    }
  }
}

std::optional<std::string> percentDecode(std::string_view text, PercentDecodeOptions options) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && options.plusAsBlank) {
      out += ' ';
      continue;
    }
    if (c != '%') {
      out += c;
      continue;
    }
    // Each digit position is checked against the size first, so a trailing "%" or "%4" reads -1
    // instead of reading past the end.
    const int high = i + 1 < text.size() ? hexDigitValue(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hexDigitValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      if (options.refuseMalformedEscapes) return std::nullopt;
      // When decoding leniently, the "%" is kept and the characters after it are read again
      // normally, so "%%41" gives "%A".
      out += c;
      continue;
    }
    // "%41" gives 4 * 16 + 1 = 65, which is "A"; the += 2 here and the loop's own step together
    // skip all three characters.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (options.refuseInvalidUTF8 && !isValidUtf8(out)) return std::nullopt;
  return out;
}

}  // namespace kw
