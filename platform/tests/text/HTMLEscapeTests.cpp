/*
 * Tests the three HTML escapers, each given a context: text, attribute value and anywhere. Each
 * one escapes the characters that could end its context, and text outside ASCII passes through
 * unchanged.
 */
#include "platform/text/HTMLEscape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HTMLEscapeTest, EachContextEscapesWhatCanEndIt) {
  struct Case {
    std::string_view text;
    std::string_view asText;
    std::string_view asAttribute;
    std::string_view anywhere;
  };
  // Text escapes `<`, `>` and `&`; an attribute escapes `&` and `"` only; anywhere also escapes
  // `'` as `&#39;`.
  const Case cases[] = {
      {"<a href=\"x\" title='y'>&</a>", "&lt;a href=\"x\" title='y'&gt;&amp;&lt;/a&gt;",
       "<a href=&quot;x&quot; title='y'>&amp;</a>",
       "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;"},
      {"&amp;", "&amp;amp;", "&amp;amp;", "&amp;amp;"},  // an entity in the text is text too
      {"caf\xC3\xA9 \xE2\x80\x94 ok", "caf\xC3\xA9 \xE2\x80\x94 ok", "caf\xC3\xA9 \xE2\x80\x94 ok",
       "caf\xC3\xA9 \xE2\x80\x94 ok"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(kw::escapeHTMLText(c.text), c.asText);
    EXPECT_EQ(kw::escapeHTMLAttribute(c.text), c.asAttribute);
    EXPECT_EQ(kw::escapeHTML(c.text), c.anywhere);
  }
}

}  // namespace
