// The document model and the HTML parser under the web view: what markup becomes, what it
// serialises back to, the cuts around script text, and hostile shapes (deep nesting, cycles,
// malformed bytes).
#include <gtest/gtest.h>

#include "platform/web/HTMLDocument.h"
#include "platform/web/HTMLParser.h"

namespace kw {
namespace {

std::string bodyOf(std::string_view html) {
  HTMLDocument document;
  HTMLDocumentParser parser(document, std::string(html));
  while (parser.parseToNextScript()) {
  }
  return document.body()->innerHTML();
}

TEST(HTMLDocument, ParsesAndSerialisesMarkup) {
  struct Case {
    const char* source;
    const char* body;
  } cases[] = {
      {"<p id=a class='x y'>Hi &amp; bye</p>", "<p id=\"a\" class=\"x y\">Hi &amp; bye</p>"},
      {"<img src=a.png><br>text", "<img src=\"a.png\"><br>text"},
      {"<div title='say \"hi\"'>&lt;b&gt;</div>",
       "<div title=\"say &quot;hi&quot;\">&lt;b&gt;</div>"},
      {"<body><!-- note --><span>x</span>", "<!-- note --><span>x</span>"},
      // Script text is kept byte for byte, end-tag lookalikes included.
      {"<body><script>var s = '</b>' + \"<p>\"; if (1 < 2) f();</script>",
       "<script>var s = '</b>' + \"<p>\"; if (1 < 2) f();</script>"},
      {"<body><SCRIPT type=text/javascript>a()</SCRIPT >b",
       "<script type=\"text/javascript\">a()</script>b"},
      // A script tag inside a comment is no script.
      {"<body><!-- <script>x()</script> --><i>y</i>", "<!-- <script>x()</script> --><i>y</i>"},
      // An unterminated script takes the rest of the source as its text.
      {"<body><script>never closed <p>", "<script>never closed <p></script>"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(bodyOf(c.source), c.body) << c.source;
}

TEST(HTMLDocument, KeepsStructureTitleAndLookups) {
  HTMLDocument document;
  HTMLDocumentParser parser(document,
                            "<title>  Two\n words </title><body><div id=a><p class='k'>1</p>"
                            "<p>2</p></div><P id=b class='j k'>3</P>");
  while (parser.parseToNextScript()) {
  }
  EXPECT_EQ(document.title(), "Two words");
  ASSERT_NE(document.head(), nullptr);
  EXPECT_EQ(document.node().elementById("b")->textContent(), "3");
  EXPECT_EQ(document.node().elementById("missing"), nullptr);
  EXPECT_EQ(document.node().elementsByTagName("p").size(), 3u);
  EXPECT_EQ(document.node().elementsByTagName("*").size(), 8u);  // html head title body div p p p
  EXPECT_EQ(document.node().elementsByClassName("k").size(), 2u);
  document.setTitle("New");
  EXPECT_EQ(document.title(), "New");
  document.body()->setTextContent("");
  EXPECT_EQ(document.body()->innerHTML(), "");
}

TEST(HTMLDocument, ParserStopsAfterEachScriptAndTakesInsertedText) {
  HTMLDocument document;
  HTMLDocumentParser parser(document, "<p>a</p><script>one</script><p>c</p><script>two</script>");
  DOMNode* first = parser.parseToNextScript();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->textContent(), "one");
  EXPECT_EQ(document.node().elementsByTagName("p").size(), 1u);  // nothing past the script yet
  parser.insert("<p id=w>written</p>");
  DOMNode* second = parser.parseToNextScript();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->textContent(), "two");
  EXPECT_EQ(parser.parseToNextScript(), nullptr);
  EXPECT_TRUE(parser.isFinished());
  EXPECT_EQ(document.body()->innerHTML(),
            "<p>a</p><script>one</script><p id=\"w\">written</p><p>c</p><script>two</script>");
}

TEST(HTMLDocument, TreeEditsRefuseCyclesAndMoveNodes) {
  auto outer = DOMNode::makeElement("DIV");
  auto inner = DOMNode::makeElement("span");
  auto other = DOMNode::makeElement("b");
  EXPECT_EQ(outer->tagName(), "div");
  ASSERT_TRUE(outer->appendChild(inner));
  EXPECT_FALSE(inner->appendChild(outer));  // an ancestor
  EXPECT_FALSE(inner->appendChild(inner));
  EXPECT_FALSE(DOMNode::makeText("t")->appendChild(other));
  EXPECT_FALSE(outer->insertBefore(other, other.get()));  // reference is not a child
  ASSERT_TRUE(outer->insertBefore(other, inner.get()));
  EXPECT_EQ(outer->innerHTML(), "<b></b><span></span>");
  ASSERT_TRUE(inner->appendChild(other));  // moves
  EXPECT_EQ(outer->innerHTML(), "<span><b></b></span>");
  EXPECT_TRUE(outer->removeChild(inner.get()));
  EXPECT_FALSE(outer->removeChild(inner.get()));
  EXPECT_EQ(inner->parent(), nullptr);
}

TEST(HTMLDocument, DeepTreesCostNoStack) {
  constexpr int kDepth = 200000;
  // Built from the bottom up, so that each insertion stays cheap.
  auto top = DOMNode::makeElement("div");
  top->appendChild(DOMNode::makeText("deep"));
  for (int i = 1; i < kDepth; ++i) {
    auto parent = DOMNode::makeElement("div");
    parent->appendChild(top);
    top = parent;
  }
  std::string html = top->innerHTML();
  EXPECT_EQ(html.size(), (kDepth - 1) * std::string("<div></div>").size() + 4);
  EXPECT_EQ(top->textContent(), "deep");
  EXPECT_EQ(top->elementsByTagName("div").size(), static_cast<size_t>(kDepth - 1));
  top.reset();  // destroyed level by level

  // Parsed nesting is kept shallow: the deep end lands as siblings.
  std::string source;
  for (int i = 0; i < 5000; ++i) source += "<span>";
  source += "end";
  EXPECT_NE(bodyOf(source).find("end"), std::string::npos);
}

TEST(HTMLDocument, FragmentsDropDocumentStructure) {
  auto nodes = parseHTMLFragment("<html><body><title>t</title><p>x</p>tail");
  std::string html;
  for (const auto& node : nodes) html += node->outerHTML();
  EXPECT_EQ(html, "<title>t</title><p>x</p>tail");
}

TEST(HTMLDocument, MalformedUTF8BecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"bad\xFFz", "bad\xEF\xBF\xBDz"},
      {std::string("nul\0x", 5), "nul\xEF\xBF\xBDx"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"cut\xE2\x82", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitizeUTF8(c.in), c.out);
  EXPECT_EQ(bodyOf("<p>bad\xFF</p>"), "<p>bad\xEF\xBF\xBD</p>");
}

}  // namespace
}  // namespace kw
