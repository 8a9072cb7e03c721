/*
 * Checks the string helpers behind query strings: formatting decimals, currency micros and
 * integers; percent encoding and decoding; splitting query strings and URLs into parameter maps;
 * and trimming. Each test is a table of inputs and expected results checked in a loop, with the
 * input streamed into any failure message.
 */
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "analytics/GAIStringUtil.h"

namespace {

using Params = std::map<std::string, std::string>;

TEST(GAIStringUtilTest, DecimalStringDropsTrailingZerosAfterThePoint) {
  struct Case {
    double value;
    int decimals;
    const char* expected;
  };
  // Values are rounded to the given number of places, and trailing zeros are dropped, along with
  // the point when nothing follows it. For example, 1234.5678 at two places gives "1234.57", 2.0
  // gives "2", and 0.125 gives "0.12", not "0.13".
  const Case cases[] = {
      {2.5, 3, "2.5"},    {2.0, 2, "2"},      {10.0, 1, "10"},           {100.0, 0, "100"},
      {0.125, 2, "0.12"}, {-1.50, 2, "-1.5"}, {1234.5678, 2, "1234.57"}, {0.0, 3, "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GAIStringUtil::decimalString(c.value, c.decimals), c.expected)
        << c.value << " with " << c.decimals;
  }
}

TEST(GAIStringUtilTest, CurrencyMicrosString) {
  // Micros are millionths, so 12500000 becomes "12.5". A value below one has no zero before the
  // point (".5", "-.25"), and whole values show no point. INT64_MIN still comes out with every
  // digit.
  const std::pair<int64_t, const char*> cases[] = {
      {1, ".000001"},        {1000000, "1"},
      {-1500000, "-1.5"},    {500000, ".5"},
      {-250000, "-.25"},     {12500000, "12.5"},
      {-3000000, "-3"},      {0, "0"},
      {1000001, "1.000001"}, {INT64_MIN, "-9223372036854.775808"},
  };
  for (const auto& [micros, expected] : cases) {
    EXPECT_EQ(GAIStringUtil::currencyMicrosString(micros), expected) << micros;
  }
}

TEST(GAIStringUtilTest, PercentEncodeKeepsOnlyUnreservedCharacters) {
  // Letters, digits and "-._~" pass unchanged, and a blank becomes '+'. Every other byte, '+' and
  // '%' included, becomes '%' and two upper-case hex digits, so "é" turns into its two UTF-8
  // bytes.
  const std::pair<const char*, const char*> cases[] = {
      {"a b", "a+b"},
      {"&=", "%26%3D"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"x+y/z?#", "x%2By%2Fz%3F%23"},
      {"100%", "100%25"},
      {"é", "%C3%A9"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(GAIStringUtil::percentEncode(text), expected) << text;
  }
}

TEST(GAIStringUtilTest, PercentDecodeTurnsPlusIntoBlankFirst) {
  // Because '+' turns into a blank before escapes are read, "%2B" still decodes to '+'. A '%'
  // without two hex digits after it, or escapes that leave an incomplete UTF-8 character, give no
  // result rather than a partly decoded string.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"a+b", "a b"},        {"%2B", "+"},          {"%C3%A9t%C3%A9", "été"},
      {"plain", "plain"},    {"%", std::nullopt},   {"%4", std::nullopt},
      {"%zz", std::nullopt}, {"%C3", std::nullopt},  // half a UTF-8 character
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(GAIStringUtil::percentDecode(text), expected) << text;
  }
  // Encoding then decoding returns the text unchanged, including non-ASCII letters and every
  // character that encoding escapes.
  const std::string roundTrip = "key=väl & more/?#";
  EXPECT_EQ(GAIStringUtil::percentDecode(GAIStringUtil::percentEncode(roundTrip)), roundTrip);
}

TEST(GAIStringUtilTest, UrlParamsIsThePartAfterTheFirstQuestionMark) {
  // Only the first '?' splits, so "a?b?c" gives "b?c"; text without a '?' gives an empty string.
  const std::pair<const char*, const char*> cases[] = {
      {"http://h/p?a=1&b=2", "a=1&b=2"},
      {"http://h/p?", ""},
      {"no query", ""},
      {"?x", "x"},
      {"a?b?c", "b?c"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(GAIStringUtil::urlParams(text), expected);
}

TEST(GAIStringUtilTest, DecodeParametersFromQuery) {
  // Each piece splits at its first '=', and a later duplicate key replaces an earlier one. A piece
  // without '=' maps to an empty value, and the empty query yields one empty key with an empty
  // value.
  const std::pair<const char*, Params> cases[] = {
      {"a=1&b&a=2", {{"a", "2"}, {"b", ""}}},
      {"k=v=w", {{"k", "v=w"}}},
      {"utm_source=my+site&x=%26", {{"utm_source", "my site"}, {"x", "&"}}},
      {"", {{"", ""}}},
      {"bad=%zz&good=1", {{"good", "1"}}},  // an undecodable piece is left out
  };
  for (const auto& [query, expected] : cases) {
    EXPECT_EQ(GAIStringUtil::decodeParametersFromQuery(query), expected) << query;
  }
}

TEST(GAIStringUtilTest, DecodeParametersFromUrl) {
  // The fragment is not part of the parameters, a URL without a query gives an empty map, and a
  // relative reference is read like an absolute one. No map at all comes back for text that does
  // not parse as a URL, a bad escape in the path, a port above 65535 or a second '#'.
  const std::pair<const char*, std::optional<Params>> cases[] = {
      {"http://example.com/p?a=1&b=x+y#frag", Params{{"a", "1"}, {"b", "x y"}}},
      {"http://example.com/p", Params{}},
      {"http://example.com/p?", Params{}},
      {"not a url", std::nullopt},
      {"http://[::1]:8080/p?a=%C3%A9", Params{{"a", "\xC3\xA9"}}},
      {"campaign?utm_source=x", Params{{"utm_source", "x"}}},  // a relative reference
      {"http://example.com/%zz", std::nullopt},
      {"http://example.com:99999/?a=1", std::nullopt},  // no such port
      {"http://example.com/?a=1#x#y", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(GAIStringUtil::decodeParametersFromUrl(text), expected) << text;
  }
}

TEST(GAIStringUtilTest, TrimRemovesBlanksAndLineEndsOfEveryKind) {
  // Blanks and line ends are removed from both ends only, Unicode ones included. Spaces inside are
  // kept, and non-ASCII letters are not taken for blanks.
  const std::pair<const char*, const char*> cases[] = {
      {"  name\n", "name"},
      {"\t\r\nname  inside \n", "name  inside"},
      {"\u00a0\u2003name\u3000", "name"},  // no-break, em and ideographic spaces
      {"\u2028name\u0085", "name"},        // line and next-line separators
      {"   ", ""},
      {"", ""},
      {"ünï", "ünï"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(GAIStringUtil::trim(text), expected);
}

TEST(GAIStringUtilTest, IntegersAndAmpersands) {
  // The extremes of both integer types are written out in full.
  EXPECT_EQ(GAIStringUtil::intString(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(GAIStringUtil::uintString(UINT64_MAX), "18446744073709551615");
  // Only one leading ampersand is removed, and an ampersand anywhere else is kept.
  EXPECT_EQ(GAIStringUtil::stripLeadingAmpersand("&cd"), "cd");
  EXPECT_EQ(GAIStringUtil::stripLeadingAmpersand("cd&"), "cd&");
  EXPECT_EQ(GAIStringUtil::stripLeadingAmpersand("&&"), "&");
}

}  // namespace
