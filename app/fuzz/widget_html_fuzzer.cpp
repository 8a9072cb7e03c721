// Widget HTML as read from a lock-screen widget: decoding, splicing the font source and
// encoding back must never crash, and must keep every byte outside the marker pairs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/cydget/WidgetHtml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kw::Data bytes(data, data + size);
  auto text = decodeWidgetText(bytes);
  if (!text) return 0;
  // Without a change the bytes go back exactly as they came.
  if (encodeWidgetText(*text) != bytes) std::abort();
  WidgetSplice splice = spliceWidgetFontSource(text->text, widgetFontSource("/a b'/*}*/.ttf"));
  if (splice.completePairs == 0 && (splice.changed || splice.text != text->text)) std::abort();
  text->text = splice.text;
  auto again = decodeWidgetText(encodeWidgetText(*text));
  if (!again || again->text != splice.text) std::abort();
  return 0;
}
