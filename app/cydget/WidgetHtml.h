// The font-face source of a lock-screen widget's HTML: the text a widget keeps between the
// markers "/* Kernwell { */" and "/* } */" of its style sheet, and the reading and writing of
// its files in the encoding they came in.
//
// A widget file is edited as bytes: the markers and the source put between them are plain
// ASCII, so a UTF-8 or single-byte file is spliced as it stands and only a UTF-16 or UTF-32
// file is turned into UTF-8 for the edit and back. Text outside a marker pair is never
// touched.
//
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "fontengine/CydgetMarkers.h"
#include "platform/foundation/Value.h"

inline constexpr std::string_view kWidgetStartMarker = fontengine::kCydgetStartMarker;
inline constexpr std::string_view kWidgetEndMarker = fontengine::kCydgetEndMarker;

// How a widget file's bytes were read, so they are written back the same way.
enum class WidgetEncoding { UTF8, SingleByte, UTF16LE, UTF16BE, UTF32LE, UTF32BE };

struct WidgetText {
  // The text to edit: the file's own bytes for UTF-8 and single-byte files, UTF-8 made from a
  // UTF-16 or UTF-32 file. Never holds the byte-order mark.
  std::string text;
  WidgetEncoding encoding = WidgetEncoding::UTF8;
  bool byteOrderMark = false;
};

// Reads a widget file's bytes: a byte-order mark decides (UTF-8, UTF-16 or UTF-32 either
// way); without one, valid UTF-8 is UTF-8 and anything else is a single-byte text. nullopt
// for a UTF-16 or UTF-32 file that does not decode (a cut unit, an unpaired surrogate).
std::optional<WidgetText> decodeWidgetText(const kw::Data& bytes);

// The bytes of `text` in its encoding, with its byte-order mark when it had one.
kw::Data encodeWidgetText(const WidgetText& text);

// The source declaration that points a widget at a font file:
// "src: url('<path>');" with the path percent-encoded as a URL path and anything else a
// style sheet could read as syntax escaped, so no file name can end the string, the comment
// or the style block.
std::string widgetFontSource(std::string_view fontFilePath);

struct WidgetSplice {
  std::string text;          // the text with every complete marker pair's content replaced
  size_t completePairs = 0;  // start markers (any letter case) followed by an end marker
  bool changed = false;      // text differs from the input
};

// Puts `source` between every complete marker pair of `text`. A start marker is found in
// any letter case; the end marker is the first exact "/* } */" after it. A start marker
// without an end marker after it changes nothing. Linear in the size of the text.
WidgetSplice spliceWidgetFontSource(std::string_view text, std::string_view source);
