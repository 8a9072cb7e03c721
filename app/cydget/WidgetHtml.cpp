#include "app/cydget/WidgetHtml.h"

#include <string_view>

#include "platform/foundation/TextEncoding.h"
#include "platform/foundation/Value.h"
#include "platform/text/Ascii.h"
#include "platform/text/PercentEncoding.h"

namespace {

std::string_view bytesOf(const kw::Data& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The Unicode encoding of a widget file that is turned into UTF-8 for the edit.
std::optional<kw::UnicodeEncoding> convertedEncoding(WidgetEncoding encoding) {
  switch (encoding) {
    case WidgetEncoding::UTF16LE:
      return kw::UnicodeEncoding::UTF16LE;
    case WidgetEncoding::UTF16BE:
      return kw::UnicodeEncoding::UTF16BE;
    case WidgetEncoding::UTF32LE:
      return kw::UnicodeEncoding::UTF32LE;
    case WidgetEncoding::UTF32BE:
      return kw::UnicodeEncoding::UTF32BE;
    case WidgetEncoding::UTF8:
    case WidgetEncoding::SingleByte:
      return std::nullopt;
  }
  return std::nullopt;
}

WidgetEncoding widgetEncoding(kw::UnicodeEncoding encoding) {
  switch (encoding) {
    case kw::UnicodeEncoding::UTF16LE:
      return WidgetEncoding::UTF16LE;
    case kw::UnicodeEncoding::UTF16BE:
      return WidgetEncoding::UTF16BE;
    case kw::UnicodeEncoding::UTF32LE:
      return WidgetEncoding::UTF32LE;
    case kw::UnicodeEncoding::UTF32BE:
      return WidgetEncoding::UTF32BE;
    case kw::UnicodeEncoding::UTF8:
      return WidgetEncoding::UTF8;
  }
  return WidgetEncoding::UTF8;
}

}  // namespace

std::optional<WidgetText> decodeWidgetText(const kw::Data& bytes) {
  const std::string_view file = bytesOf(bytes);
  const std::optional<kw::UnicodeEncoding> mark = kw::byteOrderMarkEncoding(file);
  WidgetText result;
  result.byteOrderMark = mark.has_value();
  if (!mark || *mark == kw::UnicodeEncoding::UTF8) {
    // Edited as the bytes they are: the markers and the source are ASCII.
    result.text = file.substr(mark ? kw::byteOrderMark(*mark).size() : 0);
    result.encoding =
        kw::isValidUtf8(result.text) ? WidgetEncoding::UTF8 : WidgetEncoding::SingleByte;
    return result;
  }
  std::optional<kw::DecodedText> decoded = kw::decodeWithByteOrderMark(file);
  if (!decoded) return std::nullopt;
  result.text = std::move(decoded->text);
  result.encoding = widgetEncoding(*mark);
  return result;
}

kw::Data encodeWidgetText(const WidgetText& text) {
  const std::optional<kw::UnicodeEncoding> converted = convertedEncoding(text.encoding);
  const kw::UnicodeEncoding encoding = converted.value_or(kw::UnicodeEncoding::UTF8);
  std::string out;
  if (text.byteOrderMark) out = kw::byteOrderMark(encoding);
  // UTF-8 and single-byte texts go back as they stand; a converted text came from valid
  // Unicode and was spliced with ASCII, so nothing in it is replaced.
  out += converted ? *kw::encodeFromUtf8(text.text, encoding, kw::Malformed::Replace) : text.text;
  return kw::Data(out.begin(), out.end());
}

std::string widgetFontSource(std::string_view fontFilePath) {
  // The path set leaves only letters, digits and "-._~/" and escapes: nothing that can close
  // the quoted string, the comment the markers sit in or the style element, and plain ASCII
  // in every encoding a widget file may have.
  return "src: url('" + kw::percentEncode(fontFilePath, kw::PercentEncodeSet::Path) + "');";
}

WidgetSplice spliceWidgetFontSource(std::string_view text, std::string_view source) {
  WidgetSplice result;
  result.text.reserve(text.size() + source.size());
  size_t copied = 0;  // text before this offset is already in result.text
  size_t start = kw::ascii::findIgnoringCase(text, kWidgetStartMarker);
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
    start = kw::ascii::findIgnoringCase(text, kWidgetStartMarker, end + kWidgetEndMarker.size());
  }
  result.text.append(text, copied);
  return result;
}
