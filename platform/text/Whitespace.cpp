#include "platform/text/Whitespace.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace kw::unicode {

namespace {

// One code point of `text` starting at `offset`: its value (negative for a malformed
// sequence) and where the next one starts.
struct Decoded {
  UChar32 codePoint;
  size_t next;
};

Decoded decodeAt(std::string_view text, size_t offset) {
  auto index = static_cast<int32_t>(offset);
  UChar32 c = 0;
  U8_NEXT(text.data(), index, static_cast<int32_t>(text.size()), c);
  return Decoded{c, static_cast<size_t>(index)};
}

// The start of the code point that ends at `end` (> `floor`), and its value.
Decoded decodeBefore(std::string_view text, size_t floor, size_t end) {
  auto index = static_cast<int32_t>(end);
  UChar32 c = 0;
  U8_PREV(text.data(), static_cast<int32_t>(floor), index, c);
  return Decoded{c, static_cast<size_t>(index)};
}

}  // namespace

bool isWhitespace(char32_t codePoint) {
  return codePoint == U'\t' || u_charType(static_cast<UChar32>(codePoint)) == U_SPACE_SEPARATOR;
}

bool isWhitespaceOrNewline(char32_t codePoint) {
  return isWhitespace(codePoint) || (codePoint >= 0x0A && codePoint <= 0x0D) || codePoint == 0x85 ||
         codePoint == 0x2028 || codePoint == 0x2029;
}

std::string_view trimmedWhitespaceAndNewlines(std::string_view text) {
  // Offsets past 2 GiB are beyond what the decoder indexes; such text is left as it is.
  if (text.size() > INT32_MAX) return text;
  size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decodeAt(text, begin);
    if (d.codePoint < 0 || !isWhitespaceOrNewline(static_cast<char32_t>(d.codePoint))) break;
    begin = d.next;
  }
  size_t end = text.size();
  while (end > begin) {
    const Decoded d = decodeBefore(text, begin, end);
    if (d.codePoint < 0 || !isWhitespaceOrNewline(static_cast<char32_t>(d.codePoint))) break;
    end = d.next;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> componentsSeparatedByWhitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  if (text.size() > INT32_MAX) return {text};
  size_t start = 0;
  size_t offset = 0;
  while (offset < text.size()) {
    const Decoded d = decodeAt(text, offset);
    if (d.codePoint >= 0 && isWhitespace(static_cast<char32_t>(d.codePoint))) {
      pieces.push_back(text.substr(start, offset - start));
      start = d.next;
    }
    offset = d.next;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace kw::unicode
