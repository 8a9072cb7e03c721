/*
 * Writes two digits per byte, high nibble first, into a string sized to exactly twice the byte
 * count. The text overload reads the string's bytes as unsigned in place.
 */
#include "platform/text/Hex.h"

namespace kw {

char* hexEncodeTo(std::span<const uint8_t> bytes, char* out, LetterCase letterCase) {
  for (uint8_t byte : bytes) {
    *out++ = hexDigit(byte >> 4, letterCase);
    *out++ = hexDigit(byte, letterCase);
  }
  return out;
}

std::string hexEncode(std::span<const uint8_t> bytes, LetterCase letterCase) {
  std::string text(bytes.size() * 2, '\0');
  hexEncodeTo(bytes, text.data(), letterCase);
  return text;
}

std::string hexEncode(std::string_view bytes, LetterCase letterCase) {
  return hexEncode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                   letterCase);
}

}  // namespace kw
