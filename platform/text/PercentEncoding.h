// Percent-encoding of texts for URLs and form bodies, and its decoding.
//
// Encoding works on bytes (the UTF-8 of texts of the system): a byte the named set keeps
// stands as it is, every other byte becomes "%" and two upper-case hexadecimal digits. Each
// set keeps ASCII characters only, so an encoded text is plain ASCII.
//
// Decoding replaces each "%" and two hexadecimal digits (either case) by the byte they name.
// By default it refuses a "%" without two digits after it and a result that is not UTF-8, as
// the platform's unescaping does; a caller that reads texts from outside leniently can let
// either through.
//
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kw {

enum class PercentEncodeSet {
  // Keeps the unreserved characters of URIs: "A"-"Z", "a"-"z", "0"-"9", "-", ".", "_", "~".
  // The set for a query key or value and a path segment: nothing that could act as a
  // delimiter survives, "%" included.
  Unreserved,
  // As Unreserved, but a blank becomes "+" (application/x-www-form-urlencoded).
  FormURLEncoded,
  // Unreserved and "/": a path that keeps its segments. Keeps nothing that could end a quoted
  // string, a CSS url() or an HTML attribute either.
  Path,
  // Every character that may stand in a URL: the unreserved and the reserved ones
  // (":/?#[]@!$&'()*+,;="). Escapes blanks, double quotes, "%", "<", ">", "\", controls and
  // every non-ASCII byte, so that a URL keeps its structure and any text becomes one that a
  // quoted string or a line of a record can hold as it is.
  URLCharacters,
};

// True when the set keeps `c` unescaped.
bool percentEncodeSetKeeps(PercentEncodeSet set, char c);

std::string percentEncode(std::string_view text, PercentEncodeSet set);
// percentEncode appended to `out`, for texts built in one buffer.
void appendPercentEncoded(std::string& out, std::string_view text, PercentEncodeSet set);
// The most bytes percentEncode can make of `length` bytes: each may become "%XX".
constexpr size_t percentEncodedSizeBound(size_t length) {
  return length * 3;
}

struct PercentDecodeOptions {
  bool plusAsBlank = false;            // "+" stands for a blank (form bodies); "%2B" stays "+"
  bool refuseMalformedEscapes = true;  // else a "%" without two digits stays as it is
  bool refuseInvalidUTF8 = true;       // else the decoded bytes are returned as they are
};

// The decoded text; nullopt only when an option to refuse applies.
std::optional<std::string> percentDecode(std::string_view text, PercentDecodeOptions options = {});

}  // namespace kw
