/*
 * Tests percent encoding with each `PercentEncodeSet` and decoding with `PercentDecodeOptions`.
 * Encoding leaves the characters a set keeps and writes every other byte as `%` with two uppercase
 * hex digits. Decoding can refuse malformed escapes and invalid UTF-8 or keep them as they are,
 * and can turn `+` into a blank.
 */
#include "platform/text/PercentEncoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using kw::PercentEncodeSet;

struct EncodeCase {
  PercentEncodeSet set;
  std::string text;
  std::string encoded;
};

TEST(PercentEncodingTest, EachSetKeepsItsCharactersAndEscapesTheRest) {
  const EncodeCase cases[] = {
      {PercentEncodeSet::Unreserved, "a b&c=d/\xC3\xA9", "a%20b%26c%3Dd%2F%C3%A9"},
      {PercentEncodeSet::Unreserved, "AZaz09-._~", "AZaz09-._~"},
      {PercentEncodeSet::Unreserved, "!*'();:@&=+$,/?%#[]",
       "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
      {PercentEncodeSet::FormURLEncoded, "a b+c", "a+b%2Bc"},
      {PercentEncodeSet::FormURLEncoded, "x~y", "x~y"},
      {PercentEncodeSet::Path, "/Fonts/Kid's Hand.font/\xC3\xA9.ttf",
       "/Fonts/Kid%27s%20Hand.font/%C3%A9.ttf"},
      {PercentEncodeSet::Path, "a');}/*\"<", "a%27%29%3B%7D/%2A%22%3C"},
      {PercentEncodeSet::URLCharacters, "http://h/p?q=1&r=[x]#f", "http://h/p?q=1&r=[x]#f"},
      {PercentEncodeSet::URLCharacters, "a b\"%<>\\^`{|}\n",
       "a%20b%22%25%3C%3E%5C%5E%60%7B%7C%7D%0A"},
      {PercentEncodeSet::URLCharacters, "\xE2\x82\xAC", "%E2%82%AC"},
      {PercentEncodeSet::Unreserved, std::string("\0", 1), "%00"},
      {PercentEncodeSet::Unreserved, "", ""},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(kw::percentEncode(c.text, c.set), c.encoded);
  }
}

TEST(PercentEncodingTest, EveryByteEncodesToAsciiAndDecodesBack) {
  std::string allBytes;
  for (int i = 0; i < 256; ++i) allBytes += static_cast<char>(i);
  // All four sets are checked; the trace shows the set by its number.
  for (PercentEncodeSet set : {PercentEncodeSet::Unreserved, PercentEncodeSet::FormURLEncoded,
                               PercentEncodeSet::Path, PercentEncodeSet::URLCharacters}) {
    SCOPED_TRACE(static_cast<int>(set));
    const std::string encoded = kw::percentEncode(allBytes, set);
    for (char c : encoded) {
      // Every output character is printable ASCII other than a blank, whatever the input byte.
      EXPECT_TRUE(c > 0x20 && c < 0x7F) << static_cast<int>(c);
      EXPECT_TRUE(c == '%' || c == '+' || kw::percentEncodeSetKeeps(set, c)) << c;
    }
    // UTF-8 checking is off because most bytes from 0x80 up are not valid UTF-8 on their own; `+`
    // means blank only for the form set.
    const kw::PercentDecodeOptions options{.plusAsBlank = set == PercentEncodeSet::FormURLEncoded,
                                           .refuseInvalidUTF8 = false};
    EXPECT_EQ(kw::percentDecode(encoded, options), allBytes);
  }
}

struct DecodeCase {
  std::string text;
  kw::PercentDecodeOptions options;
  std::optional<std::string> decoded;
};

TEST(PercentEncodingTest, DecodingRefusesWhatItIsAskedToRefuse) {
  // Defaults refuse malformed escapes and invalid UTF-8 and keep `+` as itself.
  const kw::PercentDecodeOptions strict;
  const kw::PercentDecodeOptions form{.plusAsBlank = true};
  const kw::PercentDecodeOptions lenient{.refuseMalformedEscapes = false,
                                         .refuseInvalidUTF8 = false};
  const DecodeCase cases[] = {
      {"%C3%A9t%c3%a9", strict, "\xC3\xA9t\xC3\xA9"},  // either case of digits
      {"a+b%2B", strict, "a+b+"},
      {"a+b%2B", form, "a b+"},
      {"%00", strict, std::string("\0", 1)},
      {"%", strict, std::nullopt},
      {"100%", strict, std::nullopt},
      {"%4", strict, std::nullopt},
      {"%zz", strict, std::nullopt},
      {"%%41", strict, std::nullopt},
      {"%C3", strict, std::nullopt},     // half a character
      {"%C0%AF", strict, std::nullopt},  // an overlong "/"
      {"100%", lenient, "100%"},
      {"%zz%41%4", lenient, "%zzA%4"},
      {"%%41", lenient, "%A"},
      {"%C3", lenient, "\xC3"},
      {"", strict, ""},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(kw::percentDecode(c.text, c.options), c.decoded);
  }
}

}  // namespace
