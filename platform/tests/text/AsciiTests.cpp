/*
 * Tests the ASCII-only text helpers for case folding, character classes, trimming and
 * case-insensitive comparison and search. Each test checks that bytes outside ASCII pass through
 * unchanged and match no class. Most checks are case tables run in a loop, with the input text as
 * the trace label.
 */
#include "platform/text/Ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

namespace ascii = kw::ascii;

// Only `A`–`Z` and `a`–`z` change; punctuation and the bytes of é and É stay as they are.
TEST(AsciiTest, FoldsOnlyAsciiLetters) {
  struct Case {
    std::string_view text;
    std::string_view lower;
    std::string_view upper;
  };
  const Case cases[] = {
      {"Content-Type", "content-type", "CONTENT-TYPE"},
      {"@[`{", "@[`{", "@[`{"},  // the neighbours of both letter ranges
      {"caf\xC3\xA9 \xC3\x89", "caf\xC3\xA9 \xC3\x89", "CAF\xC3\xA9 \xC3\x89"},  // é and É stay
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ascii::lowercased(c.text), c.lower);
    EXPECT_EQ(ascii::uppercased(c.text), c.upper);
  }
}

TEST(AsciiTest, CharacterClassesCoverExactlyTheirAsciiCharacters) {
  int spaces = 0;
  int hexDigits = 0;
  int letters = 0;
  // Every byte value is tried; converted to `char`, values from 0x80 up may be negative where
  // `char` is signed.
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    spaces += ascii::isSpace(c);
    hexDigits += ascii::isHexDigit(c);
    letters += ascii::isAlpha(c);
    if (i >= 0x80) {
      EXPECT_FALSE(ascii::isSpace(c) || ascii::isAlphanumeric(c) || ascii::isHexDigit(c)) << i;
      EXPECT_EQ(ascii::toLower(c), c) << i;
    }
  }
  EXPECT_EQ(spaces, 6);  // blank, \t \n \v \f \r
  // 10 digits plus 6 lowercase and 6 uppercase letters make 22.
  EXPECT_EQ(hexDigits, 22);
  // 26 letters in each case make 52.
  EXPECT_EQ(letters, 52);
}

TEST(AsciiTest, TrimsAsciiWhiteSpaceOnly) {
  struct Case {
    std::string_view text;
    std::string_view start;
    std::string_view end;
    std::string_view both;
  };
  const Case cases[] = {
      {" \t\r\n\v\fa b\n", "a b\n", " \t\r\n\v\fa b", "a b"},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
      {"   ", "", "", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ascii::trimmedStart(c.text), c.start);
    EXPECT_EQ(ascii::trimmedEnd(c.text), c.end);
    EXPECT_EQ(ascii::trimmed(c.text), c.both);
  }
}

TEST(AsciiTest, ComparesIgnoringAsciiCaseOnly) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"CHARSET=", "charset=", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"\xC3\xA9", "\xC3\x89", false},  // é and É differ by 0x20 in their last byte
      {"@", "`", false},                // so do "@" and "`"
      {"[", "{", false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(ascii::equalsIgnoringCase(c.a, c.b), c.equal);
    // Each pair is checked both ways, so the comparison must be symmetric.
    EXPECT_EQ(ascii::equalsIgnoringCase(c.b, c.a), c.equal);
  }
}

TEST(AsciiTest, FindsPrefixesSuffixesAndNeedlesIgnoringCase) {
  EXPECT_TRUE(ascii::hasPrefixIgnoringCase("GMSG://x", "gmsg:"));
  EXPECT_FALSE(ascii::hasPrefixIgnoringCase("gm", "gmsg:"));
  EXPECT_TRUE(ascii::hasSuffixIgnoringCase("Font.TTF", ".ttf"));
  EXPECT_FALSE(ascii::hasSuffixIgnoringCase("ttf", ".ttf"));
  // An empty prefix matches any text.
  EXPECT_TRUE(ascii::hasPrefixIgnoringCase("anything", ""));

  struct Case {
    std::string_view text;
    std::string_view needle;
    size_t from;
    size_t found;
  };
  constexpr size_t npos = std::string_view::npos;
  const Case cases[] = {
      {"<p>/* KERNWELL { */", "/* Kernwell { */", 0, 3},
      {"aXa xA", "xa", 2, 4},
      {"abc", "abcd", 0, npos},
      {"abc", "c", 3, npos},
      {"abc", "", 3, 3},
      {"abc", "", 4, npos},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.needle));
    EXPECT_EQ(ascii::findIgnoringCase(c.text, c.needle, c.from), c.found);
  }
}

}  // namespace
