#include "crashreporter/CLSWebCoding.h"

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Json.h"
#include "platform/text/PercentEncoding.h"

std::string CLSEscapeURLString(std::string_view text) {
  // The URL escaping of the platform followed by the escaping of every reserved character,
  // the double quote and the blank leaves exactly the unreserved characters.
  return kw::percentEncode(text, kw::PercentEncodeSet::Unreserved);
}

kw::Value CLSDecodeJSON(const kw::Data& data) {
  if (!kw::ClassRegistry::classNamed("NSJSONSerialization")) return {};
  auto result =
      kw::parseJson(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  return result.ok() ? std::move(result).value() : kw::Value();
}
