/*
 * Checks query-string handling. splitQuery cuts the text at any of the given separator characters
 * and splits each piece at its first "=". parseQueryItems percent-decodes the pieces and leaves
 * out any piece that fails to decode. buildQuery encodes items so that parsing the result returns
 * the same items.
 */
#include "platform/text/URLQuery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kw::QueryItem;
using kw::RawQueryItem;

TEST(URLQueryTest, SplittingKeepsEveryPieceInOrder) {
  struct Case {
    std::string_view query;
    std::string_view separators;
    std::vector<RawQueryItem> items;
  };
  // A piece with no "=" gets a null value, while "c=" gets an empty one. An empty query still
  // yields one empty item, and a trailing separator adds a final empty item.
  const Case cases[] = {
      {"a=1&b&&c=", "&", {{"a", "1"}, {"b", std::nullopt}, {"", std::nullopt}, {"c", ""}}},
      {"k=v=w", "&", {{"k", "v=w"}}},
      {"", "&", {{"", std::nullopt}}},
      {"=", "&", {{"", ""}}},
      {"a=1;b=2&c", "&;", {{"a", "1"}, {"b", "2"}, {"c", std::nullopt}}},
      {"a=1;b=2", "&", {{"a", "1;b=2"}}},
      {"x&", "&", {{"x", std::nullopt}, {"", std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(kw::splitQuery(c.query, c.separators), c.items);
  }
}

TEST(URLQueryTest, ParsingDecodesAndLeavesOutWhatDoesNotDecode) {
  // plusAsBlank turns "+" into a space only when asked. The call below uses the default and keeps
  // "+".
  const kw::PercentDecodeOptions form{.plusAsBlank = true};
  EXPECT_EQ(kw::parseQueryItems("utm_source=my+site&x=%26&%3D=%3D", "&", form),
            (std::vector<QueryItem>{{"utm_source", "my site"}, {"x", "&"}, {"=", "="}}));
  EXPECT_EQ(kw::parseQueryItems("a+b=c+d"), (std::vector<QueryItem>{{"a+b", "c+d"}}));
  // "%zz" is not hex and a lone "%C3" does not decode, so both items are dropped while the items
  // around them stay in order.
  EXPECT_EQ(kw::parseQueryItems("bad=%zz&good=1&%C3=x&flag"),
            (std::vector<QueryItem>{{"good", "1"}, {"flag", std::nullopt}}));
  EXPECT_EQ(kw::parseQueryItems("u=%E2%82%AC;v", "&;"),
            (std::vector<QueryItem>{{"u", "\xE2\x82\xAC"}, {"v", std::nullopt}}));
}

TEST(URLQueryTest, BuildingEncodesNamesAndValuesAndReadsBack) {
  const std::vector<QueryItem> items = {
      {"q", "a b&c=d"}, {"flag", std::nullopt}, {"", "x"}, {"empty", ""}, {"\xC3\xA9", "+"}};
  const std::string query = kw::buildQuery(items);
  // A null value is written without "=". A literal "+" becomes %2B so that form decoding cannot
  // read it back as a blank.
  EXPECT_EQ(query, "q=a%20b%26c%3Dd&flag&=x&empty=&%C3%A9=%2B");
  EXPECT_EQ(kw::parseQueryItems(query), items);
  // The form set writes a space as "+" instead of %20.
  EXPECT_EQ(kw::buildQuery(items, kw::PercentEncodeSet::FormURLEncoded),
            "q=a+b%26c%3Dd&flag&=x&empty=&%C3%A9=%2B");
  // An empty name with a null value still takes a place, so the text starts with "&".
  EXPECT_EQ(kw::buildQuery({{"", std::nullopt}, {"b", "1"}}), "&b=1");
  EXPECT_EQ(kw::buildQuery({}), "");
}

}  // namespace
