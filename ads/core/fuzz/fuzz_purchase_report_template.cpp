// Purchase report templates come from a creative, and so does the product identifier that
// fills "@sku@". Input: a template, then (after a NUL) the product identifier. Expanding must
// never read a value as a keyword: the URL made with any identifier equals the URL made with a
// plain marker in its place and the marker then replaced by the identifier as a query value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ads/core/public/GADInAppPurchase.h"
#include "platform/text/PercentEncoding.h"

namespace {

constexpr std::string_view kMarker = "SKUMARKERQ";

std::string expand(std::string_view templateText, const std::string& productID) {
  GADInAppPurchase purchase;
  purchase.setProductID(productID);
  return purchase.expandedURLStringForURLStringFormat(templateText);
}

std::string asQueryValue(std::string_view text) {
  std::string out;
  for (char ch : text) {
    out += ch == '@'
               ? std::string("@")
               : kw::percentEncode(std::string_view(&ch, 1), kw::PercentEncodeSet::Unreserved);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view templateText = input.substr(0, nul);
  const std::string productID(nul == std::string_view::npos ? std::string_view()
                                                            : input.substr(nul + 1));
  // The marker must come only from the identifier: a template whose own text forms it (around
  // a keyword that expands to nothing, "S@x@KUMARKERQ") says nothing here.
  if (expand(templateText, "").find(kMarker) != std::string::npos) return 0;

  const std::string withValue = expand(templateText, productID);
  std::string expected = expand(templateText, std::string(kMarker));
  const std::string value = asQueryValue(productID);
  for (size_t at = expected.find(kMarker); at != std::string::npos;
       at = expected.find(kMarker, at + value.size())) {
    expected.replace(at, kMarker.size(), value);
  }
  if (withValue != expected) std::abort();
  return 0;
}
