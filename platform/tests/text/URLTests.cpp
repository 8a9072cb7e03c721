/*
 * Checks the URL helpers. parseURL either splits text into URLParts or refuses it, and isValidURL
 * is expected to agree with it on every case. text() rebuilds the string from the parts. isWebURL
 * and isHTTPSURL test the scheme and host, URLSchemeOf reads only a leading scheme, and
 * resolveURLReference resolves a reference against a base.
 */
#include "platform/text/URL.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using kw::URLParts;

// A null parts field means the text must be refused.
struct ParseCase {
  std::string text;
  std::optional<URLParts> parts;
};

// The arguments run in a different order from URLParts' fields, which are scheme, userInfo, host,
// port, path, query and fragment. The rarely set port and userInfo come last so most cases can
// stop after the path.
URLParts parts(std::string scheme, std::optional<std::string> host, std::string path,
               std::optional<std::string> query = std::nullopt,
               std::optional<std::string> fragment = std::nullopt,
               std::optional<uint16_t> port = std::nullopt,
               std::optional<std::string> userInfo = std::nullopt) {
  return URLParts{std::move(scheme), std::move(userInfo), std::move(host),    port,
                  std::move(path),   std::move(query),    std::move(fragment)};
}

TEST(URLTest, SplitsUrlsAndRelativeReferencesIntoTheirParts) {
  const ParseCase cases[] = {
      {"http://user:pw@example.com:8080/a/b?x=1&y#frag",
       parts("http", "example.com", "/a/b", "x=1&y", "frag", 8080, "user:pw")},
      {"HTTP://Example.COM/%7e", parts("HTTP", "Example.COM", "/%7e")},
      {"https://[::1]:443/", parts("https", "::1", "/", std::nullopt, std::nullopt, 443)},
      {"http://[::ffff:192.0.2.1]", parts("http", "::ffff:192.0.2.1", "")},
      {"http://192.0.2.1:0/", parts("http", "192.0.2.1", "/", std::nullopt, std::nullopt, 0)},
      {"http://h:65535", parts("http", "h", "", std::nullopt, std::nullopt, 65535)},
      {"http://h:0080/", parts("http", "h", "/", std::nullopt, std::nullopt, 80)},
      {"http://h:/", parts("http", "h", "/")},  // an empty port names none
      {"http://h/p?", parts("http", "h", "/p", "")},
      {"http://h/p#", parts("http", "h", "/p", std::nullopt, "")},
      {"http://h/p?a=1&&b=/?:@#x/?", parts("http", "h", "/p", "a=1&&b=/?:@", "x/?")},
      {"file:///etc/hosts", parts("file", "", "/etc/hosts")},
      {"mailto:someone@example.com", parts("mailto", std::nullopt, "someone@example.com")},
      {"gmsg://mobileads.example/open?u=a%20b;x=1",
       parts("gmsg", "mobileads.example", "/open", "u=a%20b;x=1")},
      {"about:blank", parts("about", std::nullopt, "blank")},
      {"//cdn.example/x.js", parts("", "cdn.example", "/x.js")},
      {"/p/q?r", parts("", std::nullopt, "/p/q", "r")},
      {"utm_source=x&utm_medium=y", parts("", std::nullopt, "utm_source=x&utm_medium=y")},
      {"./a:b", parts("", std::nullopt, "./a:b")},
      {"?q", parts("", std::nullopt, "", "q")},
      {"#top", parts("", std::nullopt, "", std::nullopt, "top")},
      // Not URLs.
      {"", std::nullopt},
      {"not a url", std::nullopt},
      {"http://h/a b", std::nullopt},
      {"http://ex ample.com/", std::nullopt},
      {"http://h/%zz", std::nullopt},
      {"http://h/%4", std::nullopt},
      {"http://h/\xC3\xA9", std::nullopt},
      {"http://h/<x>", std::nullopt},
      {"http://h/a\\b", std::nullopt},
      {"http://h/[x]", std::nullopt},
      {"http://h/p#a#b", std::nullopt},
      {"http://h:65536/", std::nullopt},
      {"http://h:99999999999999999999/", std::nullopt},
      {"http://h:-1/", std::nullopt},
      {"http://h:8a/", std::nullopt},
      {"http://[1::2::3]/", std::nullopt},
      {"http://[::1/", std::nullopt},
      {"http://[::1]x/", std::nullopt},
      {"http://[fe80::1%25eth0]/", std::nullopt},
      {"http://[example.com]/", std::nullopt},
      {"http://a@b@c/", std::nullopt},
      {"1a:b", std::nullopt},  // a relative path whose first segment holds ":"
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(kw::parseURL(c.text), c.parts);
    // isValidURL must be true exactly when parseURL returns parts.
    EXPECT_EQ(kw::isValidURL(c.text), c.parts.has_value());
  }
}

TEST(URLTest, PartsGiveTheirUrlBack) {
  // These texts include "/p?" and "#", so text() has to write an empty but present query or
  // fragment.
  for (const char* text :
       {"http://user:pw@example.com:8080/a/b?x=1&y#frag", "https://[2001:db8::7]:8443/p?q#f",
        "file:///etc/hosts", "mailto:a@b", "//h", "/p?", "#", "http://h:0/"}) {
    std::optional<URLParts> parsed = kw::parseURL(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->text(), text);
    // Parsing the rebuilt text must give back equal parts.
    EXPECT_EQ(kw::parseURL(parsed->text()), parsed) << text;
  }
  // An empty port parses as no port, so the rebuilt text drops the lone ":".
  EXPECT_EQ(kw::parseURL("http://h:/p")->text(), "http://h/p");
}

TEST(URLTest, WebAndHttpsURLsNameAHost) {
  struct Case {
    std::string_view text;
    bool web;
    bool https;
  };
  const Case cases[] = {
      {"https://h/p", true, true},     {"HTTPS://h", true, true},  {"http://h:80/", true, false},
      {"https:///p", false, false},    {"https:/p", false, false}, {"ftp://h/", false, false},
      {"https://h/a b", false, false}, {"//h/p", false, false},    {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kw::isWebURL(c.text), c.web) << c.text;
    EXPECT_EQ(kw::isHTTPSURL(c.text), c.https) << c.text;
  }
}

TEST(URLTest, SchemeOfTextIsReadWithoutCheckingTheRest) {
  // A scheme must begin with a letter, may go on with letters, digits, "+", "." or "-", and must
  // end at a ":". Anything else gives an empty result, including "http" with no colon and "/p:q",
  // where a "/" comes first.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"cydia://package/x", "cydia"},
      {"C+D.-1:x", "C+D.-1"},
      {"gmsg:any text at all", "gmsg"},
      {"1a:x", ""},
      {":x", ""},
      {"no scheme", ""},
      {"a b:c", ""},
      {"http", ""},
      {"/p:q", ""},
  };
  for (const auto& [text, scheme] : cases) EXPECT_EQ(kw::URLSchemeOf(text), scheme) << text;
}

// The examples of RFC 3986, section 5.4.
TEST(URLTest, ResolvesReferencesAgainstABase) {
  // The examples of RFC 3986, section 5.4, resolved against its base.
  const std::string base = "http://a/b/c/d;p?q";
  // A reference with its own scheme is returned unchanged, even "http:g" against an http base. Dot
  // segments are removed from the path only, so "/./" inside a query or fragment stays. Any ".."
  // beyond the root stops at the root.
  const std::pair<const char*, const char*> cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // Abnormal examples.
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const auto& [reference, resolved] : cases) {
    EXPECT_EQ(kw::resolveURLReference(base, reference), resolved) << reference;
  }
  // The base has an empty path, so the merged path gains a leading "/".
  EXPECT_EQ(kw::resolveURLReference("http://h", "x"), "http://h/x");
  // An empty reference keeps the base but drops its fragment.
  EXPECT_EQ(kw::resolveURLReference("http://h/p#f", ""), "http://h/p");
  // Resolution needs an absolute base and a valid reference. A relative base, a reference with a
  // space, or an unparsable base all yield null.
  EXPECT_EQ(kw::resolveURLReference("/relative/base", "x"), std::nullopt);
  EXPECT_EQ(kw::resolveURLReference("http://h/", "a b"), std::nullopt);
  EXPECT_EQ(kw::resolveURLReference("not a url", "x"), std::nullopt);
}

}  // namespace
