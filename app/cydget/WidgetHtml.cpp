#include "app/cydget/WidgetHtml.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/foundation/TextEncoding.h"
#include "platform/foundation/Value.h"

namespace {

constexpr uint8_t kUtf8Bom[] = {0xEF, 0xBB, 0xBF};

std::string_view bytesAfter(const kw::Data& bytes, size_t start) {
  return {reinterpret_cast<const char*>(bytes.data()) + start, bytes.size() - start};
}

bool startsWith(const kw::Data& bytes, std::initializer_list<uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

void appendUtf16Unit(kw::Data& out, uint32_t unit, bool bigEndian) {
  const auto high = static_cast<uint8_t>(unit >> 8);
  const auto low = static_cast<uint8_t>(unit & 0xFF);
  out.push_back(bigEndian ? high : low);
  out.push_back(bigEndian ? low : high);
}

// The text came from valid UTF-16 and was only spliced with ASCII, so it is valid UTF-8.
void appendUtf16(kw::Data& out, std::string_view utf8, bool bigEndian) {
  const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
  size_t i = 0;
  while (i < utf8.size()) {
    uint32_t code = p[i];
    size_t length = 1;
    if (code >= 0xF0) {
      length = 4, code &= 0x07;
    } else if (code >= 0xE0) {
      length = 3, code &= 0x0F;
    } else if (code >= 0xC0) {
      length = 2, code &= 0x1F;
    }
    for (size_t k = 1; k < length && i + k < utf8.size(); ++k)
      code = (code << 6) | (p[i + k] & 0x3F);
    i += length;
    if (code >= 0x10000) {
      code -= 0x10000;
      appendUtf16Unit(out, 0xD800 + (code >> 10), bigEndian);
      appendUtf16Unit(out, 0xDC00 + (code & 0x3FF), bigEndian);
    } else {
      appendUtf16Unit(out, code, bigEndian);
    }
  }
}

char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringAsciiCase(const char* text, std::string_view pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (asciiLower(text[i]) != asciiLower(pattern[i])) return false;
  }
  return true;
}

// The first start marker at or after `from`, in any letter case; npos when none. Jumps from
// slash to slash, since the marker begins with one.
size_t findStartMarker(std::string_view text, size_t from) {
  const size_t length = kWidgetStartMarker.size();
  while (from + length <= text.size()) {
    const void* slash = std::memchr(text.data() + from, '/', text.size() - from - length + 1);
    if (!slash) return std::string_view::npos;
    const size_t at = static_cast<size_t>(static_cast<const char*>(slash) - text.data());
    if (equalsIgnoringAsciiCase(text.data() + at, kWidgetStartMarker)) return at;
    from = at + 1;
  }
  return std::string_view::npos;
}

bool isUnreservedPathByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

std::optional<WidgetText> decodeWidgetText(const kw::Data& bytes) {
  WidgetText result;
  if (startsWith(bytes, {kUtf8Bom[0], kUtf8Bom[1], kUtf8Bom[2]})) {
    result.byteOrderMark = true;
    result.encoding =
        kw::isValidUtf8(bytesAfter(bytes, 3)) ? WidgetEncoding::UTF8 : WidgetEncoding::SingleByte;
    result.text.assign(bytes.begin() + 3, bytes.end());
    return result;
  }
  const bool littleEndian = startsWith(bytes, {0xFF, 0xFE});
  if (littleEndian || startsWith(bytes, {0xFE, 0xFF})) {
    auto text = kw::utf16ToUtf8(bytesAfter(bytes, 2), !littleEndian);
    if (!text) return std::nullopt;
    result.text = std::move(*text);
    result.encoding = littleEndian ? WidgetEncoding::UTF16LE : WidgetEncoding::UTF16BE;
    result.byteOrderMark = true;
    return result;
  }
  result.encoding =
      kw::isValidUtf8(bytesAfter(bytes, 0)) ? WidgetEncoding::UTF8 : WidgetEncoding::SingleByte;
  result.text.assign(bytes.begin(), bytes.end());
  return result;
}

kw::Data encodeWidgetText(const WidgetText& text) {
  kw::Data out;
  switch (text.encoding) {
    case WidgetEncoding::UTF8:
    case WidgetEncoding::SingleByte:
      out.reserve(text.text.size() + 3);
      if (text.byteOrderMark) out.assign(std::begin(kUtf8Bom), std::end(kUtf8Bom));
      out.insert(out.end(), text.text.begin(), text.text.end());
      break;
    case WidgetEncoding::UTF16LE:
    case WidgetEncoding::UTF16BE: {
      const bool bigEndian = text.encoding == WidgetEncoding::UTF16BE;
      out.reserve(text.text.size() * 2 + 2);
      if (text.byteOrderMark) appendUtf16Unit(out, 0xFEFF, bigEndian);
      appendUtf16(out, text.text, bigEndian);
      break;
    }
  }
  return out;
}

std::string widgetFontSource(std::string_view fontFilePath) {
  // Percent-encoding leaves only letters, digits and "-._~/%": nothing that can close the
  // quoted string, the comment the markers sit in or the style element, and plain ASCII in
  // every encoding a widget file may have.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string source = "src: url('";
  for (const char ch : fontFilePath) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreservedPathByte(c)) {
      source += ch;
    } else {
      source += '%';
      source += kHex[c >> 4];
      source += kHex[c & 0x0F];
    }
  }
  source += "');";
  return source;
}

WidgetSplice spliceWidgetFontSource(std::string_view text, std::string_view source) {
  WidgetSplice result;
  result.text.reserve(text.size() + source.size());
  size_t copied = 0;  // text before this offset is already in result.text
  size_t start = findStartMarker(text, 0);
  while (start != std::string_view::npos) {
    const size_t contentBegin = start + kWidgetStartMarker.size();
    const size_t end = text.find(kWidgetEndMarker, contentBegin);
    if (end == std::string_view::npos) break;
    ++result.completePairs;
    if (text.substr(contentBegin, end - contentBegin) != source) result.changed = true;
    result.text.append(text, copied, contentBegin - copied);
    result.text.append(source);
    copied = end;
    // A start marker inside the old content belongs to this pair; the next pair begins
    // after its end marker.
    start = findStartMarker(text, end + kWidgetEndMarker.size());
  }
  result.text.append(text, copied);
  return result;
}
