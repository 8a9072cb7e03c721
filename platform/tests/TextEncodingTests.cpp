#include "platform/foundation/TextEncoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using kw::Malformed;
using namespace std::string_literals;

struct Utf16Case {
  const char* name;
  std::string bytes;
  bool bigEndian;
  std::optional<std::string> refused;  // result with Malformed::Refuse
  std::string replaced;                // result with Malformed::Replace
};

TEST(TextEncodingTest, Utf16DecodesPairsAndTreatsMalformedInputAsAsked) {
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
  EXPECT_EQ(kw::utf32ToUtf8("\0\0\0A"s, true), "A");
  EXPECT_EQ(kw::utf32ToUtf8("\x00\x00\x11\x00"s, false), std::nullopt);  // U+110000
  EXPECT_EQ(kw::utf32ToUtf8("\x00\x00\x11\x00"s, false, Malformed::Replace), "\xEF\xBF\xBD");
  EXPECT_EQ(kw::utf32ToUtf8("\x00\xD8\x00\x00"s, false), std::nullopt);  // a surrogate
}

TEST(TextEncodingTest, Latin1MapsEveryByteToItsCodePoint) {
  EXPECT_EQ(kw::latin1ToUtf8("caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(kw::latin1ToUtf8("\x80\xFF"), "\xC2\x80\xC3\xBF");
}

}  // namespace
