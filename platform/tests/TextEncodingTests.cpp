/*
 * Checks conversions between UTF-8 and UTF-16, UTF-32 and Latin-1, as well as byte-order-mark
 * detection and decoding, UTF-8 sanitising and prefix cutting. Each converter takes a Malformed
 * mode. With Refuse, bad input gives nullopt; with Replace, each bad part becomes U+FFFD (bytes EF
 * BF BD) and decoding goes on. Table-driven cases run every input through both modes. The
 * round-trip case encodes one UTF-8 string to each UnicodeEncoding, decodes it back, and checks
 * that a prepended mark is recognised again.
 */
#include "platform/foundation/TextEncoding.h"

#include "platform/foundation/Value.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using kw::Malformed;
using namespace std::string_literals;

// One UTF-16 input with the UTF-8 expected in each mode; refused is nullopt where Refuse must
// reject the input.
struct Utf16Case {
  const char* name;
  std::string bytes;
  bool bigEndian;
  std::optional<std::string> refused;  // result with Malformed::Refuse
  std::string replaced;                // result with Malformed::Replace
};

TEST(TextEncodingTest, Utf16DecodesPairsAndTreatsMalformedInputAsAsked) {
  // The s suffix keeps embedded NUL bytes. In the pair case the little-endian units D83D and DE00
  // combine as (0x3D * 0x400) + 0x200 + 0x10000 = 0x1F600, written in UTF-8 as F0 9F 98 80. A lone
  // high surrogate followed by A gives one U+FFFD and then A, while an odd trailing byte is
  // dropped without a replacement.
  const Utf16Case cases[] = {
      {"ascii LE", "A\0b\0"s, false, "Ab", "Ab"},
      {"ascii BE", "\0A\0b"s, true, "Ab", "Ab"},
      {"pair for U+1F600", "\x3D\xD8\x00\xDE"s, false, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"lone high surrogate",
       "\x3D\xD8"
       "A\0"s,
       false, std::nullopt,
       "\xEF\xBF\xBD"
       "A"},
      {"lone low surrogate", "\x00\xDE"s, false, std::nullopt, "\xEF\xBF\xBD"},
      {"odd trailing byte", "A\0B"s, false, std::nullopt, "A"},
      {"empty", "", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kw::utf16ToUtf8(c.bytes, c.bigEndian, Malformed::Refuse), c.refused);
    EXPECT_EQ(kw::utf16ToUtf8(c.bytes, c.bigEndian, Malformed::Replace), c.replaced);
  }
}

TEST(TextEncodingTest, Utf32RefusesOrReplacesCodePointsOutOfRange) {
  // UTF-32 takes four bytes per code point and refuses by default. Little-endian 00 00 11 00 is
  // 0x110000, one past U+10FFFF, and 00 D8 00 00 is the surrogate D800.
  EXPECT_EQ(kw::utf32ToUtf8("\0\0\0A"s, true), "A");
  EXPECT_EQ(kw::utf32ToUtf8("\x00\x00\x11\x00"s, false), std::nullopt);  // U+110000
  EXPECT_EQ(kw::utf32ToUtf8("\x00\x00\x11\x00"s, false, Malformed::Replace), "\xEF\xBF\xBD");
  EXPECT_EQ(kw::utf32ToUtf8("\x00\xD8\x00\x00"s, false), std::nullopt);  // a surrogate
}

TEST(TextEncodingTest, Latin1MapsEveryByteToItsCodePoint) {
  // Each Latin-1 byte is its own code point, so E9 becomes C3 A9 and FF becomes C3 BF.
  EXPECT_EQ(kw::latin1ToUtf8("caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(kw::latin1ToUtf8("\x80\xFF"), "\xC2\x80\xC3\xBF");
}

// UTF-8 bytes of U+FFFD, the replacement character.
constexpr const char* kReplacement = "\xEF\xBF\xBD";

TEST(TextEncodingTest, SanitizingReplacesEachMalformedPartOnce) {
  // A sequence with a valid start that is cut short yields one replacement. Bytes that cannot
  // start or continue any valid sequence each yield their own: C0 never starts one, and after E0,
  // ED or F4 the bytes 80, A0 or 90 are not allowed, so every byte of those inputs is replaced. A
  // NUL byte is valid and is kept.
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\x80"
       "b",
       "a"s + kReplacement + "b"},
      {"\xF0\x9F\x98", kReplacement},  // an incomplete sequence is one part
      {"\xE2\x82"
       "A",
       kReplacement + "A"s},
      {"\xC0\xAF", kReplacement + std::string(kReplacement)},  // overlong: no start at all
      {"\xE0\x80\x80", kReplacement + std::string(kReplacement) + kReplacement},
      {"\xED\xA0\x80", kReplacement + std::string(kReplacement) + kReplacement},  // surrogate
      {"\xF4\x90\x80\x80",
       kReplacement + std::string(kReplacement) + kReplacement + kReplacement},  // > U+10FFFF
      {"\xFF", kReplacement},
      {"\0x"s, "\0x"s},
  };
  for (const auto& [bytes, sanitized] : cases) {
    EXPECT_EQ(kw::sanitizedUtf8(bytes), sanitized) << bytes;
    // The sanitised output must itself pass isValidUtf8.
    EXPECT_TRUE(kw::isValidUtf8(kw::sanitizedUtf8(bytes))) << bytes;
  }
}

TEST(TextEncodingTest, Utf8PrefixesNeverCutASequence) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, é, €, 😀
  struct Case {
    size_t maxBytes;
    std::string_view expected;
  };
  // The text is a (byte 1), C3 A9 (bytes 2-3), E2 82 AC (bytes 4-6) and F0 9F 98 80 (bytes 7-10).
  // With a limit of 5 the cut would fall inside the euro sign, so only the first 3 bytes come
  // back. With 9, only the first 6 come back, because the emoji needs bytes 7 to 10.
  const Case cases[] = {
      {0, ""},
      {1, "a"},
      {2, "a"},
      {3, "a\xC3\xA9"},
      {5, "a\xC3\xA9"},
      {6, "a\xC3\xA9\xE2\x82\xAC"},
      {9, "a\xC3\xA9\xE2\x82\xAC"},
      {10, text},
      {100, text},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kw::utf8Prefix(text, c.maxBytes), c.expected) << c.maxBytes;
  }
  // Stray continuation bytes belong to no sequence: the cut falls where asked.
  EXPECT_EQ(kw::utf8Prefix("ab\x80\x80\x80\x80", 4), "ab\x80\x80");
}

TEST(TextEncodingTest, Utf8EncodesToUtf16AndUtf32InEitherOrder) {
  const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // A é € 😀
  // The euro sign U+20AC is written AC 20 little-endian and 20 AC big-endian, and the emoji
  // becomes the pair D83D DE00. An invalid FF is refused by default, and with Replace it becomes
  // U+FFFD, written FD FF little-endian.
  EXPECT_EQ(kw::utf8ToUtf16(text, false), "A\0\xE9\0\xAC\x20\x3D\xD8\x00\xDE"s);
  EXPECT_EQ(kw::utf8ToUtf16(text, true), "\0A\0\xE9\x20\xAC\xD8\x3D\xDE\x00"s);
  EXPECT_EQ(kw::utf8ToUtf32("\xF0\x9F\x98\x80", true), "\0\x01\xF6\x00"s);
  EXPECT_EQ(kw::utf8ToUtf32("A", false), "A\0\0\0"s);
  EXPECT_EQ(kw::utf8ToUtf16("a\xFF", false), std::nullopt);
  EXPECT_EQ(kw::utf8ToUtf16("a\xFF", false, Malformed::Replace), "a\0\xFD\xFF"s);
  for (kw::UnicodeEncoding encoding :
       {kw::UnicodeEncoding::UTF8, kw::UnicodeEncoding::UTF16LE, kw::UnicodeEncoding::UTF16BE,
        kw::UnicodeEncoding::UTF32LE, kw::UnicodeEncoding::UTF32BE}) {
    SCOPED_TRACE(static_cast<int>(encoding));
    std::optional<std::string> bytes = kw::encodeFromUtf8(text, encoding);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(kw::decodeToUtf8(*bytes, encoding), text);
    // Prepending byteOrderMark's bytes for an encoding must let byteOrderMarkEncoding name that
    // same encoding.
    const std::string marked = std::string(kw::byteOrderMark(encoding)) + *bytes;
    EXPECT_EQ(kw::byteOrderMarkEncoding(marked), encoding);
  }
}

// mark is what byteOrderMarkEncoding should report; refused is nullopt where decoding with Refuse
// must fail.
struct MarkCase {
  const char* name;
  std::string bytes;
  std::optional<kw::UnicodeEncoding> mark;
  std::optional<std::string> refused;  // text with Malformed::Refuse
  std::string replaced;                // text with Malformed::Replace
};

TEST(TextEncodingTest, DecodesByTheByteOrderMark) {
  using E = kw::UnicodeEncoding;
  // Without a mark the bytes are read as UTF-8, and the mark bytes never appear in the text. FF FE
  // 00 00 is taken as UTF-32LE, not as UTF-16LE followed by a NUL. The half mark EF BB is no mark,
  // so it decodes as broken UTF-8 and gives one replacement. 7FFFFFFF is far above U+10FFFF.
  const MarkCase cases[] = {
      {"no mark", "caf\xC3\xA9", std::nullopt, "caf\xC3\xA9", "caf\xC3\xA9"},
      {"no mark, not UTF-8", "caf\xE9", std::nullopt, std::nullopt, "caf"s + kReplacement},
      {"UTF-8", "\xEF\xBB\xBFK", E::UTF8, "K", "K"},
      {"UTF-8, broken", "\xEF\xBB\xBF\xE9", E::UTF8, std::nullopt, kReplacement},
      {"UTF-16LE", "\xFF\xFEK\0"s, E::UTF16LE, "K", "K"},
      {"UTF-16BE", "\xFE\xFF\0K"s, E::UTF16BE, "K", "K"},
      {"UTF-16LE, odd length", "\xFF\xFEK\0X"s, E::UTF16LE, std::nullopt, "K"},
      {"UTF-32LE", "\xFF\xFE\0\0K\0\0\0"s, E::UTF32LE, "K", "K"},
      {"UTF-32BE", "\0\0\xFE\xFF\0\0\0K"s, E::UTF32BE, "K", "K"},
      {"UTF-32BE out of range", "\0\0\xFE\xFF\x7F\xFF\xFF\xFF"s, E::UTF32BE, std::nullopt,
       kReplacement},
      {"half a mark", "\xEF\xBB", std::nullopt, std::nullopt, kReplacement},
      {"only a mark", "\xFE\xFF", E::UTF16BE, "", ""},
      {"empty", "", std::nullopt, "", ""},
  };
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kw::byteOrderMarkEncoding(c.bytes), c.mark);
    std::optional<kw::DecodedText> refused = kw::decodeWithByteOrderMark(c.bytes);
    // The reported mark is compared only when the Refuse decode succeeded, since a failed decode
    // carries none.
    EXPECT_EQ(refused ? std::optional(refused->text) : std::nullopt, c.refused);
    if (refused) {
      EXPECT_EQ(refused->byteOrderMark, c.mark);
    }
    std::optional<kw::DecodedText> replaced =
        kw::decodeWithByteOrderMark(c.bytes, Malformed::Replace);
    // Decoding with Replace never fails, so it always yields text and the same mark.
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->text, c.replaced);
    EXPECT_EQ(replaced->byteOrderMark, c.mark);
  }
}

}  // namespace
