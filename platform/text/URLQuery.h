// Query strings: splitting a URL's query (or a form body) into items and building one.
//
// The rules of the system's peers differ in details (which separators, "+" as a blank, what
// a repeated name means), so splitting keeps every item in order and leaves such choices to
// the caller.
//
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/PercentEncoding.h"

namespace kw {

// One item as it stands in the query: views into the query text, escapes not decoded.
struct RawQueryItem {
  std::string_view name;
  std::optional<std::string_view> value;  // none for a piece without "="

  friend bool operator==(const RawQueryItem&, const RawQueryItem&) = default;
};

struct QueryItem {
  std::string name;
  std::optional<std::string> value;  // none for a piece without "="

  friend bool operator==(const QueryItem&, const QueryItem&) = default;
};

// Splits `query` (without its "?") at every character of `separators`, then each piece at its
// first "=". Every piece is kept, an empty one too (an empty name without value), so that
// "a&&b" gives three items and "" one.
std::vector<RawQueryItem> splitQuery(std::string_view query, std::string_view separators = "&");

// splitQuery with each name and value percent-decoded by `decoding`. An item whose name or
// value does not decode is left out.
std::vector<QueryItem> parseQueryItems(std::string_view query, std::string_view separators = "&",
                                       PercentDecodeOptions decoding = {});

// "name=value" pairs joined by "&", names and values percent-encoded with `set`; an item
// without value gives its name alone.
std::string buildQuery(const std::vector<QueryItem>& items,
                       PercentEncodeSet set = PercentEncodeSet::Unreserved);

}  // namespace kw
