/*
 * Converts text between UTF-8 and UTF-16 or UTF-32 of either byte order, turns Latin-1 into UTF-8,
 * and detects and strips byte-order marks. nextCodePoint is the one UTF-8 reader: sanitizedUtf8
 * and utf8ToUnits, which backs utf8ToUtf16 and utf8ToUtf32, go through it. appendUtf8 is the one
 * UTF-8 writer: every decode to UTF-8 except the valid-UTF-8 paths writes through it, so
 * surrogates and values past U+10FFFF become U+FFFD in one place. decodeToUtf8 and encodeFromUtf8
 * choose a converter by UnicodeEncoding, and decodeWithByteOrderMark picks the encoding from a
 * leading mark. Malformed chooses between returning nullopt and substituting U+FFFD; no state is
 * shared between calls.
 */
#include "platform/foundation/TextEncoding.h"

#include "platform/foundation/Value.h"

namespace kw {
namespace {

// Reads through unsigned char so that bytes 0x80 to 0xFF give 128 to 255 rather than negative
// values that would spread into the shifted bits; the caller keeps `i` below the size.
uint32_t byteAt(std::string_view bytes, size_t i) {
  return static_cast<unsigned char>(bytes[i]);
}

constexpr uint32_t kReplacementCharacter = 0xFFFD;

// The code point of the UTF-8 sequence at `i`, moving `i` past it. For a malformed sequence,
// nullopt, with `i` moved past its longest start that could still have begun a character (at
// least one byte), so that each malformed part stands for one replacement character.
std::optional<uint32_t> nextCodePoint(std::string_view text, size_t& i) {
  // Callers loop only while `i` is below the size, so at least one byte is there to read.
  const uint32_t lead = byteAt(text, i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  size_t length = 0;
  uint32_t codePoint = 0;
  // The range of the next byte: narrower after some leads, so that overlong forms, surrogates
  // and values past U+10FFFF fail at their first telling byte.
  uint32_t lowest = 0x80;
  uint32_t highest = 0xBF;
  // Leads C0 and C1 could only begin overlong two-byte forms, and F5 and above would pass
  // U+10FFFF; they fall to the last branch and cost one byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    // After E0 a byte below A0 would be overlong (below U+0800); after ED one above 9F would give
    // a surrogate. For example, ED A0 80 fails at A0 with one byte read.
    if (lead == 0xE0) lowest = 0xA0;
    if (lead == 0xED) highest = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    // After F0 a byte below 90 would be overlong (below U+10000); after F4 one above 8F would pass
    // U+10FFFF.
    if (lead == 0xF0) lowest = 0x90;
    if (lead == 0xF4) highest = 0x8F;
  } else {
    ++i;
    return std::nullopt;
  }
  size_t read = 1;
  // Stops at the end of the text as well, so a cut-off last sequence fails. For example, E2 82 41
  // reads E2 82, breaks at 41, advances 2 and gives nullopt; 41 is then read as 'A'.
  for (; read < length && i + read < text.size(); ++read) {
    const uint32_t next = byteAt(text, i + read);
    if (next < lowest || next > highest) break;
    codePoint = (codePoint << 6) | (next & 0x3F);
    lowest = 0x80;
    highest = 0xBF;
  }
  // The bytes read so far are consumed even on failure, so a valid-looking start counts as a
  // single malformed part.
  i += read;
  if (read < length) return std::nullopt;
  return codePoint;
}

// Writes the low `width` bytes of `unit`: 0x20AC at width 2 gives 20 AC big-endian and AC 20
// little-endian.
void appendUnit(std::string& out, uint32_t unit, size_t width, bool bigEndian) {
  for (size_t k = 0; k < width; ++k) {
    const size_t shift = 8 * (bigEndian ? width - 1 - k : k);
    out += static_cast<char>((unit >> shift) & 0xFF);
  }
}

// UTF-8 as units of 2 or 4 bytes; UTF-16 splits code points past U+FFFF into surrogates.
std::optional<std::string> utf8ToUnits(std::string_view utf8, size_t width, bool bigEndian,
                                       Malformed malformed) {
  std::string out;
  // An upper bound: each input byte yields at most `width` output bytes, and a malformed part
  // consumes at least one byte.
  out.reserve(utf8.size() * width);
  size_t i = 0;
  while (i < utf8.size()) {
    std::optional<uint32_t> codePoint = nextCodePoint(utf8, i);
    if (!codePoint) {
      if (malformed == Malformed::Refuse) return std::nullopt;
      codePoint = kReplacementCharacter;
    }
    // For example, U+1F600 gives offset 0xF600, a high unit of 0xD83D and a low unit of 0xDE00.
    if (width == 2 && *codePoint >= 0x10000) {
      const uint32_t offset = *codePoint - 0x10000;
      appendUnit(out, 0xD800 + (offset >> 10), width, bigEndian);
      appendUnit(out, 0xDC00 + (offset & 0x3FF), width, bigEndian);
    } else {
      appendUnit(out, *codePoint, width, bigEndian);
    }
  }
  return out;
}

}  // namespace

void appendUtf8(std::string& out, uint32_t codePoint) {
  // This substitution keeps every converter's output valid UTF-8 even with Replace.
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
    // codePoint is at most 0x10FFFF here, so its top bits give a lead of F0 to F4.
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

std::optional<std::string> utf16ToUtf8(std::string_view bytes, bool bigEndian,
                                       Malformed malformed) {
  const bool refuse = malformed == Malformed::Refuse;
  // With Replace, an odd last byte is dropped by the loop's bound instead.
  if (bytes.size() % 2 != 0 && refuse) return std::nullopt;
  auto unitAt = [&](size_t i) -> uint32_t {
    return bigEndian ? (byteAt(bytes, i) << 8) | byteAt(bytes, i + 1)
                     : (byteAt(bytes, i + 1) << 8) | byteAt(bytes, i);
  };
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t unit = unitAt(i);
    // D83D DE00 combines into 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra step of 2 skips
    // the low unit. With Replace, an unpaired surrogate goes on to appendUtf8 and becomes U+FFFD.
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
  // Each four-byte unit becomes at most four UTF-8 bytes.
  out.reserve(bytes.size());
  for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
    uint32_t unit = bigEndian ? (byteAt(bytes, i) << 24) | (byteAt(bytes, i + 1) << 16) |
                                    (byteAt(bytes, i + 2) << 8) | byteAt(bytes, i + 3)
                              : byteAt(bytes, i) | (byteAt(bytes, i + 1) << 8) |
                                    (byteAt(bytes, i + 2) << 16) | (byteAt(bytes, i + 3) << 24);
    // With Replace, such values reach appendUtf8, which writes U+FFFD.
    if ((unit > 0x10FFFF || (unit >= 0xD800 && unit <= 0xDFFF)) && refuse) return std::nullopt;
    appendUtf8(out, unit);
  }
  return out;
}

std::string latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // Bytes 0x80 to 0xFF take two UTF-8 bytes each, hence the doubled reservation.
  for (char c : bytes) appendUtf8(out, static_cast<unsigned char>(c));
  return out;
}

std::optional<std::string> utf8ToUtf16(std::string_view utf8, bool bigEndian, Malformed malformed) {
  return utf8ToUnits(utf8, 2, bigEndian, malformed);
}

std::optional<std::string> utf8ToUtf32(std::string_view utf8, bool bigEndian, Malformed malformed) {
  return utf8ToUnits(utf8, 4, bigEndian, malformed);
}

std::string_view utf8Prefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // For "a€b" (61 E2 82 AC 62) and maxBytes 3, byte 3 is a continuation, the walk stops at E2
  // (lead 1), its 3-byte length passes the cut, and the result is "a"; with maxBytes 4 the result
  // is "a€".
  auto byteAt = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  // The lead byte of the sequence the cut falls in, if the first byte left out continues one.
  size_t lead = maxBytes;
  while (lead > 0 && (byteAt(lead) & 0xC0) == 0x80) --lead;
  const unsigned char first = byteAt(lead);
  const size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
  // Continuation bytes after a lone byte belong to no sequence: the cut stays where asked.
  return text.substr(0, lead < maxBytes && maxBytes - lead < length ? lead : maxBytes);
}

std::string sanitizedUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t start = i;
    // A valid sequence is copied byte for byte; a malformed part has already been skipped by
    // nextCodePoint and becomes one U+FFFD.
    if (nextCodePoint(bytes, i)) {
      out.append(bytes.substr(start, i - start));
    } else {
      appendUtf8(out, kReplacementCharacter);
    }
  }
  return out;
}

std::optional<UnicodeEncoding> byteOrderMarkEncoding(std::string_view bytes) {
  // UTF-32's little-endian mark begins with UTF-16's, so it is looked for first.
  for (UnicodeEncoding encoding :
       {UnicodeEncoding::UTF32LE, UnicodeEncoding::UTF32BE, UnicodeEncoding::UTF8,
        UnicodeEncoding::UTF16LE, UnicodeEncoding::UTF16BE}) {
    if (bytes.starts_with(byteOrderMark(encoding))) return encoding;
  }
  return std::nullopt;
}

std::string_view byteOrderMark(UnicodeEncoding encoding) {
  using namespace std::string_view_literals;
  switch (encoding) {
    case UnicodeEncoding::UTF8:
      return "\xEF\xBB\xBF"sv;
    case UnicodeEncoding::UTF16LE:
      return "\xFF\xFE"sv;
    case UnicodeEncoding::UTF16BE:
      return "\xFE\xFF"sv;
    case UnicodeEncoding::UTF32LE:
      return "\xFF\xFE\x00\x00"sv;
    case UnicodeEncoding::UTF32BE:
      return "\x00\x00\xFE\xFF"sv;
  }
  return {};
}

std::optional<std::string> decodeToUtf8(std::string_view bytes, UnicodeEncoding encoding,
                                        Malformed malformed) {
  switch (encoding) {
    case UnicodeEncoding::UTF8:
      if (malformed == Malformed::Replace) return sanitizedUtf8(bytes);
      // With Refuse, the bytes are returned unchanged only when isValidUtf8 accepts them all.
      return isValidUtf8(bytes) ? std::optional<std::string>(bytes) : std::nullopt;
    case UnicodeEncoding::UTF16LE:
    case UnicodeEncoding::UTF16BE:
      return utf16ToUtf8(bytes, encoding == UnicodeEncoding::UTF16BE, malformed);
    case UnicodeEncoding::UTF32LE:
    case UnicodeEncoding::UTF32BE:
      return utf32ToUtf8(bytes, encoding == UnicodeEncoding::UTF32BE, malformed);
  }
  return std::nullopt;
}

std::optional<std::string> encodeFromUtf8(std::string_view utf8, UnicodeEncoding encoding,
                                          Malformed malformed) {
  switch (encoding) {
    case UnicodeEncoding::UTF8:
      // Producing UTF-8 from UTF-8 is the same check or repair as decoding it, so decodeToUtf8
      // does the work.
      return decodeToUtf8(utf8, encoding, malformed);
    case UnicodeEncoding::UTF16LE:
    case UnicodeEncoding::UTF16BE:
      return utf8ToUtf16(utf8, encoding == UnicodeEncoding::UTF16BE, malformed);
    case UnicodeEncoding::UTF32LE:
    case UnicodeEncoding::UTF32BE:
      return utf8ToUtf32(utf8, encoding == UnicodeEncoding::UTF32BE, malformed);
  }
  return std::nullopt;
}

std::optional<DecodedText> decodeWithByteOrderMark(std::string_view bytes, Malformed malformed) {
  const std::optional<UnicodeEncoding> mark = byteOrderMarkEncoding(bytes);
  // The mark is removed so that U+FEFF does not open the text, and is reported in the result;
  // bytes without a mark are decoded as UTF-8.
  if (mark) bytes.remove_prefix(byteOrderMark(*mark).size());
  std::optional<std::string> text =
      decodeToUtf8(bytes, mark.value_or(UnicodeEncoding::UTF8), malformed);
  if (!text) return std::nullopt;
  return DecodedText{std::move(*text), mark};
}

}  // namespace kw
