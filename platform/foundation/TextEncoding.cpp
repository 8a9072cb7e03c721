#include "platform/foundation/TextEncoding.h"

namespace kw {
namespace {

uint32_t byteAt(std::string_view bytes, size_t i) {
  return static_cast<unsigned char>(bytes[i]);
}

}  // namespace

void appendUtf8(std::string& out, uint32_t codePoint) {
  if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) codePoint = 0xFFFD;
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

std::optional<std::string> utf16ToUtf8(std::string_view bytes, bool bigEndian,
                                       Malformed malformed) {
  const bool refuse = malformed == Malformed::Refuse;
  if (bytes.size() % 2 != 0 && refuse) return std::nullopt;
  auto unitAt = [&](size_t i) -> uint32_t {
    return bigEndian ? (byteAt(bytes, i) << 8) | byteAt(bytes, i + 1)
                     : (byteAt(bytes, i + 1) << 8) | byteAt(bytes, i);
  };
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t unit = unitAt(i);
    if (isHighSurrogate(unit) && i + 3 < bytes.size() && isLowSurrogate(unitAt(i + 2))) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (unitAt(i + 2) - 0xDC00);
      i += 2;
    } else if ((isHighSurrogate(unit) || isLowSurrogate(unit)) && refuse) {
      return std::nullopt;
    }
    appendUtf8(out, unit);
  }
  return out;
}

std::optional<std::string> utf32ToUtf8(std::string_view bytes, bool bigEndian,
                                       Malformed malformed) {
  const bool refuse = malformed == Malformed::Refuse;
  if (bytes.size() % 4 != 0 && refuse) return std::nullopt;
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
    uint32_t unit = bigEndian ? (byteAt(bytes, i) << 24) | (byteAt(bytes, i + 1) << 16) |
                                    (byteAt(bytes, i + 2) << 8) | byteAt(bytes, i + 3)
                              : byteAt(bytes, i) | (byteAt(bytes, i + 1) << 8) |
                                    (byteAt(bytes, i + 2) << 16) | (byteAt(bytes, i + 3) << 24);
    if ((unit > 0x10FFFF || (unit >= 0xD800 && unit <= 0xDFFF)) && refuse) return std::nullopt;
    appendUtf8(out, unit);
  }
  return out;
}

std::string latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) appendUtf8(out, static_cast<unsigned char>(c));
  return out;
}

}  // namespace kw
