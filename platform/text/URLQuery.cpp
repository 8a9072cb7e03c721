/*
 * Splits a query into raw views, decodes those into owned items, and joins items back into a
 * query. parseQueryItems works on splitQuery's output, so decoded items keep the query's order.
 */
#include "platform/text/URLQuery.h"

namespace kw {

std::vector<RawQueryItem> splitQuery(std::string_view query, std::string_view separators) {
  std::vector<RawQueryItem> items;
  size_t start = 0;
  while (true) {
    // Any one of the separators ends a piece; a separator at the end leaves a final empty piece,
    // so "a&" gives "a" and "".
    const size_t end = query.find_first_of(separators, start);
    const std::string_view piece =
        query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const size_t equals = piece.find('=');
    if (equals == std::string_view::npos) {
      items.push_back({piece, std::nullopt});
    } else {
      // Only the first "=" splits: "a=b=c" gives name "a" and value "b=c".
      items.push_back({piece.substr(0, equals), piece.substr(equals + 1)});
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return items;
}

std::vector<QueryItem> parseQueryItems(std::string_view query, std::string_view separators,
                                       PercentDecodeOptions decoding) {
  std::vector<QueryItem> items;
  for (const RawQueryItem& raw : splitQuery(query, separators)) {
    std::optional<std::string> name = percentDecode(raw.name, decoding);
    if (!name) continue;
    QueryItem item{std::move(*name), std::nullopt};
    if (raw.value) {
      item.value = percentDecode(*raw.value, decoding);
      // A value that fails to decode drops its name too.
      if (!item.value) continue;
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::string buildQuery(const std::vector<QueryItem>& items, PercentEncodeSet set) {
  std::string query;
  for (const QueryItem& item : items) {
    // Compares addresses, so every item but the first gets an "&" before it, even when items are
    // equal.
    if (&item != &items.front()) query += '&';
    query += percentEncode(item.name, set);
    if (item.value) query.append("=").append(percentEncode(*item.value, set));
  }
  return query;
}

}  // namespace kw
