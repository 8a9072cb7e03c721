/*
 * Splits URL text into URLParts and builds text back from them. parseURL works from the outside
 * in: the scheme, then the fragment at the first "#", then the query at the first "?", then an
 * authority after "//", and what is left is the path. Each part is checked against its character
 * class with isMadeOf. resolveURLReference parses both texts, combines their parts, normalizes the
 * path with mergedPath and withoutDotSegments, and turns the result into text with URLParts::text.
 * isWebURL and isHTTPSURL are parseURL plus a check of the scheme and the host.
 */
#include "platform/text/URL.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "platform/text/Ascii.h"
#include "platform/text/Hex.h"

namespace kw {
namespace {

bool isUnreserved(char c) {
  return ascii::isAlphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelimiter(char c) {
  return c != '\0' && std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}
bool isUserInfoCharacter(char c) {
  return isUnreserved(c) || isSubDelimiter(c) || c == ':';
}
bool isHostNameCharacter(char c) {
  return isUnreserved(c) || isSubDelimiter(c);
}
bool isPathCharacter(char c) {
  return isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@' || c == '/';
}
// Used for both query and fragment; "#" is not allowed, so a fragment holding a second "#" makes
// parseURL fail.
bool isQueryCharacter(char c) {
  return isPathCharacter(c) || c == '?';
}

// True when every character of `text` is `allowed` or part of a complete "%" escape.
bool isMadeOf(std::string_view text, bool (*allowed)(char)) {
  // An escape needs two hex digits inside the text, which i then skips: in "a%2Fb" i goes from 1
  // to 3 and the loop's ++ lands on "b"; a trailing "%4" fails.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size() || hexDigitValue(text[i + 1]) < 0 ||
          hexDigitValue(text[i + 2]) < 0) {
        return false;
      }
      i += 2;
    } else if (!allowed(text[i])) {
      return false;
    }
  }
  return true;
}

bool isIPv6Address(std::string_view text) {
  in6_addr address{};
  // inet_pton needs a NUL-terminated string, hence the copy; it answers 1 only for a well-formed
  // IPv6 address.
  return inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

// A port of digits only, from 0 to 65535; "" names none. False for anything else.
bool parsePort(std::string_view text, std::optional<uint16_t>& port) {
  uint32_t value = 0;
  for (char c : text) {
    if (!ascii::isDigit(c)) return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checking after each digit keeps the value at most 65535 * 10 + 9, so it cannot overflow;
    // "65536" fails at its last digit.
    if (value > 65535) return false;
  }
  if (!text.empty()) port = static_cast<uint16_t>(value);
  return true;
}

// "[userinfo@]host[:port]" into the parts; false when any piece is malformed.
bool parseAuthority(std::string_view authority, URLParts& parts) {
  // The first "@" ends the user info; a later "@" falls into the host, whose class rejects it.
  if (const size_t at = authority.find('@'); at != std::string_view::npos) {
    const std::string_view userInfo = authority.substr(0, at);
    if (!isMadeOf(userInfo, isUserInfoCharacter)) return false;
    parts.userInfo = std::string(userInfo);
    authority.remove_prefix(at + 1);
  }
  std::string_view host;
  std::string_view afterHost;
  // A bracketed host is an IPv6 address, kept without its brackets: "[::1]:8080" gives host "::1"
  // with ":8080" after it.
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    if (!isIPv6Address(host)) return false;
    afterHost = authority.substr(close + 1);
  } else {
    // Any other host runs to the first ":"; IPv4 addresses pass as name characters, and the host
    // may be empty, as in "//:80".
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (!isMadeOf(host, isHostNameCharacter)) return false;
    afterHost = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  parts.host = std::string(host);
  if (afterHost.empty()) return true;
  if (afterHost.front() != ':') return false;
  return parsePort(afterHost.substr(1), parts.port);
}

// Removes "." and ".." segments (RFC 3986, section 5.2.4).
std::string withoutDotSegments(std::string_view input) {
  std::string output;
  auto dropLastSegment = [&output] {
    const size_t slash = output.rfind('/');
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  // Each branch shortens input, so the loop ends. Trace "/a/b/../c": "/a" and "/b" move to output,
  // "/../c" becomes "/c" and drops "/b", then "/c" moves, giving "/a/c".
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../")) {
      input.remove_prefix(3);
      dropLastSegment();
    } else if (input == "/..") {
      input = "/";
      dropLastSegment();
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      const size_t end = input.find('/', input.starts_with('/') ? 1 : 0);
      output.append(input.substr(0, end));
      input.remove_prefix(end == std::string_view::npos ? input.size() : end);
    }
  }
  return output;
}

// The base's path up to its last "/", then the reference's (section 5.2.3).
std::string mergedPath(const URLParts& base, std::string_view referencePath) {
  if (base.host && base.path.empty()) return "/" + std::string(referencePath);
  const size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return std::string(referencePath);
  return base.path.substr(0, slash + 1) + std::string(referencePath);
}

void copyAuthority(const URLParts& from, URLParts& to) {
  to.userInfo = from.userInfo;
  to.host = from.host;
  to.port = from.port;
}

}  // namespace

std::string URLParts::text() const {
  std::string out;
  if (!scheme.empty()) out.append(scheme).append(":");
  if (host) {
    out += "//";
    if (userInfo) out.append(*userInfo).append("@");
    // A host holding ":" can only be an IPv6 address, since name hosts may not contain one, so its
    // brackets are put back.
    const bool bracketed = host->find(':') != std::string::npos;
    if (bracketed) out += '[';
    out += *host;
    if (bracketed) out += ']';
    if (port) out.append(":").append(std::to_string(*port));
  }
  out += path;
  if (query) out.append("?").append(*query);
  if (fragment) out.append("#").append(*fragment);
  return out;
}

std::string_view URLSchemeOf(std::string_view text) {
  // A letter first, then letters, digits, "+", "-" or "." up to the first ":"; "a/b:c" gives ""
  // because "/" ends the scan.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return text.substr(0, i);
    const bool allowed =
        ascii::isAlpha(c) || (i > 0 && (ascii::isDigit(c) || c == '+' || c == '-' || c == '.'));
    if (!allowed) return {};
  }
  return {};
}

std::optional<URLParts> parseURL(std::string_view text) {
  if (text.empty()) return std::nullopt;
  URLParts parts;
  std::string_view rest = text;
  const std::string_view scheme = URLSchemeOf(text);
  if (!scheme.empty()) {
    parts.scheme = std::string(scheme);
    rest.remove_prefix(scheme.size() + 1);
  }
  // The fragment is cut off first so that a "?" after "#" stays in the fragment: "a#b?c" keeps
  // "b?c".
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    const std::string_view fragment = rest.substr(hash + 1);
    if (!isMadeOf(fragment, isQueryCharacter)) return std::nullopt;
    parts.fragment = std::string(fragment);
    rest = rest.substr(0, hash);
  }
  if (const size_t mark = rest.find('?'); mark != std::string_view::npos) {
    const std::string_view query = rest.substr(mark + 1);
    if (!isMadeOf(query, isQueryCharacter)) return std::nullopt;
    parts.query = std::string(query);
    rest = rest.substr(0, mark);
  }
  if (rest.starts_with("//")) {
    const size_t end = rest.find('/', 2);
    // The authority runs from "//" to the next "/"; the length is npos when there is none,
    // otherwise end - 2, its length after the two slashes.
    if (!parseAuthority(rest.substr(2, end == std::string_view::npos ? end : end - 2), parts)) {
      return std::nullopt;
    }
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  if (!isMadeOf(rest, isPathCharacter)) return std::nullopt;
  // Without a scheme, a ":" in the first segment would make that segment read as one.
  if (parts.scheme.empty() && !parts.host &&
      rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
    return std::nullopt;
  }
  parts.path = std::string(rest);
  return parts;
}

bool isValidURL(std::string_view text) {
  return parseURL(text).has_value();
}

namespace {

bool hasSchemeAndHost(std::string_view text, bool httpAllowed) {
  const std::optional<URLParts> parts = parseURL(text);
  if (!parts || !parts->host || parts->host->empty()) return false;
  return ascii::equalsIgnoringCase(parts->scheme, "https") ||
         (httpAllowed && ascii::equalsIgnoringCase(parts->scheme, "http"));
}

}  // namespace

bool isWebURL(std::string_view text) {
  return hasSchemeAndHost(text, true);
}

bool isHTTPSURL(std::string_view text) {
  return hasSchemeAndHost(text, false);
}

std::optional<std::string> resolveURLReference(std::string_view base, std::string_view reference) {
  const std::optional<URLParts> b = parseURL(base);
  // The empty reference is the base itself (without its fragment).
  const std::optional<URLParts> r = reference.empty() ? URLParts() : parseURL(reference);
  if (!b || !r || !b->isAbsolute()) return std::nullopt;
  URLParts target;
  // A reference with a scheme is taken whole, with only its dot segments removed.
  if (r->isAbsolute()) {
    target = *r;
    target.path = withoutDotSegments(r->path);
  } else {
    // A reference starting with "//" brings its own authority and takes only the scheme from the
    // base.
    if (r->host) {
      copyAuthority(*r, target);
      target.path = withoutDotSegments(r->path);
      target.query = r->query;
    } else {
      copyAuthority(*b, target);
      if (r->path.empty()) {
        target.path = b->path;
        target.query = r->query ? r->query : b->query;
      } else {
        target.path =
            withoutDotSegments(r->path.starts_with('/') ? r->path : mergedPath(*b, r->path));
        target.query = r->query;
      }
    }
    target.scheme = b->scheme;
  }
  // The fragment comes only from the reference, so the base's is dropped.
  target.fragment = r->fragment;
  // Without an authority, a path that now begins with "//" would read as one.
  if (!target.host && target.path.starts_with("//")) target.path.insert(0, "/.");
  return target.text();
}

}  // namespace kw
