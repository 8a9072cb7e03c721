// URLs and relative references: the parts a text splits into, the one check of whether a text
// is a URL at all, and the resolution of a reference against a base.
//
// The grammar is RFC 3986's generic syntax. A text is a URL when the whole of it follows that
// grammar: a scheme (a letter, then letters, digits, "+", "-", "."), an authority after "//"
// (user info, a host that is a name, an IPv4 address or a bracketed IPv6 address, a port
// from 0 to 65535), a path, a query after "?" and a fragment after "#", each made of the
// characters its part allows and of complete "%" escapes. The scheme is optional (a relative
// reference); the empty text is not a URL. Parts keep their text as written: escapes are not
// decoded and letter case is not folded (schemes and hosts compare ignoring case).
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kw {

struct URLParts {
  std::string scheme;                   // "" for a relative reference
  std::optional<std::string> userInfo;  // the text before "@" in the authority
  std::optional<std::string> host;      // present exactly when there is an authority ("//");
                                        // an IPv6 address without its brackets
  std::optional<uint16_t> port;         // absent when the authority names none ("h" or "h:")
  std::string path;
  std::optional<std::string> query;     // after "?", without it; "" for a bare "?"
  std::optional<std::string> fragment;  // after "#", without it; "" for a bare "#"

  bool isAbsolute() const { return !scheme.empty(); }
  // The text of the parts. Parsing a URL and taking its text gives the URL back, except that
  // an empty port ("h:") is dropped.
  std::string text() const;

  friend bool operator==(const URLParts&, const URLParts&) = default;
};

// The parts of `text`, or nullopt when it is not a URL (see above).
std::optional<URLParts> parseURL(std::string_view text);
// True when parseURL would give parts.
bool isValidURL(std::string_view text);
// True when `text` is a URL of the scheme http or https (of any case) naming a host, the URLs
// a web page or a web service can have.
bool isWebURL(std::string_view text);
// The same, for https alone.
bool isHTTPSURL(std::string_view text);

// The scheme that `text` begins with ("cydia" of "cydia://x"), as written; "" when it begins
// with none. Only the scheme is checked, not the rest of the text.
std::string_view URLSchemeOf(std::string_view text);

// `reference` resolved against the absolute URL `base` (RFC 3986, section 5.2: dot segments
// removed, the base's fragment dropped). nullopt when either is not a URL or `base` has no
// scheme.
std::optional<std::string> resolveURLReference(std::string_view base, std::string_view reference);

}  // namespace kw
