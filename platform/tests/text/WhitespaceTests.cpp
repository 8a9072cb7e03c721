/*
 * Checks the Unicode whitespace helpers on code points and on UTF-8 text. isWhitespace covers the
 * space separators plus tab, and isWhitespaceOrNewline adds the line ends. Trimming removes
 * characters from the wider set, while splitting cuts only at the narrower one. Bytes that are not
 * valid UTF-8 count as ordinary text, never as separators.
 */
#include "platform/text/Whitespace.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

namespace unicode = kw::unicode;

TEST(WhitespaceTest, TheTwoSetsAreTheSpaceSeparatorsWithTabAndThenTheLineEnds) {
  struct Case {
    char32_t codePoint;
    bool whitespace;
    bool orNewline;
  };
  // Vertical tab, form feed, U+0085 and the two Unicode line separators count only as line ends.
  // The zero-width characters U+200B and U+FEFF and control 0x1C are in neither set.
  const Case cases[] = {
      {U' ', true, true},     {U'\t', true, true},  {0x00A0, true, true},   {0x1680, true, true},
      {0x2000, true, true},   {0x200A, true, true}, {0x202F, true, true},   {0x205F, true, true},
      {0x3000, true, true},   {U'\n', false, true}, {U'\r', false, true},   {0x0B, false, true},
      {0x0C, false, true},    {0x85, false, true},  {0x2028, false, true},  {0x2029, false, true},
      {0x200B, false, false},  // a zero-width space is no separator
      {0x1C, false, false},   {U'a', false, false}, {0xFEFF, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.codePoint));
    EXPECT_EQ(unicode::isWhitespace(c.codePoint), c.whitespace);
    EXPECT_EQ(unicode::isWhitespaceOrNewline(c.codePoint), c.orNewline);
  }
}

TEST(WhitespaceTest, TrimmingTakesEveryBlankAndLineEndOffBothEndsOnly) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  // Trimming stops at the first character outside the wider set on each side and leaves whitespace
  // inside the text alone. A text made only of blanks trims to empty.
  const Case cases[] = {
      {" \t\n<p>ad</p>\r\n ", "<p>ad</p>"},
      {"\xC2\xA0<p>a b</p>\xE3\x80\x80", "<p>a b</p>"},  // no-break and ideographic spaces
      {"\xE2\x80\xA8x\xC2\x85", "x"},                    // line and next-line separators
      {"\xC2\xA0 \n", ""},
      {"", ""},
      {"\xFF x \xC2", "\xFF x \xC2"},  // malformed bytes are text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(unicode::trimmedWhitespaceAndNewlines(c.text), c.trimmed);
  }
}

TEST(WhitespaceTest, SplittingCutsAtEachWhitespaceCharacterButNotAtLineEnds) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> pieces;
  };
  // Each separator makes one cut. Two spaces therefore leave an empty piece between them, a lone
  // space gives two empty pieces, and empty text gives one empty piece. A newline makes no cut.
  const Case cases[] = {
      {"a b", {"a", "b"}},
      {"a\xC2\xA0"
       "b\tc",
       {"a", "b", "c"}},
      {"a  b", {"a", "", "b"}},
      {"a\nb", {"a\nb"}},
      {" ", {"", ""}},
      {"", {""}},
      {"a\xE2\x80", {"a\xE2\x80"}},  // a cut-off sequence stays with its piece
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(unicode::componentsSeparatedByWhitespace(c.text), c.pieces);
  }
}

}  // namespace
