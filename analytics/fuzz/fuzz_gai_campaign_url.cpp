// Campaign URLs and query strings come from outside (links that opened the application):
// decoding them must never crash, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "analytics/GAIDictionaryBuilder.h"
#include "analytics/GAIHitUtil.h"
#include "analytics/GAIStringUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  GAIStringUtil::decodeParametersFromQuery(text);
  GAIStringUtil::decodeParametersFromUrl(text);
  GAIStringUtil::percentDecode(text);
  GAIStringUtil::percentEncode(text);
  GAIStringUtil::trim(text);
  GAIHitUtil::gaHash(text);
  GAIDictionaryBuilder builder;
  builder.setCampaignParametersFromUrl(text);
  builder.build();
  return 0;
}
