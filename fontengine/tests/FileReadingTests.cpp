// Text of widget pages: the encoding is detected from the bytes, and whatever they hold
// comes out as valid UTF-8.
#include <gtest/gtest.h>

#include "fontengine/FileReading.h"

namespace {

// Copies the characters byte for byte; the s-suffixed literals below keep their embedded NUL
// bytes.
kw::Data bytesOf(std::string_view text) {
  return kw::Data(text.begin(), text.end());
}

TEST(DecodeText, DetectsTheEncodingFromTheBytes) {
  using namespace std::string_literals;
  struct Case {
    std::string name;
    std::string bytes;
    std::string text;
  };
  // "C0 AF" is not valid UTF-8, so each byte is read as Latin-1 and becomes U+00C0 and U+00AF. A
  // lone high surrogate, D83D followed by "K", yields U+FFFD and then "K". A trailing odd byte is
  // dropped, and the UTF-32 value 0x7FFFFFFF, beyond Unicode, becomes U+FFFD.
  for (const Case& c : std::vector<Case>{
           {"plain ascii", "/* x */", "/* x */"},
           {"utf-8", "caf\xc3\xa9", "caf\xc3\xa9"},
           {"utf-8 with mark", "\xef\xbb\xbfK", "K"},
           {"latin-1", "caf\xe9", "caf\xc3\xa9"},
           {"overlong utf-8 is latin-1", "\xc0\xaf", "\xc3\x80\xc2\xaf"},
           {"utf-16 little endian", "\xff\xfeK\x00\xe9\x00"s, "K\xc3\xa9"},
           {"utf-16 big endian", "\xfe\xff\x00K"s, "K"},
           {"utf-16 surrogate pair", "\xff\xfe\x3d\xd8\x00\xde"s, "\xf0\x9f\x98\x80"},
           {"utf-16 lone surrogate", "\xff\xfe\x3d\xd8K\x00"s, "\xef\xbf\xbdK"},
           {"utf-16 odd length", "\xff\xfeK\x00X"s, "K"},
           {"utf-32 little endian", "\xff\xfe\x00\x00K\x00\x00\x00"s, "K"},
           {"utf-32 out of range", "\x00\x00\xfe\xff\x7f\xff\xff\xff"s, "\xef\xbf\xbd"},
           {"empty", "", ""},
       }) {
    std::string text = fontengine::decodeText(bytesOf(c.bytes));
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_TRUE(kw::isValidUtf8(text)) << c.name;
  }
}

}  // namespace
